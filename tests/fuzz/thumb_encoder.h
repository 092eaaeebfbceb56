// Armv6-M Thumb encodings, written from the architecture's instruction
// formats, and a small assembler over them (labels, branches, literal
// constants), for programs built in the test process: the differential
// fuzzer's and its deterministic test's.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tdr71x::thumb {

using Half = std::uint16_t;

// r0-r7 for the 16-bit forms that take three bits; r0-r15 where four.
using R = unsigned;
inline constexpr R kSp = 13, kLr = 14, kPc = 15;

// The data-processing group 0x4000: one opcode per operation.
enum class DataOp : std::uint8_t { Ands, Eors, Lsls, Lsrs, Asrs, Adcs, Sbcs, Rors, Tst, Rsbs, Cmp, Cmn, Orrs, Muls, Bics, Mvns };
// Loads and stores with a register offset, 0x5000 + op << 9.
enum class RegOffsetOp : std::uint8_t { Str, Strh, Strb, Ldrsb, Ldr, Ldrh, Ldrb, Ldrsh };
// Loads and stores with a five-bit immediate offset, scaled by the size.
enum class ImmOffsetOp : std::uint8_t { Str, Ldr, Strb, Ldrb, Strh, Ldrh };
enum class Cond : std::uint8_t { Eq, Ne, Cs, Cc, Mi, Pl, Vs, Vc, Hi, Ls, Ge, Lt, Gt, Le };
// MRS and MSR special registers.
enum class SysReg : std::uint8_t { Apsr = 0, Iapsr = 1, Eapsr = 2, Xpsr = 3, Ipsr = 5, Epsr = 6, Iepsr = 7, Msp = 8, Psp = 9, Primask = 16, Control = 20 };

constexpr Half h(unsigned v) { return static_cast<Half>(v); }

constexpr Half lslsImm(R d, R m, unsigned imm5) { return h(0x0000U | imm5 << 6 | m << 3 | d); }
constexpr Half lsrsImm(R d, R m, unsigned imm5) { return h(0x0800U | imm5 << 6 | m << 3 | d); }
constexpr Half asrsImm(R d, R m, unsigned imm5) { return h(0x1000U | imm5 << 6 | m << 3 | d); }
constexpr Half addsReg(R d, R n, R m) { return h(0x1800U | m << 6 | n << 3 | d); }
constexpr Half subsReg(R d, R n, R m) { return h(0x1A00U | m << 6 | n << 3 | d); }
constexpr Half addsImm3(R d, R n, unsigned imm3) { return h(0x1C00U | imm3 << 6 | n << 3 | d); }
constexpr Half subsImm3(R d, R n, unsigned imm3) { return h(0x1E00U | imm3 << 6 | n << 3 | d); }
constexpr Half movsImm(R d, unsigned imm8) { return h(0x2000U | d << 8 | imm8); }
constexpr Half cmpImm(R n, unsigned imm8) { return h(0x2800U | n << 8 | imm8); }
constexpr Half addsImm8(R dn, unsigned imm8) { return h(0x3000U | dn << 8 | imm8); }
constexpr Half subsImm8(R dn, unsigned imm8) { return h(0x3800U | dn << 8 | imm8); }
constexpr Half dataOp(DataOp op, R dn, R m) { return h(0x4000U | static_cast<unsigned>(op) << 6 | m << 3 | dn); }
// ADD, CMP and MOV on any registers; d of ADD and MOV may not be the PC here.
constexpr Half addHi(R dn, R m) { return h(0x4400U | (dn & 8U) << 4 | m << 3 | (dn & 7U)); }
constexpr Half cmpHi(R n, R m) { return h(0x4500U | (n & 8U) << 4 | m << 3 | (n & 7U)); }
constexpr Half movHi(R d, R m) { return h(0x4600U | (d & 8U) << 4 | m << 3 | (d & 7U)); }
constexpr Half bx(R m) { return h(0x4700U | m << 3); }
constexpr Half blx(R m) { return h(0x4780U | m << 3); }
// LDR rt, [PC, #imm8 * 4] from Align(PC + 4, 4).
constexpr Half ldrLiteral(R t, unsigned imm8) { return h(0x4800U | t << 8 | imm8); }
constexpr Half regOffset(RegOffsetOp op, R t, R n, R m) { return h(0x5000U | static_cast<unsigned>(op) << 9 | m << 6 | n << 3 | t); }
// imm5 counts units of the access's size.
constexpr Half immOffset(ImmOffsetOp op, R t, R n, unsigned imm5) {
    constexpr unsigned kBase[] = {0x6000U, 0x6800U, 0x7000U, 0x7800U, 0x8000U, 0x8800U};
    return h(kBase[static_cast<unsigned>(op)] | imm5 << 6 | n << 3 | t);
}
constexpr Half strSp(R t, unsigned imm8) { return h(0x9000U | t << 8 | imm8); }
constexpr Half ldrSp(R t, unsigned imm8) { return h(0x9800U | t << 8 | imm8); }
constexpr Half adr(R d, unsigned imm8) { return h(0xA000U | d << 8 | imm8); }
constexpr Half addRdSp(R d, unsigned imm8) { return h(0xA800U | d << 8 | imm8); }
constexpr Half addSp(unsigned imm7) { return h(0xB000U | imm7); }
constexpr Half subSp(unsigned imm7) { return h(0xB080U | imm7); }
constexpr Half sxth(R d, R m) { return h(0xB200U | m << 3 | d); }
constexpr Half sxtb(R d, R m) { return h(0xB240U | m << 3 | d); }
constexpr Half uxth(R d, R m) { return h(0xB280U | m << 3 | d); }
constexpr Half uxtb(R d, R m) { return h(0xB2C0U | m << 3 | d); }
// `list` is r0-r7 as bits; `lr` / `pc` add the ninth register.
constexpr Half push(unsigned list, bool lr = false) { return h(0xB400U | (lr ? 0x100U : 0U) | list); }
constexpr Half pop(unsigned list, bool pc = false) { return h(0xBC00U | (pc ? 0x100U : 0U) | list); }
inline constexpr Half kCpsie = 0xB662, kCpsid = 0xB672;
constexpr Half rev(R d, R m) { return h(0xBA00U | m << 3 | d); }
constexpr Half rev16(R d, R m) { return h(0xBA40U | m << 3 | d); }
constexpr Half revsh(R d, R m) { return h(0xBAC0U | m << 3 | d); }
constexpr Half bkpt(unsigned imm8) { return h(0xBE00U | imm8); }
inline constexpr Half kNop = 0xBF00, kYield = 0xBF10, kWfe = 0xBF20, kWfi = 0xBF30, kSev = 0xBF40;
// Increment after; the base is written back unless it is in an LDM's list.
constexpr Half stm(R n, unsigned list) { return h(0xC000U | n << 8 | list); }
constexpr Half ldm(R n, unsigned list) { return h(0xC800U | n << 8 | list); }
constexpr Half svc(unsigned imm8) { return h(0xDF00U | imm8); }
// The 32-bit forms, first halfword in the high half.
constexpr std::uint32_t mrs(R d, SysReg sys) { return 0xF3EF8000U | d << 8 | static_cast<unsigned>(sys); }
constexpr std::uint32_t msr(SysReg sys, R n) { return (0xF380U | n) << 16 | 0x8800U | static_cast<unsigned>(sys); }
inline constexpr std::uint32_t kDsb = 0xF3BF8F4FU, kDmb = 0xF3BF8F5FU, kIsb = 0xF3BF8F6FU;

// Code laid out from `origin`, with forward and backward labels.
class Assembler {
public:
    using Label = std::size_t;

    explicit Assembler(std::uint32_t origin) : origin_(origin) {}

    std::uint32_t origin() const { return origin_; }
    std::uint32_t here() const { return origin_ + static_cast<std::uint32_t>(2 * code_.size()); }
    std::size_t size() const { return 2 * code_.size(); }

    void emit(Half half) { code_.push_back(half); }
    void emit32(std::uint32_t both) {
        emit(h(both >> 16));
        emit(h(both & 0xFFFFU));
    }
    void align4() {
        if (here() % 4 != 0) emit(kNop);
    }
    // A word at the next 4-aligned address.
    void word(std::uint32_t value) {
        align4();
        emit(h(value & 0xFFFFU));
        emit(h(value >> 16));
    }

    Label label() {
        labels_.push_back(kUnbound);
        return labels_.size() - 1;
    }
    void bind(Label l) { labels_.at(l) = here(); }
    std::uint32_t address(Label l) const {
        if (labels_.at(l) == kUnbound) throw std::logic_error("thumb: a label is used but never bound");
        return labels_.at(l);
    }

    void b(Label to) { branch(Fixup::Kind::B, to, 0); }
    void b(Cond cond, Label to) { branch(Fixup::Kind::BCond, to, static_cast<unsigned>(cond)); }
    void bl(Label to) {
        branch(Fixup::Kind::Bl, to, 0);
        emit(0);
    }
    // rt = value, from a literal word in the next pool (see flushPool).
    void loadConstant(R t, std::uint32_t value) { literal(t, value, std::nullopt); }
    // rt = the address of `l` plus `addend`, the same way.
    void loadAddress(R t, Label l, std::uint32_t addend = 0) { literal(t, addend, l); }

    // Bytes from the oldest load whose literal is still to be placed (0: none).
    std::size_t poolAge() const { return pending_.empty() ? 0 : 2 * (code_.size() - pending_.front().index); }
    // Places the literals of the loads since the last pool here, 4-aligned;
    // `FallThrough` puts a B over them first, `AfterBranch` does not (the
    // code before never falls into the pool).
    enum class PoolPlace : std::uint8_t { FallThrough, AfterBranch };
    void flushPool(PoolPlace place) {
        if (pending_.empty()) return;
        const Label over = label();
        if (place == PoolPlace::FallThrough) b(over);
        for (const Literal& l : pending_) {
            word(l.value);
            const std::size_t at = code_.size() - 2;
            const std::uint32_t from = origin_ + static_cast<std::uint32_t>(2 * l.index);
            const std::uint32_t offset = (origin_ + static_cast<std::uint32_t>(2 * at)) - ((from + 4) & ~3U);
            if (offset > 1020) throw std::logic_error("thumb: a literal is out of range: " + std::to_string(offset));
            code_[l.index] = h(code_[l.index] | offset / 4);
            if (l.address) fixups_.push_back({Fixup::Kind::Word, at, *l.address, l.value});
        }
        pending_.clear();
        bind(over);
    }

    // The code, little-endian, with every branch resolved.
    std::vector<std::uint8_t> bytes() const {
        if (!pending_.empty()) throw std::logic_error("thumb: literals are left without a pool");
        std::vector<Half> code = code_;
        for (const Fixup& f : fixups_) resolve(code, f);
        std::vector<std::uint8_t> out;
        out.reserve(2 * code.size());
        for (const Half half : code) {
            out.push_back(static_cast<std::uint8_t>(half));
            out.push_back(static_cast<std::uint8_t>(half >> 8));
        }
        return out;
    }

private:
    static constexpr std::uint32_t kUnbound = 0xFFFFFFFFU;
    struct Fixup {
        enum class Kind : std::uint8_t { B, BCond, Bl, Word } kind;
        std::size_t index;  // of the (first) halfword
        Label to;
        unsigned cond;  // BCond: the condition; Word: the addend
    };

    struct Literal {
        std::size_t index;  // of the load
        std::uint32_t value;  // or the addend to `address`
        std::optional<Label> address;
    };
    void literal(R t, std::uint32_t value, std::optional<Label> address) {
        pending_.push_back({code_.size(), value, address});
        emit(ldrLiteral(t, 0));
    }

    void branch(Fixup::Kind kind, Label to, unsigned cond) {
        fixups_.push_back({kind, code_.size(), to, cond});
        emit(0);
    }

    void resolve(std::vector<Half>& code, const Fixup& f) const {
        const std::uint32_t from = origin_ + static_cast<std::uint32_t>(2 * f.index);
        const std::int64_t offset = std::int64_t{address(f.to)} - (std::int64_t{from} + 4);
        const auto outOfRange = [&](std::int64_t limit) {
            if (offset < -limit || offset >= limit) throw std::logic_error("thumb: a branch is out of range: " + std::to_string(offset));
        };
        const auto bits = static_cast<std::uint32_t>(offset);
        switch (f.kind) {
            case Fixup::Kind::B:
                outOfRange(2048);
                code[f.index] = h(0xE000U | ((bits >> 1) & 0x7FFU));
                break;
            case Fixup::Kind::BCond:
                outOfRange(256);
                code[f.index] = h(0xD000U | f.cond << 8 | ((bits >> 1) & 0xFFU));
                break;
            case Fixup::Kind::Word: {
                const std::uint32_t value = address(f.to) + f.cond;
                code[f.index] = h(value & 0xFFFFU);
                code[f.index + 1] = h(value >> 16);
                break;
            }
            case Fixup::Kind::Bl: {
                outOfRange(1 << 24);
                const unsigned s = (bits >> 24) & 1U, i1 = (bits >> 23) & 1U, i2 = (bits >> 22) & 1U;
                const unsigned j1 = (~(i1 ^ s)) & 1U, j2 = (~(i2 ^ s)) & 1U;
                code[f.index] = h(0xF000U | s << 10 | ((bits >> 12) & 0x3FFU));
                code[f.index + 1] = h(0xD000U | j1 << 13 | j2 << 11 | ((bits >> 1) & 0x7FFU));
                break;
            }
        }
    }

    std::uint32_t origin_;
    std::vector<Half> code_;
    std::vector<std::uint32_t> labels_;
    std::vector<Fixup> fixups_;
    std::vector<Literal> pending_;
};

}  // namespace tdr71x::thumb
