#include "program_generator.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "thumb_encoder.h"

namespace tdr71x::enginediff {

namespace {

using namespace thumb;

// ---- The device's registers the programs touch.
constexpr std::uint32_t SIM_SOPT2 = 0x40048004U, SIM_SCGC5 = 0x40048038U, SIM_SCGC6 = 0x4004803CU;
constexpr std::uint32_t SIM_COPC = 0x40048100U;
constexpr std::uint32_t PORTA_PCR1 = 0x40049004U, PORTA_PCR2 = 0x40049008U;
constexpr std::uint32_t MCG_MC = 0x40064018U;
constexpr std::uint32_t RTC_BASE = 0x4003D000U;  // TSR, TPR, TAR, TCR, CR, SR
constexpr std::uint32_t RTC_TSR = RTC_BASE, RTC_CR = RTC_BASE + 0x10U, RTC_SR = RTC_BASE + 0x14U;
constexpr std::uint32_t LPUART0 = 0x40054000U;  // BAUD, STAT, CTRL, DATA
constexpr std::uint32_t SYST = 0xE000E010U;     // CTRL, LOAD, VAL, CALIB
constexpr std::uint32_t NVIC_ISER = 0xE000E100U, NVIC_ICER = 0xE000E180U, NVIC_ISPR = 0xE000E200U;
constexpr std::uint32_t NVIC_ICPR = 0xE000E280U, NVIC_IPR0 = 0xE000E400U;
constexpr std::uint32_t SCB_CPUID = 0xE000ED00U, SCB_ICSR = 0xE000ED04U, SCB_SHPR2 = 0xE000ED1CU;

// Lines no device block drives here, which only software and the harness
// pend (LPUART0 and 1 drive 12 and 13 only while their interrupts are enabled
// in CTRL, which the programs leave off).
constexpr unsigned kSoftLines = 16;
// The line the RTC's start-up sleeps on (pended by the harness).
constexpr unsigned kStartLine = 30;
constexpr unsigned kRtcSecondsLine = 21;
constexpr std::uint64_t kPsPerMs = 1'000'000'000ULL;
constexpr std::uint64_t kCrystalStartupPs = 500 * kPsPerMs;

constexpr std::uint32_t kFlashConfig = 0x400U;
constexpr std::uint32_t kCodeStart = 0x410U;
constexpr unsigned kVectors = 48;

// The input, read a few bits at a time; zero once it runs out.
class Draw {
public:
    explicit Draw(std::span<const std::uint8_t> input) : input_(input) {}
    bool exhausted() const { return pos_ >= input_.size(); }
    std::uint32_t byte() { return pos_ < input_.size() ? input_[pos_++] : 0U; }
    std::uint32_t word() { return byte() | byte() << 8 | byte() << 16 | byte() << 24; }
    // 0 to n - 1.
    unsigned below(unsigned n) { return n <= 1 ? 0U : (n <= 256 ? byte() : (byte() | byte() << 8)) % n; }
    bool chance(unsigned inEight) { return below(8) < inEight; }

private:
    std::span<const std::uint8_t> input_;
    std::size_t pos_ = 0;
};

enum class Primask : std::uint8_t { Clear, Set, Unknown };

// Where a stretch of code is being made: what it may use and do.
struct Scope {
    unsigned reserved = 0;       // low registers the stretch may read but not write (loop counters)
    unsigned depth = 0;          // loops and conditions around it
    bool inSubroutine = false;   // a call from it would need more stack than it is worth
    bool inRam = false;          // position-independent: no calls, no absolute labels
    bool inCondition = false;    // a short forward branch skips it: small pieces only
};

class Generator {
public:
    Generator(std::span<const std::uint8_t> input, const Exclusions& exclusions)
        : in_(input), ex_(exclusions), a_(kCodeStart) {}

    GeneratedProgram make();
    GeneratedProgram make(const std::function<void(Assembler&)>& body, const Frame& frame);

private:
    // ---- Choosing registers.
    // A low register the stretch may write, other than those in `taken`:
    // the one drawn, or the next free one after it.
    R writable(const Scope& s, unsigned taken = 0) {
        const unsigned busy = s.reserved | taken;
        const R drawn = in_.below(8);
        for (R i = 0; i < 8; ++i)
            if (!(busy & (1U << ((drawn + i) % 8)))) return (drawn + i) % 8;
        throw std::logic_error("generator: no register left to write");
    }
    R writableOtherThan(const Scope& s, R other) { return writable(s, 1U << other); }
    // Registers that may be written, as an LDM or POP list of `count`, without `except`.
    unsigned listOf(const Scope& s, unsigned count, unsigned except) {
        const unsigned allowed = 0xFFU & ~s.reserved & ~except;
        unsigned list = 0;
        for (unsigned tries = 0; __builtin_popcount(list) < static_cast<int>(count) && tries < 64; ++tries) {
            const unsigned r = in_.below(8);
            if (allowed & (1U << r)) list |= 1U << r;
        }
        if (list == 0) list = allowed & (0U - allowed);  // the lowest one
        return list;
    }
    R anyReadable() { return in_.below(13); }  // r0-r12

    std::uint32_t value() {
        switch (in_.below(6)) {
            case 0: return in_.below(8);
            case 1: return 0xFFFFFFFFU - in_.below(4);
            case 2: return 0x80000000U + in_.below(4) - 2U;
            case 3: return in_.byte();
            default: return in_.word();
        }
    }

    // ---- Pieces of code.
    void stretch(Assembler& a, const Scope& s, unsigned pieces);
    void piece(Assembler& a, const Scope& s);
    void alu(Assembler& a, const Scope& s);
    void loadStore(Assembler& a, const Scope& s);
    void multiple(Assembler& a, const Scope& s);
    void pushPop(Assembler& a, const Scope& s);
    void stackFrame(Assembler& a, const Scope& s);
    void peripheral(Assembler& a, const Scope& s);
    void wait(Assembler& a, const Scope& s);
    void hint(Assembler& a, const Scope& s);
    void loop(Assembler& a, const Scope& s);
    void condition(Assembler& a, const Scope& s);
    void call(Assembler& a, const Scope& s);
    void ramCall(Assembler& a, const Scope& s);
    void rewriteRam(Assembler& a, const Scope& s);
    void primask(Assembler& a, const Scope& s);

    // A peripheral register and a value fit to write there.
    struct Target {
        std::uint32_t address;
        std::uint32_t value;
        bool writable;
    };
    Target peripheralTarget();
    std::uint32_t lines() {
        std::uint32_t m = 0;
        for (unsigned i = 0, n = 1 + in_.below(3); i < n; ++i) m |= 1U << in_.below(kSoftLines);
        if (rtc_ && in_.chance(1)) m |= 1U << kRtcSecondsLine;
        return m;
    }

    void prologue();
    void handlers();
    GeneratedProgram assemble(GeneratedProgram p, const std::function<void(Assembler&)>& body);
    std::vector<std::uint8_t> ramFunction();

    Draw in_;
    const Exclusions& ex_;
    Assembler a_;
    bool rtc_ = false;
    bool lpuart_ = false;
    bool typed_ = false;  // the terminal types at LPUART0
    std::uint8_t watchdog_ = 0;  // SIM COPC as the prologue writes it
    std::uint32_t enabledAtStart_ = 0;  // the lines the harness pends that the prologue enables
    std::function<void(Assembler&)> handlerPrologue_;
    Primask primask_ = Primask::Clear;
    unsigned budget_ = 0;  // pieces left
    std::optional<Assembler::Label> ramImage_;
    std::vector<std::uint8_t> ramBytes_;
    std::uint32_t ramRewriteOffset_ = 0;  // a MOVS r0 the rewrites replace
    std::vector<Assembler::Label> subroutines_;
    Assembler::Label countingHandler_ = 0, hardFaultHandler_ = 0, unexpectedHandler_ = 0, reset_ = 0, data_ = 0;
    std::array<std::uint8_t, 256> dataImage_{};
};

void Generator::stretch(Assembler& a, const Scope& s, unsigned pieces) {
    for (unsigned i = 0; i < pieces && budget_ > 0 && !in_.exhausted(); ++i) {
        --budget_;
        // Literal pools where compilers put them: within reach, at times
        // in the middle of straight code.
        if (!s.inCondition && (a.poolAge() > 600 || (a.poolAge() > 0 && in_.below(16) == 0)))
            a.flushPool(Assembler::PoolPlace::FallThrough);
        piece(a, s);
    }
}

void Generator::piece(Assembler& a, const Scope& s) {
    if (s.inCondition) {
        switch (in_.below(4)) {
            case 0: return loadStore(a, s);
            default: return alu(a, s);
        }
    }
    switch (in_.below(24)) {
        case 0: case 1: case 2: case 3: case 4: return alu(a, s);
        case 5: case 6: case 7: return loadStore(a, s);
        case 8: case 9: return multiple(a, s);
        case 10: return pushPop(a, s);
        case 11: return stackFrame(a, s);
        case 12: case 13: case 14: return peripheral(a, s);
        case 15: return wait(a, s);
        case 16: return hint(a, s);
        case 17: return s.depth < 2 ? loop(a, s) : alu(a, s);
        case 18: return s.depth < 3 ? condition(a, s) : alu(a, s);
        case 19: return s.inRam || s.inSubroutine ? alu(a, s) : call(a, s);
        case 20: return s.inRam || s.inSubroutine ? loadStore(a, s) : ramCall(a, s);
        case 21: return s.inRam || s.inSubroutine ? multiple(a, s) : rewriteRam(a, s);
        case 22: return s.depth == 0 && !s.inRam && !s.inSubroutine ? primask(a, s) : alu(a, s);
        default: return peripheral(a, s);
    }
}

void Generator::alu(Assembler& a, const Scope& s) {
    const R d = writable(s), m = in_.below(8), n = in_.below(8);
    const R hi = 8 + in_.below(5);  // r8-r12
    switch (in_.below(22)) {
        case 0: return a.emit(lslsImm(d, m, in_.below(32)));
        case 1: return a.emit(lsrsImm(d, m, in_.below(32)));
        case 2: return a.emit(asrsImm(d, m, in_.below(32)));
        case 3: return a.emit(addsReg(d, n, m));
        case 4: return a.emit(subsReg(d, n, m));
        case 5: return a.emit(addsImm3(d, n, in_.below(8)));
        case 6: return a.emit(subsImm3(d, n, in_.below(8)));
        case 7: return a.emit(movsImm(d, in_.byte()));
        case 8: return a.emit(cmpImm(n, in_.byte()));
        case 9: return a.emit(addsImm8(d, in_.byte()));
        case 10: return a.emit(subsImm8(d, in_.byte()));
        case 11: case 12: case 13: {
            const auto op = static_cast<DataOp>(in_.below(16));
            return a.emit(dataOp(op, d, m));
        }
        case 14: {  // MOV, ADD, CMP with a high register on one side or both
            switch (in_.below(5)) {
                case 0: return a.emit(movHi(hi, anyReadable()));
                case 1: return a.emit(movHi(d, hi));
                case 2: return a.emit(addHi(hi, anyReadable()));
                case 3: return a.emit(addHi(d, hi));
                default: return a.emit(cmpHi(hi, anyReadable()));
            }
        }
        case 15: {
            constexpr Half (*kExtend[])(R, R) = {sxtb, sxth, uxtb, uxth, rev, rev16, revsh};
            return a.emit(kExtend[in_.below(7)](d, m));
        }
        case 16: return a.emit(movHi(d, kSp));
        case 17: return a.emit(addRdSp(d, in_.byte()));
        case 18: return s.inRam ? a.emit(movsImm(d, in_.byte())) : a.emit(adr(d, in_.byte()));
        case 19: {
            constexpr SysReg kReadable[] = {SysReg::Apsr, SysReg::Ipsr, SysReg::Xpsr, SysReg::Primask,
                                            SysReg::Control, SysReg::Msp, SysReg::Iapsr, SysReg::Epsr};
            return a.emit32(mrs(d, kReadable[in_.below(8)]));
        }
        case 20: return a.emit(dataOp(DataOp::Muls, d, m));
        default: return a.loadConstant(d, value());
    }
}

// A few accesses of one form to the data area, the base (and the offset
// register) set first and sometimes moved between them.
void Generator::loadStore(Assembler& a, const Scope& s) {
    const R base = writable(s);
    const R offset = writableOtherThan(s, base);
    const bool registerForm = in_.chance(3);
    unsigned size = 0;
    RegOffsetOp rop{};
    ImmOffsetOp iop{};
    bool load = false;
    if (registerForm) {
        rop = static_cast<RegOffsetOp>(in_.below(8));
        constexpr unsigned kSize[] = {4, 2, 1, 1, 4, 2, 1, 2};
        size = kSize[static_cast<unsigned>(rop)];
        load = static_cast<unsigned>(rop) >= 3;
    } else {
        iop = static_cast<ImmOffsetOp>(in_.below(6));
        constexpr unsigned kSize[] = {4, 4, 1, 1, 2, 2};
        size = kSize[static_cast<unsigned>(iop)];
        load = static_cast<unsigned>(iop) % 2 == 1;
    }
    const std::uint32_t start = kData + (in_.below(0x200) & ~(size - 1U));
    a.loadConstant(base, start);
    if (registerForm) a.loadConstant(offset, in_.below(0x80) & ~(size - 1U));
    for (unsigned i = 0, n = 1 + in_.below(3); i < n; ++i) {
        // A load may write its base or offset register: the next access
        // then goes elsewhere, so it sets them again.
        const R t = load ? writable(s) : in_.below(8);
        if (registerForm) a.emit(regOffset(rop, t, base, offset));
        else a.emit(immOffset(iop, t, base, in_.below(32)));
        if (load && (t == base || (registerForm && t == offset))) {
            a.loadConstant(base, start);
            if (registerForm) a.loadConstant(offset, in_.below(0x80) & ~(size - 1U));
        } else if (in_.chance(3)) {
            a.emit(addsImm8(base, size * (1 + in_.below(8))));
        }
    }
}

void Generator::multiple(Assembler& a, const Scope& s) {
    const R base = writable(s);
    a.loadConstant(base, kData + 4 * in_.below(96));
    const unsigned count = 1 + in_.below(8);
    if (in_.chance(4)) {
        // STM: any registers; the base only as the lowest of them.
        unsigned list = 0;
        for (unsigned i = 0; i < count; ++i) list |= 1U << in_.below(8);
        const unsigned lowerOrBase = (1U << (base + 1)) - 1U;
        if ((list & (1U << base)) && (list & lowerOrBase) != (1U << base)) list &= ~(1U << base);
        if (list == 0) list = 1U << ((base + 1) % 8);
        a.emit(stm(base, list));
    } else if (in_.chance(6)) {
        a.emit(ldm(base, listOf(s, count, 1U << base)));  // written back
    } else {
        a.emit(ldm(base, listOf(s, count, 0) | 1U << base));  // the base loaded, not written back
    }
}

// PUSH and POP of as many registers, the words in between left as they are.
void Generator::pushPop(Assembler& a, const Scope& s) {
    const unsigned count = 1 + in_.below(8);
    unsigned list = 0;
    for (unsigned i = 0; i < count; ++i) list |= 1U << in_.below(8);
    const bool lr = in_.chance(3);
    a.emit(push(list, lr));
    if (in_.chance(4)) alu(a, s);
    const unsigned popped = listOf(s, __builtin_popcount(list) + (lr ? 1 : 0), 0);
    const unsigned words = __builtin_popcount(list) + (lr ? 1U : 0U);
    const unsigned extra = words - std::min<unsigned>(words, __builtin_popcount(popped));
    a.emit(pop(popped));
    if (extra) a.emit(addSp(extra));
}

// Loads and stores relative to SP, in a frame of the piece's own.
void Generator::stackFrame(Assembler& a, const Scope& s) {
    const unsigned words = 2 + in_.below(16);
    a.emit(subSp(words));
    for (unsigned i = 0, n = 1 + in_.below(4); i < n; ++i) {
        if (in_.chance(4)) a.emit(strSp(in_.below(8), in_.below(words)));
        else a.emit(ldrSp(writable(s), in_.below(words)));
    }
    a.emit(addSp(words));
}

Generator::Target Generator::peripheralTarget() {
    const auto pick = [&](std::initializer_list<Target> targets) { return targets.begin()[in_.below(static_cast<unsigned>(targets.size()))]; };
    switch (in_.below(rtc_ || lpuart_ ? 9 : 7)) {
        case 0: return {NVIC_ISER, lines(), true};
        case 1: return pick({{NVIC_ISPR, lines(), true}, {NVIC_ICPR, lines(), true}, {NVIC_ICER, lines(), true}});
        case 2: return {NVIC_IPR0 + 4 * in_.below(8), in_.word(), true};
        case 3: {
            constexpr std::uint32_t kIcsr[] = {1U << 28, 1U << 27, 1U << 26, 1U << 25, 0U};
            return {SCB_ICSR, kIcsr[in_.below(5)], true};
        }
        case 4: return pick({{SCB_CPUID, 0, false}, {SCB_SHPR2, in_.word(), true}, {SCB_SHPR2 + 4, in_.word(), true}});
        case 5: {
            const std::uint32_t ctrl = 5U | (ex_.sysTickInterrupt ? 0U : (in_.byte() & 2U));
            return pick({{SYST, in_.chance(6) ? ctrl : 0U, true}, {SYST + 4, 16 + in_.below(20000), true}, {SYST + 8, 0, true}});
        }
        case 6: return pick({{SYST, 0, false}, {SYST + 8, 0, false}, {SYST + 12, 0, false}});
        default:
            if (rtc_ && (!lpuart_ || in_.chance(4)))
                return pick({{RTC_BASE, 0, false}, {RTC_BASE + 4, 0, false}, {RTC_SR, 0, false}, {RTC_BASE + 8, 0, false}});
            return pick({{LPUART0 + 4, 0, false}, {LPUART0 + 12, 'a' + in_.below(26), true}});
    }
}

// One access (or a few, by LDM/STM) to a peripheral register.
void Generator::peripheral(Assembler& a, const Scope& s) {
    const Target t = peripheralTarget();
    const R base = writable(s);
    const R v = writableOtherThan(s, base);
    const bool write = t.writable && in_.chance(6);
    if (write) a.loadConstant(v, t.value);
    const unsigned form = in_.below(5);
    switch (form) {
        case 0: {  // [Rn, #imm]
            const std::uint32_t back = 4 * in_.below(std::min<std::uint32_t>(8, (t.address & 0xFFU) / 4 + 1));
            a.loadConstant(base, t.address - back);
            a.emit(immOffset(write ? ImmOffsetOp::Str : ImmOffsetOp::Ldr, write ? v : writable(s), base, back / 4));
            break;
        }
        case 1: {  // [Rn, Rm]
            const R o = writable(s, 1U << base | 1U << v);
            const std::uint32_t back = 4 * in_.below(16);
            a.loadConstant(base, t.address - back);
            a.loadConstant(o, back);
            a.emit(regOffset(write ? RegOffsetOp::Str : RegOffsetOp::Ldr, write ? v : writable(s), base, o));
            break;
        }
        case 2: {  // LDM or STM of two or more, with writeback: registers in a row
            const bool syst = t.address == SYST, cpuid = t.address == SCB_CPUID, rtc = t.address == RTC_BASE;
            const bool priorities = t.address >= NVIC_IPR0 && t.address < NVIC_IPR0 + 0x1C;
            if (!syst && !cpuid && !rtc && !priorities) {
                a.loadConstant(base, t.address);
                a.emit(write ? immOffset(ImmOffsetOp::Str, v, base, 0) : immOffset(ImmOffsetOp::Ldr, writable(s), base, 0));
                break;
            }
            const unsigned room = priorities ? (NVIC_IPR0 + 0x20 - t.address) / 4 : (rtc ? 4 : 3);
            const unsigned count = 2 + in_.below(room - 1);
            if (write && !cpuid && !rtc) {
                // STM of registers set for the words they go to: SysTick's
                // CTRL, LOAD and VAL, or priorities.
                unsigned list = 0;
                for (R r = 0; r < 8 && static_cast<unsigned>(__builtin_popcount(list)) < count; ++r)
                    if (r != base && !(s.reserved & (1U << r))) list |= 1U << r;
                unsigned word = 0;
                for (R r = 0; r < 8; ++r) {
                    if (!(list & (1U << r))) continue;
                    const std::uint32_t ctrl = in_.chance(6) ? (5U | (ex_.sysTickInterrupt ? 0U : (in_.byte() & 2U))) : 0U;
                    a.loadConstant(r, syst ? (word == 0 ? ctrl : (word == 1 ? 16 + in_.below(20000) : 0U)) : in_.word());
                    ++word;
                }
                a.loadConstant(base, t.address);
                a.emit(stm(base, list));
            } else {
                a.loadConstant(base, t.address);
                a.emit(ldm(base, listOf(s, count, 1U << base)));
            }
            break;
        }
        default: {  // the one-register LDM or STM with writeback
            a.loadConstant(base, t.address);
            if (write) a.emit(stm(base, 1U << v));
            else a.emit(ldm(base, 1U << writableOtherThan(s, base)));
            break;
        }
    }
}

// A loop that waits for a device: SysTick's COUNTFLAG, the RTC's prescaler
// or seconds, the LPUART's transmitter or receiver. Some change nothing while
// they wait, some count their passes or give up after a number of them.
void Generator::wait(Assembler& a, const Scope& s) {
    const R base = writable(s);
    const R r = writableOtherThan(s, base);
    const R counter = writable(s, 1U << base | 1U << r);
    // 0 still, 1 counting in a register (low or high), 2 in a RAM byte,
    // halfword or word, 3 with a timeout, 4 counting in a block before the
    // poll's, which the poll's branches back to.
    unsigned how = in_.below(5);
    const R high = in_.chance(1) ? kLr : 8 + in_.below(5);
    const bool countHigh = how == 1 && in_.chance(4);
    const ImmOffsetOp ramOps[][2] = {{ImmOffsetOp::Ldrb, ImmOffsetOp::Strb}, {ImmOffsetOp::Ldrh, ImmOffsetOp::Strh},
                                     {ImmOffsetOp::Ldr, ImmOffsetOp::Str}};
    const unsigned ramSize = in_.below(3);
    const unsigned source = in_.below(rtc_ && lpuart_ ? 3 : (rtc_ || lpuart_ ? 2 : 1));
    Assembler::Label top = a.label(), done = a.label();
    std::uint32_t offset = 0;
    unsigned shift = 0;
    std::optional<R> previous;
    if (source == 0) {
        constexpr std::uint32_t kReloads[] = {50, 300, 2000, 0x3FFF, 0x1FFFF};
        a.loadConstant(base, SYST);
        a.loadConstant(r, kReloads[in_.below(5)]);
        a.emit(immOffset(ImmOffsetOp::Str, r, base, 1));
        a.emit(immOffset(ImmOffsetOp::Str, r, base, 2));  // any value clears VAL and COUNTFLAG
        a.emit(movsImm(r, ex_.sysTickInterrupt ? 5 : (5 | (in_.byte() & 2U))));
        a.emit(immOffset(ImmOffsetOp::Str, r, base, 0));
        shift = 15;  // COUNTFLAG into N
    } else if (source == 1 && rtc_) {
        a.loadConstant(base, RTC_BASE);
        offset = in_.chance(1) ? 0 : 1;  // TSR (a second) or TPR (a tick)
        previous = writable(s, 1U << base | 1U << r | 1U << counter);
        a.emit(immOffset(ImmOffsetOp::Ldr, *previous, base, offset));
    } else {
        a.loadConstant(base, LPUART0);
        // 0 a character sent; with characters typed at the terminal, 1 one
        // awaited (RDRF, given up after a number of passes: it may never
        // come), 2 the receiver emptied (DATA read until RXEMPT: each read
        // before takes a character, and only so many are typed), 3 one
        // awaited for a while, then the receiver emptied.
        const unsigned what = typed_ ? in_.below(4) : 0;
        if (what == 0) {
            a.loadConstant(r, 'A' + in_.below(26));
            a.emit(immOffset(ImmOffsetOp::Str, r, base, 3));
            offset = 1;
            shift = in_.chance(4) ? 8 : 9;  // TDRE or TC into N
        } else if (what == 1) {
            offset = 1;
            shift = 10;  // RDRF into N
            how = 3;
        } else {
            if (what == 3) {
                const Assembler::Label await = a.label(), came = a.label();
                a.loadConstant(counter, 1 + in_.below(3000));
                a.bind(await);
                a.emit(immOffset(ImmOffsetOp::Ldr, r, base, 1));
                a.emit(lslsImm(r, r, 10));  // RDRF into N
                a.b(Cond::Mi, came);
                a.emit(subsImm8(counter, 1));
                a.b(Cond::Ne, await);
                a.bind(came);
            }
            offset = 3;
            shift = 19;  // RXEMPT into N
        }
    }
    if (how == 1 || how == 3 || how == 4) a.loadConstant(counter, how == 3 ? 1 + in_.below(3000) : 1);
    if (how == 2) a.loadConstant(counter, kData + 4 * in_.below(64));
    a.bind(top);
    if (how == 1) a.emit(countHigh ? addHi(high, counter) : addsImm8(counter, 1));
    if (how == 2) {
        a.emit(immOffset(ramOps[ramSize][0], r, counter, 0));
        a.emit(addsImm8(r, 1));
        a.emit(immOffset(ramOps[ramSize][1], r, counter, 0));
    }
    if (how == 4) {
        const Assembler::Label poll = a.label();
        a.emit(addsImm8(counter, 1));
        a.b(poll);
        a.bind(poll);
    }
    a.emit(immOffset(ImmOffsetOp::Ldr, r, base, offset));
    if (previous) {
        a.emit(dataOp(DataOp::Cmp, r, *previous));
        if (how == 3) a.b(Cond::Ne, done);
        else a.b(Cond::Eq, top);
    } else {
        a.emit(lslsImm(r, r, shift));
        if (how == 3) a.b(Cond::Mi, done);
        else a.b(Cond::Pl, top);
    }
    if (how == 3) {
        a.emit(subsImm8(counter, 1));
        a.b(Cond::Ne, top);
    }
    a.bind(done);
}

void Generator::hint(Assembler& a, const Scope&) {
    switch (in_.below(ex_.waitForEvent ? 5 : 7)) {
        case 0: case 1: return a.emit(kWfi);
        case 2: return a.emit(kSev);
        case 3: return a.emit(kNop);
        case 4:
            if (primask_ == Primask::Clear) return a.emit(svc(in_.byte()));
            return a.emit(kNop);
        case 5: return a.emit(kWfe);
        default: return a.emit(kYield);
    }
}

void Generator::loop(Assembler& a, const Scope& s) {
    // Counters in r4-r7, which calls keep.
    R c = 4 + in_.below(4);
    for (unsigned i = 0; i < 4 && (s.reserved & (1U << c)); ++i) c = 4 + (c - 3) % 4;
    if (s.reserved & (1U << c)) return alu(a, s);
    Scope inner = s;
    inner.reserved |= 1U << c;
    ++inner.depth;
    a.emit(movsImm(c, 1 + in_.below(s.depth == 0 ? 12 : 4)));
    const Assembler::Label top = a.label();
    a.bind(top);
    const std::uint32_t start = a.here();
    stretch(a, inner, 1 + in_.below(4));
    a.emit(subsImm8(c, 1));
    if (a.here() + 4 - start <= 250) {
        a.b(Cond::Ne, top);
    } else {
        const Assembler::Label out = a.label();
        a.b(Cond::Eq, out);
        a.b(top);
        a.bind(out);
    }
}

void Generator::condition(Assembler& a, const Scope& s) {
    const R n = in_.below(8);
    switch (in_.below(3)) {
        case 0: a.emit(cmpImm(n, in_.byte())); break;
        case 1: a.emit(dataOp(DataOp::Tst, n, in_.below(8))); break;
        default: a.emit(dataOp(DataOp::Cmp, n, in_.below(8))); break;
    }
    Scope inner = s;
    inner.inCondition = true;
    ++inner.depth;
    const Assembler::Label over = a.label();
    a.b(static_cast<Cond>(in_.below(14)), over);
    stretch(a, inner, 1 + in_.below(3));
    a.bind(over);
}

// A call of a subroutine that keeps r4-r7 (and so any loop counter).
void Generator::call(Assembler& a, const Scope& s) {
    if (subroutines_.empty() || (subroutines_.size() < 3 && in_.chance(3))) {
        const Assembler::Label over = a.label(), sub = a.label();
        a.b(over);
        a.bind(sub);
        a.emit(push(0xF0, true));
        Scope inner;
        inner.inSubroutine = true;
        inner.depth = 1;
        stretch(a, inner, 1 + in_.below(5));
        a.emit(pop(0xF0, true));
        a.flushPool(Assembler::PoolPlace::AfterBranch);
        a.bind(over);
        subroutines_.push_back(sub);
    }
    a.bl(subroutines_[in_.below(static_cast<unsigned>(subroutines_.size()))]);
    (void)s;
}

void Generator::ramCall(Assembler& a, const Scope& s) {
    const R r = 4 + in_.below(4);
    if (s.reserved & (1U << r)) return alu(a, s);
    a.emit(push(1U << r));
    a.loadConstant(r, kRamCode | 1U);
    a.emit(blx(r));
    a.emit(pop(1U << r));
}

// Changes the MOVS at the RAM function's start to another instruction that
// writes r0-r3 only, then makes the change visible to the fetches after it.
void Generator::rewriteRam(Assembler& a, const Scope& s) {
    const R base = writable(s);
    const R v = writableOtherThan(s, base);
    const R d = in_.below(4);
    const Half kForms[] = {movsImm(d, in_.byte()), addsImm3(d, in_.below(8), in_.below(8)), dataOp(DataOp::Eors, d, in_.below(8)),
                           lslsImm(d, in_.below(8), in_.below(32))};
    const Half form = kForms[in_.below(4)];
    a.loadConstant(base, kRamCode + ramRewriteOffset_);
    if (in_.chance(4)) {
        a.loadConstant(v, form);
        a.emit(immOffset(ImmOffsetOp::Strh, v, base, 0));
    } else {
        a.emit(movsImm(v, form & 0xFFU));  // the low byte only: the same instruction, other operands
        a.emit(immOffset(ImmOffsetOp::Strb, v, base, 0));
    }
    a.emit32(kDsb);
    a.emit32(kIsb);
    if (in_.chance(5)) ramCall(a, s);
}

void Generator::primask(Assembler& a, const Scope& s) {
    switch (in_.below(3)) {
        case 0:
            a.emit(kCpsid);
            primask_ = Primask::Set;
            break;
        case 1:
            a.emit(kCpsie);
            primask_ = Primask::Clear;
            break;
        default: {
            const R r = writable(s);
            const bool set = in_.chance(4);
            a.emit(movsImm(r, set ? 1U : 0U));
            a.emit32(msr(SysReg::Primask, r));
            primask_ = set ? Primask::Set : Primask::Clear;
            break;
        }
    }
}

// The function copied to RAM: straight code, calls of nothing, r4-r7 kept.
std::vector<std::uint8_t> Generator::ramFunction() {
    Assembler r(kRamCode);
    r.emit(push(0xF0, true));
    ramRewriteOffset_ = static_cast<std::uint32_t>(r.size());
    r.emit(movsImm(0, in_.byte()));
    Scope s;
    s.inRam = true;
    s.depth = 1;
    const unsigned saved = budget_;
    budget_ = 1 + in_.below(6);
    const Primask primask = primask_;
    primask_ = Primask::Unknown;  // it runs wherever it is called
    stretch(r, s, budget_);
    primask_ = primask;
    budget_ = saved;
    r.emit(pop(0xF0, true));
    r.flushPool(Assembler::PoolPlace::AfterBranch);
    std::vector<std::uint8_t> bytes = r.bytes();
    while (bytes.size() % 4) bytes.push_back(0);
    return bytes;
}

void Generator::handlers() {
    // Counts each exception by its number; keeps everything but r0-r3, which the frame restores.
    countingHandler_ = a_.label();
    a_.bind(countingHandler_);
    if (handlerPrologue_) handlerPrologue_(a_);
    a_.emit32(mrs(0, SysReg::Ipsr));
    a_.emit(lslsImm(0, 0, 2));
    a_.loadConstant(1, kCounters);
    a_.emit(regOffset(RegOffsetOp::Ldr, 2, 1, 0));
    a_.emit(addsImm8(2, 1));
    a_.emit(regOffset(RegOffsetOp::Str, 2, 1, 0));
    a_.emit(bx(kLr));
    a_.flushPool(Assembler::PoolPlace::AfterBranch);
    hardFaultHandler_ = a_.label();
    a_.bind(hardFaultHandler_);
    a_.emit(bkpt(kHardFaultBreakpoint));
    unexpectedHandler_ = a_.label();
    a_.bind(unexpectedHandler_);
    a_.emit(bkpt(kUnexpectedBreakpoint));
}

void Generator::prologue() {
    // The watchdog off, as a start-up does, or as a hand-written frame asks.
    a_.loadConstant(0, SIM_COPC);
    a_.emit(movsImm(1, watchdog_));
    a_.emit(immOffset(ImmOffsetOp::Str, 1, 0, 0));
    const auto setBits = [this](std::uint32_t address, std::uint32_t bits) {
        a_.loadConstant(0, address);
        a_.emit(immOffset(ImmOffsetOp::Ldr, 1, 0, 0));
        a_.loadConstant(2, bits);
        a_.emit(dataOp(DataOp::Orrs, 1, 2));
        a_.emit(immOffset(ImmOffsetOp::Str, 1, 0, 0));
    };
    const auto store = [this](std::uint32_t address, std::uint32_t v) {
        a_.loadConstant(0, address);
        a_.loadConstant(1, v);
        a_.emit(immOffset(ImmOffsetOp::Str, 1, 0, 0));
    };
    if (rtc_) {
        // The oscillator takes half a second to start: the core sleeps
        // through it, masked, until the harness pends kStartLine.
        setBits(SIM_SCGC6, 1U << 29);
        store(RTC_CR, 1U << 8);
        a_.emit(kCpsid);
        store(NVIC_ISER, 1U << kStartLine);
        a_.emit(kWfi);
        store(NVIC_ICPR, 1U << kStartLine);
        store(NVIC_ICER, 1U << kStartLine);
        a_.emit(kCpsie);
        store(RTC_TSR, 0);         // clears TIF
        store(RTC_SR, 1U << 4);    // TCE
    }
    if (lpuart_) {
        // LPUART0 on the 48 MHz IRC at 115200 8N1, its RX on PTA1, its TX on PTA2.
        setBits(SIM_SCGC5, (1U << 20) | (1U << 9));
        store(PORTA_PCR1, 0x200);
        store(PORTA_PCR2, 0x200);
        a_.loadConstant(0, MCG_MC);
        a_.emit(movsImm(1, 0x80));
        a_.emit(immOffset(ImmOffsetOp::Strb, 1, 0, 0));
        store(SIM_SOPT2, 1U << 26);
        store(LPUART0, (31U << 24) | 13U);
        store(LPUART0 + 8, (1U << 19) | (1U << 18));  // TE, RE
    }
    // The data area's first bytes and the RAM function, copied from flash.
    const auto copy = [this](Assembler::Label from, std::uint32_t to, std::uint32_t words) {
        a_.loadAddress(0, from);
        a_.loadConstant(1, to);
        a_.loadConstant(2, words);
        const Assembler::Label top = a_.label();
        a_.bind(top);
        a_.emit(ldm(0, 0x08));
        a_.emit(stm(1, 0x08));
        a_.emit(subsImm8(2, 1));
        a_.b(Cond::Ne, top);
    };
    copy(data_, kData, static_cast<std::uint32_t>(dataImage_.size() / 4));
    copy(*ramImage_, kRamCode, static_cast<std::uint32_t>(ramBytes_.size() / 4));
    if (enabledAtStart_) store(NVIC_ISER, enabledAtStart_);
    for (R r = 8; r <= 12; ++r) {
        a_.loadConstant(0, value());
        a_.emit(movHi(r, 0));
    }
    for (R r = 0; r < 8; ++r) a_.loadConstant(r, value());
    a_.flushPool(Assembler::PoolPlace::FallThrough);
}

GeneratedProgram Generator::make() {
    GeneratedProgram p;
    const std::uint32_t features = in_.byte();
    rtc_ = (features & 0x0F) == 1;
    lpuart_ = (features & 0x30) == 0x10;
    const unsigned interrupts = in_.below(7);
    for (unsigned i = 0; i < interrupts; ++i) {
        // Most early on, while the program runs; some later, for its sleeps.
        // The limit is 30 ms after the start (the RTC's start moves both by the same).
        const unsigned latest = ex_.interruptAtTheTimeLimit ? 28000 : 30000;
        const std::uint64_t us = in_.chance(5) ? in_.below(2000) : in_.below(latest);
        const std::uint64_t at = (rtc_ ? kCrystalStartupPs + kPsPerMs : 0) + us * 1'000'000ULL;
        p.interrupts.push_back({at, in_.below(kSoftLines)});
        if (in_.chance(6)) enabledAtStart_ |= 1U << p.interrupts.back().line;
    }
    if (lpuart_) {
        // A few characters typed at the terminal, most in the first few
        // hundred microseconds, while the program runs, some later, as it sleeps.
        for (unsigned i = 0, n = in_.below(4); i < n; ++i) {
            std::string text(1 + in_.below(3), 'a');
            for (char& c : text) c = static_cast<char>('a' + in_.below(26));
            const std::uint64_t us = in_.chance(6) ? in_.below(400) : in_.below(28000);
            p.typed.push_back({(rtc_ ? kCrystalStartupPs + kPsPerMs : 0) + us * 1'000'000ULL, text});
        }
        typed_ = !p.typed.empty();
    }
    for (std::uint8_t& b : dataImage_) b = static_cast<std::uint8_t>(in_.byte());
    budget_ = 8 + in_.below(56);
    p.untilPs = 30 * kPsPerMs;
    if (ex_.interruptAtTheTimeLimit) p.quietFromPs = p.untilPs - kPsPerMs;  // moved with the RTC's start below
    p.instructionLimit = 1'000'000;  // the fuzzer's pace: a run of a million instructions is slow under the sanitizers
    return assemble(std::move(p), [this](Assembler& a) { stretch(a, Scope{}, budget_); });
}

GeneratedProgram Generator::make(const std::function<void(Assembler&)>& body, const Frame& frame) {
    GeneratedProgram p;
    rtc_ = frame.rtc;
    lpuart_ = frame.lpuart;
    watchdog_ = frame.watchdog;
    enabledAtStart_ = frame.enabledLines;
    handlerPrologue_ = frame.handlerPrologue;
    p.interrupts = frame.interrupts;
    p.typed = frame.typed;
    typed_ = !frame.typed.empty();
    p.untilPs = frame.untilPs;
    p.instructionLimit = frame.instructionLimit;
    return assemble(std::move(p), body);
}

GeneratedProgram Generator::assemble(GeneratedProgram p, const std::function<void(Assembler&)>& body) {
    if (rtc_) {
        p.interrupts.push_back({kCrystalStartupPs + 1'000'000ULL, kStartLine});
        p.untilPs += kCrystalStartupPs;
        if (p.quietFromPs) *p.quietFromPs += kCrystalStartupPs;
    }
    ramBytes_ = ramFunction();
    handlers();
    reset_ = a_.label();
    data_ = a_.label();
    ramImage_ = a_.label();
    a_.bind(reset_);
    prologue();
    body(a_);
    a_.emit(bkpt(kEndBreakpoint));
    const Assembler::Label end = a_.label();
    a_.bind(end);
    a_.b(end);
    a_.flushPool(Assembler::PoolPlace::AfterBranch);
    a_.align4();
    a_.bind(data_);
    for (std::size_t i = 0; i < dataImage_.size(); i += 4) {
        std::uint32_t w;
        std::memcpy(&w, &dataImage_[i], 4);
        a_.word(w);
    }
    a_.bind(*ramImage_);
    for (std::size_t i = 0; i < ramBytes_.size(); i += 4) {
        std::uint32_t w;
        std::memcpy(&w, &ramBytes_[i], 4);
        a_.word(w);
    }

    const std::vector<std::uint8_t> code = a_.bytes();
    p.flash.assign(kCodeStart + code.size(), 0xFF);
    std::copy(code.begin(), code.end(), p.flash.begin() + kCodeStart);
    const auto vector = [&p](unsigned index, std::uint32_t v) { std::memcpy(&p.flash[4 * index], &v, 4); };
    for (unsigned i = 1; i < kVectors; ++i) vector(i, a_.address(countingHandler_) | 1U);
    vector(0, kStackTop);
    vector(1, a_.address(reset_) | 1U);
    vector(2, a_.address(unexpectedHandler_) | 1U);  // NMI
    vector(3, a_.address(hardFaultHandler_) | 1U);
    for (unsigned i = 4; i < 11; ++i) vector(i, 0);
    vector(12, 0);
    vector(13, 0);
    // Nothing protected, no backdoor key, FOPT 0x3F.
    constexpr std::uint8_t kConfig[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x3F, 0xFF, 0xFF};
    std::copy(std::begin(kConfig), std::end(kConfig), p.flash.begin() + kFlashConfig);
    return p;
}

}  // namespace

Exclusions Exclusions::leaving(std::string_view names) {
    Exclusions e;
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        const std::string_view name = names.substr(0, comma);
        names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
        if (name == "all") e = Exclusions{true, true, true};
        else if (name == "none") e = Exclusions{false, false, false};
        else if (name == "wfe") e.waitForEvent = true;
        else if (name == "tickint") e.sysTickInterrupt = true;
        else if (name == "limit-interrupt") e.interruptAtTheTimeLimit = true;
        else if (!name.empty())
            throw std::invalid_argument("unknown form '" + std::string(name) +
                                        "' (known: wfe, tickint, limit-interrupt, all, none)");
    }
    return e;
}

GeneratedProgram generateProgram(std::span<const std::uint8_t> input, const Exclusions& exclusions) {
    return Generator(input, exclusions).make();
}

GeneratedProgram handWritten(const std::function<void(thumb::Assembler&)>& body, const Frame& frame) {
    const Exclusions none{};
    return Generator({}, none).make(body, frame);
}

}  // namespace tdr71x::enginediff
