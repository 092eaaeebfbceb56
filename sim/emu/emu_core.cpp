#include "emu_core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "memory_map.h"
#include "thumb_timing.h"

// How Unicorn 2.0.1 is driven, and why:
//
// - It is opened in plain Thumb mode with the Cortex-M0 model. With
//   UC_MODE_MCLASS the model selection is accepted but ignored and the core
//   is a Cortex-M33 that executes Thumb-2 (UDIV, MOVW...).
// - A code hook runs before every instruction. It charges the instruction's
//   cycles and ends the slice of execution precisely: a stop requested there
//   leaves the PC at that instruction, not yet executed. Without it Unicorn
//   only stops at the end of a translation block and reports the block's
//   start as the PC. Its cost is small next to Unicorn's own cost of every
//   RAM store.
// - The peripheral ranges are MMIO regions protected against every access,
//   so each access first reaches the protection hook. That hook performs the
//   access on the device model and can refuse it; a refusal makes Unicorn
//   abandon the instruction with the PC on it. The MMIO callbacks only hand
//   over the value the hook read.
// - Exceptions reach the interrupt hook: BKPT as 7, SVC as 2 (PC past it),
//   an unaligned access as 4. WFI ends uc_emu_start with no hook, the PC
//   just past it. A branch to an EXC_RETURN value ends it as a fetch fault
//   at that address (or as exception 8 with an M-class core): the core does
//   the exception return itself.

namespace tdr71x::emu {

namespace {

using model::PowerMode;
using model::ResetKind;

constexpr std::uint32_t kNoInstruction = 0xFFFFFFFFU;  // odd: never an instruction address
constexpr std::uint32_t kIdleLoopSpan = 8;                // the longest NOP loop taken for idle, in bytes
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kEntryCycles = 15;   // exception entry, as the M0+ interrupt latency
constexpr std::uint32_t kReturnCycles = 15;  // exception return
constexpr std::uint32_t kXpsrThumb = 1U << 24;
constexpr std::uint32_t kXpsrAlign = 1U << 9;
constexpr std::uint32_t kControlSpsel = 1U << 1;

enum Exception : unsigned { kNmi = 2, kHardFault = 3, kSvCall = 11, kPendSv = 14, kSysTick = 15, kFirstIrq = 16 };
constexpr int kThreadPriority = 256;  // below every configurable priority

constexpr int kUcRegs[kRegCount] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,   UC_ARM_REG_R3,   UC_ARM_REG_R4,      UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,   UC_ARM_REG_R9,   UC_ARM_REG_R10,     UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,   UC_ARM_REG_PC,   UC_ARM_REG_XPSR,    UC_ARM_REG_MSP,
    UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK, UC_ARM_REG_CONTROL,
};

std::string hex(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string exceptionName(unsigned number) {
    switch (number) {
        case 1: return "Reset";
        case kNmi: return "NMI";
        case kHardFault: return "HardFault";
        case kSvCall: return "SVCall";
        case kPendSv: return "PendSV";
        case kSysTick: return "SysTick";
        default: return number >= kFirstIrq ? "IRQ " + std::to_string(number - kFirstIrq) : "exception " + std::to_string(number);
    }
}

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: cannot ") + what + ": " + uc_strerror(err));
}

struct UcCloser {
    void operator()(uc_engine* uc) const { uc_close(uc); }
};

struct Memory {
    alignas(4096) std::array<std::uint8_t, kFlash.size> flash;
    alignas(4096) std::array<std::uint8_t, kRam.size> ram;
};

std::uint32_t word(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

enum class SliceStop : std::uint8_t {
    None, Budget, Request, Posted, Spin, Breakpoint, Watchpoint, PendingCheck, Reset, Idle
};

struct Unmapped {
    uc_mem_type type;
    std::uint32_t address;
    int size;
};

struct Pending {
    unsigned number;
    int priority;
};

}  // namespace

std::string_view toString(Reg reg) {
    static constexpr std::string_view names[kRegCount] = {"r0",  "r1",  "r2", "r3", "r4",   "r5",      "r6",
                                                          "r7",  "r8",  "r9", "r10", "r11", "r12",     "sp",
                                                          "lr",  "pc",  "xpsr", "msp", "psp", "primask", "control"};
    return names[static_cast<std::size_t>(reg)];
}

std::string_view toString(FaultKind kind) {
    switch (kind) {
        case FaultKind::Bus: return "bus fault";
        case FaultKind::Unmapped: return "bus fault";
        case FaultKind::FlashWrite: return "bus fault";
        case FaultKind::Fetch: return "instruction fetch fault";
        case FaultKind::Unaligned: return "unaligned access";
        case FaultKind::UndefinedInstruction: return "undefined instruction";
        case FaultKind::InvalidState: return "invalid state";
        case FaultKind::InvalidExceptionReturn: return "invalid exception return";
        case FaultKind::VectorFetch: return "vector fetch fault";
        case FaultKind::Stacking: return "stacking fault";
        case FaultKind::SvcEscalation: return "SVC escalated";
    }
    return "?";
}

std::string_view toString(HaltReason reason) {
    switch (reason) {
        case HaltReason::TimeLimit: return "time limit";
        case HaltReason::InstructionLimit: return "instruction limit";
        case HaltReason::Condition: return "condition";
        case HaltReason::StopRequested: return "stop requested";
        case HaltReason::Breakpoint: return "breakpoint";
        case HaltReason::AddressBreakpoint: return "address breakpoint";
        case HaltReason::Watchpoint: return "watchpoint";
        case HaltReason::Fault: return "fault";
        case HaltReason::Lockup: return "lockup";
        case HaltReason::Idle: return "idle";
    }
    return "?";
}

std::string Registers::describe() const {
    std::string text;
    for (std::size_t i = 0; i < kRegCount; ++i) {
        char item[24];
        std::snprintf(item, sizeof item, "%s=%08X", toString(static_cast<Reg>(i)).data(), values[i]);
        text += item;
        text += i == 7 ? '\n' : ' ';
    }
    text.pop_back();
    return text;
}

std::string Halt::describe() const {
    char time[48];
    std::snprintf(time, sizeof time, " at %.6f ms", static_cast<double>(timePs) / static_cast<double>(model::kPsPerMs));
    const std::string pc = " at pc " + hex(registers[Reg::Pc]);
    switch (reason) {
        case HaltReason::Breakpoint: return "breakpoint: bkpt #" + std::to_string(breakpoint) + pc + time;
        case HaltReason::AddressBreakpoint: return "breakpoint" + pc + time;
        case HaltReason::Watchpoint:
            if (!watch) return "watchpoint" + pc + time;
            return "watchpoint: " + std::to_string(watch->size * 8U) + "-bit " + (watch->write ? "write" : "read") +
                   " at " + hex(watch->address) + " of " + hex(watch->value) + pc + time;
        case HaltReason::Fault: return fault ? fault->what : "fault";
        case HaltReason::Lockup: return "lockup: " + (fault ? fault->what : std::string("fault")) + " while in HardFault";
        case HaltReason::Idle: return "idle: the core waits for something nothing will bring" + pc + time;
        default: return std::string(toString(reason)) + pc + time;
    }
}

// ---------------------------------------------------------------------------

class EmuCore::Impl {
public:
    Impl(EmuCore& owner, model::Device& device, Options options)
        : owner_(owner), device_(device), options_(options), memory_(std::make_unique<Memory>()),
          pacer_(options_.wallClock ? *options_.wallClock : ownClock_, options_.speed) {
        memory_->flash.fill(0xFF);
        flashTiming_.assign(kFlash.size / 2, 0);
        updateTiming(kFlash.base, kFlash.size);
        openEngine();
        alive_ = std::make_shared<Impl*>(this);
        device_.resetDone.connect([alive = alive_](ResetKind kind) {
            if (*alive) (*alive)->onDeviceReset(kind);
        });
        device_.powerModeChanged.connect([alive = alive_](PowerMode mode) {
            if (*alive) (*alive)->owner_.powerChanged.emit(mode);
        });
    }

    ~Impl() { *alive_ = nullptr; }

    // ---- Image and reset.

    void load(const ElfImage& image) {
        memory_->flash.fill(0xFF);
        for (const Segment& s : image.segments()) {
            std::uint8_t* to = kFlash.contains(s.address) ? &memory_->flash[s.address - kFlash.base]
                                                          : &memory_->ram[s.address - kRam.base];
            std::copy(s.bytes.begin(), s.bytes.end(), to);
        }
        hookStackPointerWrites(image);
        forgetTranslations(kFlash.base, kFlash.size);
        forgetTranslations(kRam.base, kRam.size);
        updateTiming(kFlash.base, kFlash.size);
        image_ = image;
    }

    // Armv6-M ignores the two low bits of a value written to MSP or PSP;
    // Unicorn's MSR keeps them, and the next push would fault as unaligned.
    // So after each MSR MSP or MSR PSP of the image the two bits are cleared.
    void hookStackPointerWrites(const ElfImage& image) {
        for (const uc_hook h : stackPointerHooks_) uc_hook_del(uc_.get(), h);
        stackPointerHooks_.clear();
        for (const Segment& s : image.segments()) {
            for (std::size_t i = s.address & 1U; i + 4 <= s.bytes.size(); i += 2) {
                const auto first = static_cast<std::uint16_t>(s.bytes[i] | s.bytes[i + 1] << 8);
                const auto second = static_cast<std::uint16_t>(s.bytes[i + 2] | s.bytes[i + 3] << 8);
                if (!isMsrToStackPointer(first, second)) continue;
                const std::uint64_t after = s.address + i + 4;
                uc_hook hook;
                check(uc_hook_add(uc_.get(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::alignStackPointers),
                                  this, after, after),
                      "hook an MSR to a stack pointer");
                stackPointerHooks_.push_back(hook);
            }
        }
    }

    static constexpr bool isMsrToStackPointer(std::uint16_t first, std::uint16_t second) {
        return (first & 0xFFF0U) == 0xF380U && (second == 0x8808U || second == 0x8809U);  // SYSm 8 MSP, 9 PSP
    }

    static void alignStackPointers(uc_engine*, std::uint64_t, std::uint32_t, void* self) {
        auto* impl = static_cast<Impl*>(self);
        for (const int r : {UC_ARM_REG_MSP, UC_ARM_REG_PSP}) {
            const std::uint32_t value = impl->read(r);
            if (value != alignedStackPointer(value)) impl->write(r, alignedStackPointer(value));
        }
    }

    const ElfImage* image() const { return image_ ? &*image_ : nullptr; }

    void reset() {
        device_.reset(ResetKind::PowerOn);  // comes back through onDeviceReset
        applyPendingReset();
    }

    // ---- Running.

    Halt run(const RunLimits& limits) {
        if (running_) throw std::logic_error("EmuCore::run does not nest");
        running_ = true;
        struct Done {
            bool& flag;
            ~Done() { flag = false; }
        } done{running_};

        const std::uint64_t instructionLimit =
            limits.instructions > kNever - instructions_ ? kNever : instructions_ + limits.instructions;
        limitPs_ = limits.untilPs;
        if (options_.pacing == Pacing::RealTime) pacer_.anchor(device_.nowPs());

        for (;;) {
            if (std::optional<Halt> halt = step(limits, instructionLimit)) {
                stopRequested_ = false;
                flushCycles();
                halt->timePs = device_.nowPs();
                owner_.halted.emit(*halt);
                return std::move(*halt);
            }
        }
    }

    void requestStop() {
        stopRequested_ = true;
        pacer_.wake();
    }

    void post(std::function<void()> action) {
        {
            std::lock_guard lock(postMutex_);
            posted_.push_back(std::move(action));
        }
        postPending_ = true;
        pacer_.wake();
    }

    void runPosted() {
        if (!postPending_.load(std::memory_order_relaxed)) return;
        std::vector<std::function<void()>> actions;
        {
            std::lock_guard lock(postMutex_);
            actions.swap(posted_);
            postPending_ = false;
        }
        for (auto& action : actions) action();
    }

    // ---- Registers and memory.

    std::uint32_t read(int id) const {
        std::uint32_t v = 0;
        uc_reg_read(uc_.get(), id, &v);
        return v;
    }

    void write(int id, std::uint32_t value) { check(uc_reg_write(uc_.get(), id, &value), "write a register"); }

    std::uint32_t reg(Reg r) const { return read(kUcRegs[static_cast<std::size_t>(r)]); }

    void setReg(Reg r, std::uint32_t value) {
        if (r == Reg::Pc) {
            setPc(value);
            return;
        }
        write(kUcRegs[static_cast<std::size_t>(r)], value);
    }

    Registers registers() const {
        Registers regs;
        for (std::size_t i = 0; i < kRegCount; ++i) regs.values[i] = read(kUcRegs[i]);
        return regs;
    }

    std::optional<std::uint8_t> byteAt(std::uint32_t address) const {
        if (kFlash.contains(address)) return memory_->flash[address - kFlash.base];
        if (kRam.contains(address)) return memory_->ram[address - kRam.base];
        if (!kPeripherals.contains(address) && !kPrivatePeripherals.contains(address)) return std::nullopt;
        if (auto v = device_.peek(address, 1)) return static_cast<std::uint8_t>(*v);
        if (auto v = device_.peek(address & ~3U, 4)) return static_cast<std::uint8_t>(*v >> (8 * (address & 3U)));
        return std::nullopt;
    }

    bool readMemory(std::uint32_t address, std::span<std::uint8_t> out) const {
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto b = byteAt(address + static_cast<std::uint32_t>(i));
            if (!b) return false;
            out[i] = *b;
        }
        return true;
    }

    bool writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
        if (bytes.empty()) return true;
        const auto length = static_cast<std::uint32_t>(bytes.size());
        const bool flash = kFlash.contains(address, length);
        if (flash || kRam.contains(address, length)) {
            std::uint8_t* to = flash ? &memory_->flash[address - kFlash.base] : &memory_->ram[address - kRam.base];
            std::copy(bytes.begin(), bytes.end(), to);
            forgetTranslations(address, length);
            if (flash) updateTiming(address, length);
            return true;
        }
        const bool peripheral = kPeripherals.contains(address) || kPrivatePeripherals.contains(address);
        if (!peripheral || (bytes.size() != 1 && bytes.size() != 4) || (address & (bytes.size() - 1)) != 0) return false;
        const std::uint32_t value = bytes.size() == 1 ? bytes[0] : word(bytes.data());
        return device_.write(address, static_cast<unsigned>(bytes.size()), value).ok();
    }

    // ---- Breakpoints, hooks, state.

    void addBreakpoint(std::uint32_t address) {
        breakpoints_.insert(address & ~1U);
        updateSlowChecks();
    }

    void removeBreakpoint(std::uint32_t address) {
        breakpoints_.erase(address & ~1U);
        updateSlowChecks();
    }

    void addCodeHook(std::uint32_t address, std::function<void()> hook) {
        codeHooks_[address & ~1U] = std::move(hook);
        updateSlowChecks();
    }

    void removeCodeHook(std::uint32_t address) {
        codeHooks_.erase(address & ~1U);
        updateSlowChecks();
    }

    bool addWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
        if (length == 0 || !kRam.contains(address, length)) return false;
        int type = 0;
        if (kind != WatchKind::Write) type |= UC_HOOK_MEM_READ;
        if (kind != WatchKind::Read) type |= UC_HOOK_MEM_WRITE;
        uc_hook hook;
        check(uc_hook_add(uc_.get(), &hook, type, reinterpret_cast<void*>(&Impl::watchHook), this, address,
                          std::uint64_t{address} + length - 1U),
              "hook a watchpoint");
        watches_.push_back(Watch{address, length, kind, hook});
        uc_ctl_flush_tlb(uc_.get());  // translations made before the hook may bypass it
        return true;
    }

    void removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
        const auto it = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& w) {
            return w.address == address && w.length == length && w.kind == kind;
        });
        if (it == watches_.end()) return;
        uc_hook_del(uc_.get(), it->hook);
        watches_.erase(it);
        uc_ctl_flush_tlb(uc_.get());
    }

    void onIdle(IdleHook hook) { idleHook_ = std::move(hook); }
    std::uint64_t instructions() const { return instructions_; }
    std::uint64_t cycles() const { return cycles_; }
    bool asleep() const { return asleep_; }
    bool lockedUp() const { return lockedUp_; }
    model::Device& device() { return device_; }

    std::string describeAddress(std::uint32_t address) const {
        return image_ ? image_->describe(address) : hex(address);
    }

private:
    // ---- Unicorn.

    void openEngine() {
        uc_engine* raw = nullptr;
        check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &raw), "open an Arm engine");
        uc_.reset(raw);
        check(uc_ctl_set_cpu_model(raw, UC_CPU_ARM_CORTEX_M0), "select the Cortex-M0 model");
        int model = -1;
        check(uc_ctl_get_cpu_model(raw, &model), "read the CPU model");
        if (model != UC_CPU_ARM_CORTEX_M0) throw std::runtime_error("unicorn: the Cortex-M0 model did not take effect");

        check(uc_mem_map_ptr(raw, kFlash.base, kFlash.size, UC_PROT_READ | UC_PROT_EXEC, memory_->flash.data()),
              "map flash");
        check(uc_mem_map_ptr(raw, kRam.base, kRam.size, UC_PROT_ALL, memory_->ram.data()), "map RAM");
        for (const Region& r : {kPeripherals, kPrivatePeripherals}) {
            check(uc_mmio_map(raw, r.base, r.size, &Impl::mmioRead, this, &Impl::mmioWrite, this), "map peripherals");
            check(uc_mem_protect(raw, r.base, r.size, UC_PROT_NONE), "protect peripherals");
        }
        uc_hook hook;
        check(uc_hook_add(raw, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::codeHook), this, 1, 0),
              "hook instructions");
        check(uc_hook_add(raw, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::interruptHook), this, 1, 0),
              "hook exceptions");
        check(uc_hook_add(raw, &hook, UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&Impl::protectedHook), this, 1, 0),
              "hook peripheral accesses");
        check(uc_hook_add(raw, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&Impl::unmappedHook), this, 1, 0),
              "hook unmapped accesses");
    }

    void forgetTranslations(std::uint32_t address, std::uint32_t length) {
        uc_ctl_remove_cache(uc_.get(), address, std::uint64_t{address} + length);
    }

    // Callbacks must not throw through Unicorn: an exception is kept, the
    // slice stopped, and the exception thrown again once uc_emu_start returns.
    template <typename F, typename R>
    R guarded(F&& f, R fallback) {
        try {
            return f();
        } catch (...) {
            if (!error_) error_ = std::current_exception();
            stopCycle_ = 0;
            uc_emu_stop(uc_.get());
            return fallback;
        }
    }

    static void codeHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
        static_cast<Impl*>(self)->onInstruction(static_cast<std::uint32_t>(address), size);
    }

    static void interruptHook(uc_engine*, std::uint32_t number, void* self) {
        auto* impl = static_cast<Impl*>(self);
        impl->interrupt_ = number;
        impl->stopCycle_ = 0;
        uc_emu_stop(impl->uc_.get());
    }

    static bool protectedHook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                              void* self) {
        auto* impl = static_cast<Impl*>(self);
        return impl->guarded(
            [&] {
                return impl->onProtectedAccess(type, static_cast<std::uint32_t>(address), static_cast<unsigned>(size),
                                               static_cast<std::uint32_t>(value));
            },
            false);
    }

    static bool unmappedHook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* self) {
        static_cast<Impl*>(self)->unmapped_ = Unmapped{type, static_cast<std::uint32_t>(address), size};
        return false;
    }

    // Before the access: a read's value is what memory holds now.
    static void watchHook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                          void* self) {
        auto* impl = static_cast<Impl*>(self);
        if (impl->watchHit_) return;
        const auto a = static_cast<std::uint32_t>(address);
        const bool write = type == UC_MEM_WRITE;
        std::uint32_t v = static_cast<std::uint32_t>(value);
        if (!write) {
            std::array<std::uint8_t, 4> b{};
            impl->readMemory(a, std::span(b.data(), static_cast<std::size_t>(std::clamp(size, 1, 4))));
            v = word(b.data());
        }
        if (size < 4) v &= (1U << (8 * size)) - 1U;
        impl->watchHit_ = WatchHit{a, static_cast<std::uint8_t>(size), write, v};
        impl->stopBeforeNext(SliceStop::Watchpoint);
    }

    static std::uint64_t mmioRead(uc_engine*, std::uint64_t, unsigned, void* self) {
        return static_cast<Impl*>(self)->readValue_;
    }

    static void mmioWrite(uc_engine*, std::uint64_t, unsigned, std::uint64_t, void*) {}

    // ---- Per instruction.

    void onInstruction(std::uint32_t address, std::uint32_t size) {
        if (pendingBranchExtra_ != 0) {
            if (address != nextSequential_) cycles_ += pendingBranchExtra_;
            pendingBranchExtra_ = 0;
        }
        if (cycles_ >= stopCycle_ || instructions_ >= stopInstruction_ || address == lastInsn_ || slowChecks_ ||
            (address >= hookLow_ && address <= hookHigh_) ||
            (address < lastInsn_ && lastInsn_ - address <= kIdleLoopSpan) ||
            stopRequested_.load(std::memory_order_relaxed) || postPending_.load(std::memory_order_relaxed)) {
            if (stopBefore(address)) return;
        }
        const InstructionTiming t = timingAt(address);
        cycles_ += t.cycles;
        pendingBranchExtra_ = t.branchExtra;
        nextSequential_ = address + size;
        lastInsn_ = address;
        ++instructions_;
    }

    // True if the slice ends before the instruction at `address` runs.
    bool stopBefore(std::uint32_t address) {
        if (sliceStop_ == SliceStop::None) {
            if (stopRequested_.load(std::memory_order_relaxed)) {
                sliceStop_ = SliceStop::Request;
            } else if (postPending_.load(std::memory_order_relaxed)) {
                sliceStop_ = SliceStop::Posted;
            } else if (cycles_ >= stopCycle_ || instructions_ >= stopInstruction_) {
                sliceStop_ = SliceStop::Budget;
            } else if (address == lastInsn_ || isIdleLoop(address)) {
                sliceStop_ = SliceStop::Spin;  // nothing changes until an exception
            } else if (!breakpoints_.empty() && address != skipBreakpointAt_ && breakpoints_.contains(address)) {
                sliceStop_ = SliceStop::Breakpoint;
            } else if (watchPrimask_ && lastInsn_ != kNoInstruction && mayChangePrimask(lastInsn_)) {
                sliceStop_ = SliceStop::PendingCheck;
            }
            if (sliceStop_ == SliceStop::None) {
                skipBreakpointAt_ = kNoInstruction;
                // The instruction runs next: its hook first.
                if (!codeHooks_.empty())
                    if (const auto hook = codeHooks_.find(address); hook != codeHooks_.end()) hook->second();
                return false;
            }
        }
        stopCycle_ = 0;  // whatever else runs before Unicorn stops, stops too
        uc_emu_stop(uc_.get());
        return true;
    }

    // A loop of NOPs closed by a branch back to its first one: as idle as a
    // branch to itself (`for (;;) { __NOP(); }`).
    bool isIdleLoop(std::uint32_t address) const {
        if (lastInsn_ == kNoInstruction || address >= lastInsn_ || lastInsn_ - address > kIdleLoopSpan) return false;
        const std::uint16_t branch = halfwordAt(lastInsn_).value_or(0);
        if ((branch & 0xF800U) != 0xE000U) return false;  // an unconditional B
        for (std::uint32_t at = address; at < lastInsn_; at += 2) {
            const std::uint16_t hw = halfwordAt(at).value_or(0);
            if (hw != 0xBF00U && hw != 0x46C0U) return false;  // NOP, or MOV r8, r8 as assemblers write it
        }
        return true;
    }

    bool mayChangePrimask(std::uint32_t address) const {
        const std::uint32_t hw = halfwordAt(address).value_or(0);
        return (hw & 0xFFE0U) == 0xB660U || (hw & 0xFFF0U) == 0xF380U;  // CPS, MSR
    }

    void stopBeforeNext(SliceStop why) {
        if (sliceStop_ == SliceStop::None) sliceStop_ = why;
        stopCycle_ = 0;
    }

    // Code lives in flash or RAM only.
    std::optional<std::uint16_t> halfwordAt(std::uint32_t address) const {
        const std::uint8_t* p = kFlash.contains(address, 2) ? &memory_->flash[address - kFlash.base]
                                : kRam.contains(address, 2) ? &memory_->ram[address - kRam.base]
                                                            : nullptr;
        if (!p) return std::nullopt;
        return static_cast<std::uint16_t>(p[0] | p[1] << 8);
    }

    InstructionTiming timingAt(std::uint32_t address) const {
        if (kFlash.contains(address)) {
            const std::uint8_t t = flashTiming_[(address - kFlash.base) >> 1];
            return {static_cast<std::uint8_t>(t & 0xFU), static_cast<std::uint8_t>(t >> 4)};
        }
        return instructionTiming(halfwordAt(address).value_or(0), halfwordAt(address + 2).value_or(0));
    }

    void updateTiming(std::uint32_t address, std::uint32_t length) {
        const std::uint32_t first = (address - kFlash.base) & ~1U;
        const std::uint32_t end = std::min<std::uint32_t>(kFlash.size, address - kFlash.base + length + 2U);
        for (std::uint32_t offset = first; offset < end; offset += 2) {
            const std::uint8_t* p = &memory_->flash[offset];
            const std::uint16_t second = offset + 3 < kFlash.size ? static_cast<std::uint16_t>(p[2] | p[3] << 8) : 0;
            const InstructionTiming t = instructionTiming(static_cast<std::uint16_t>(p[0] | p[1] << 8), second);
            flashTiming_[offset >> 1] = static_cast<std::uint8_t>(t.cycles | t.branchExtra << 4);
        }
    }

    void updateSlowChecks() {
        slowChecks_ = !breakpoints_.empty() || watchPrimask_;
        // Only the instructions between the lowest and the highest hook look for theirs.
        hookLow_ = codeHooks_.empty() ? 1U : codeHooks_.begin()->first;
        hookHigh_ = codeHooks_.empty() ? 0U : codeHooks_.rbegin()->first;
    }

    // ---- Peripheral accesses.

    bool onProtectedAccess(uc_mem_type type, std::uint32_t address, unsigned size, std::uint32_t value) {
        if (type == UC_MEM_FETCH_PROT) return false;  // execute-never: reported from the PC
        if (!kPeripherals.contains(address) && !kPrivatePeripherals.contains(address)) {
            accessFault_ = makeFault(FaultKind::FlashWrite, lastInsn_, address,
                                     "bus fault: " + std::to_string(size * 8) + "-bit write at " + hex(address) +
                                         ": flash is read-only");
            return false;
        }
        flushCycles();
        if (resetPending_) {
            sliceStop_ = SliceStop::Reset;
            return false;
        }
        if (type == UC_MEM_READ_PROT) {
            const std::uint64_t versionBefore = device_.stateVersion();
            model::BusResult r = device_.read(address, size);
            if (!r.ok()) return refuse(std::move(*r.fault));
            readValue_ = r.value;
            if (pollingRead(address, versionBefore) && !waitInHook()) stopBeforeNext(SliceStop::Idle);
        } else {
            const std::uint32_t mask = size >= 4 ? 0xFFFFFFFFU : (1U << (8 * size)) - 1U;
            model::BusResult r = device_.write(address, size, value & mask);
            if (!r.ok()) return refuse(std::move(*r.fault));
            quietReads_ = 0;
        }
        afterAccess();
        return true;
    }

    bool refuse(model::BusFault fault) {
        std::string what = fault.describe();
        accessFault_ = makeFault(FaultKind::Bus, lastInsn_, fault.address, std::move(what));
        accessFault_->bus = std::move(fault);
        return false;
    }

    // Polling: reads of one register by one instruction, a few instructions
    // apart, that keep returning the same value with nothing in the device
    // changing. After a few of them the loop cannot see anything new before
    // the next event, so time may skip there.
    bool pollingRead(std::uint32_t address, std::uint64_t versionBefore) {
        const bool quiet = address == pollAddress_ && lastInsn_ == pollPc_ && versionBefore == pollVersion_ &&
                           readValue_ == pollValue_ && instructions_ - pollStamp_ <= options_.pollSpan;
        pollAddress_ = address;
        pollPc_ = lastInsn_;
        pollVersion_ = device_.stateVersion();
        pollValue_ = readValue_;
        pollStamp_ = instructions_;
        quietReads_ = quiet ? quietReads_ + 1 : 0;
        if (quietReads_ < options_.quietReadsBeforeSkip) return false;
        quietReads_ = 0;
        return true;
    }

    // Time for the next thing that can happen. With nothing scheduled, the
    // idle hook may bring something; if not, a run with a time limit lets
    // the time pass to it, one without cannot go on (false).
    bool waitInHook() {
        if (const std::optional<std::uint64_t> next = device_.clock().nextEventTime()) {
            advanceToward(std::min(*next, limitPs_));
            return true;
        }
        if (idleHook_ && idleHook_()) return true;
        if (limitPs_ == kNever) return false;
        advanceToward(limitPs_);
        return true;
    }

    void afterAccess() {
        if (resetPending_) {
            stopBeforeNext(SliceStop::Reset);
            return;
        }
        if (anythingPending()) {
            const std::optional<Pending> best = bestPending();
            if (best && best->priority < executionPriority(true)) {
                stopBeforeNext(SliceStop::PendingCheck);
                return;
            }
            setPrimaskWatch(best && best->priority < executionPriority(false));
        }
        // Events may have come or gone, and the core clock may have changed.
        if (stopCycle_ != 0) stopCycle_ = cycles_ + cyclesUntil(sliceTarget());
    }

    // ---- Time.

    void flushCycles() {
        const std::uint64_t n = cycles_ - flushedCycles_;
        if (n == 0) return;
        flushedCycles_ = cycles_;
        if (device_.clocks().core != 0) device_.runCycles(n);
    }

    std::uint64_t cyclesUntil(std::uint64_t targetPs) const {
        const std::uint64_t now = device_.nowPs();
        if (targetPs <= now) return 0;
        const std::uint32_t hz = device_.clocks().core;
        if (hz == 0) return kNever / 2;
        const unsigned __int128 cycles =
            (static_cast<unsigned __int128>(targetPs - now) * hz + model::kPsPerSecond - 1) / model::kPsPerSecond;
        return cycles > kNever / 2 ? kNever / 2 : static_cast<std::uint64_t>(cycles);
    }

    // The next moment the core must look up from the instructions.
    std::uint64_t sliceTarget() const {
        std::uint64_t target = sliceEndPs_;
        if (const auto next = device_.clock().nextEventTime()) target = std::min(target, *next);
        return target;
    }

    // Lets virtual time run to `targetPs` with no instruction executing (sleep,
    // polling, a branch to itself), at the wall clock's pace in real time.
    // A stop request or a posted action is handled first, at the time now.
    void advanceToward(std::uint64_t targetPs) {
        flushCycles();
        if (needsAttention()) return;
        if (options_.pacing == Pacing::RealTime) targetPs = pacer_.waitUntil(targetPs);
        device_.advanceTo(std::max(targetPs, device_.nowPs()));
    }

    bool needsAttention() const {
        return stopRequested_.load(std::memory_order_relaxed) || postPending_.load(std::memory_order_relaxed);
    }

    // Nothing to execute until the next event: go there, or halt as Idle.
    std::optional<Halt> waitForEvent() {
        if (waitInHook()) return std::nullopt;
        return makeHalt(HaltReason::Idle);
    }

    // ---- The run loop.

    std::optional<Halt> step(const RunLimits& limits, std::uint64_t instructionLimit) {
        runPosted();
        if (stopRequested_) return makeHalt(HaltReason::StopRequested);
        applyPendingReset();
        if (lockedUp_) return lockupHalt();
        if (caughtFault_) {
            const Fault fault = std::move(*caughtFault_);
            caughtFault_.reset();
            if (auto halt = takeHardFault(fault)) return halt;
        }
        if (device_.nowPs() >= limitPs_) return makeHalt(HaltReason::TimeLimit);
        if (instructions_ >= instructionLimit) return makeHalt(HaltReason::InstructionLimit);
        if (limits.until && limits.until()) return makeHalt(HaltReason::Condition);

        if (asleep_) return sleepStep();
        if (std::optional<Pending> best = bestPending()) {
            if (best->priority < executionPriority(true)) {
                setPrimaskWatch(false);
                if (auto failed = exceptionEntry(best->number, read(UC_ARM_REG_PC))) return takeHardFault(*failed);
                return std::nullopt;
            }
            setPrimaskWatch(best->priority < executionPriority(false));
        } else {
            setPrimaskWatch(false);
        }

        const uc_err err = runSlice(instructionLimit);
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
        std::optional<Halt> halt = afterSlice(err);
        if (!halt && options_.pacing == Pacing::RealTime && !needsAttention()) pacer_.waitUntil(device_.nowPs());
        return halt;
    }

    uc_err runSlice(std::uint64_t instructionLimit) {
        flushCycles();
        sliceEndPs_ = std::min(limitPs_, device_.nowPs() + options_.slicePs);
        stopCycle_ = cycles_ + std::max<std::uint64_t>(1, cyclesUntil(sliceTarget()));
        stopInstruction_ = instructionLimit;
        sliceStop_ = SliceStop::None;
        accessFault_.reset();
        unmapped_.reset();
        interrupt_.reset();
        watchHit_.reset();
        lastInsn_ = kNoInstruction;
        const std::uint32_t pc = read(UC_ARM_REG_PC);
        skipBreakpointAt_ = pc == resumeOverBreakpoint_ ? pc : kNoInstruction;
        resumeOverBreakpoint_ = kNoInstruction;
        const std::uint32_t thumb = (read(UC_ARM_REG_XPSR) & kXpsrThumb) ? 1U : 0U;
        const uc_err err = uc_emu_start(uc_.get(), pc | thumb, kNever, 0, 0);
        stopCycle_ = kNever;
        flushCycles();
        return err;
    }

    std::optional<Halt> afterSlice(uc_err err) {
        const std::uint32_t pc = read(UC_ARM_REG_PC);
        switch (err) {
            case UC_ERR_OK: break;
            case UC_ERR_READ_PROT:
            case UC_ERR_WRITE_PROT:
            case UC_ERR_READ_UNMAPPED:
            case UC_ERR_WRITE_UNMAPPED:
                abandonInstruction();
                if (sliceStop_ == SliceStop::Reset) return std::nullopt;
                if (accessFault_) return raiseFault(std::move(*accessFault_));
                return raiseFault(unmappedFault(pc));
            case UC_ERR_FETCH_PROT:
            case UC_ERR_FETCH_UNMAPPED: return fetchFault(pc);
            case UC_ERR_INSN_INVALID: return invalidInstruction(pc);
            default:
                throw std::runtime_error("unicorn stopped at " + hex(pc) + ": " + uc_strerror(err));
        }
        if (interrupt_) return onException(*interrupt_, pc);
        switch (sliceStop_) {
            case SliceStop::Breakpoint:
                resumeOverBreakpoint_ = pc;
                return makeHalt(HaltReason::AddressBreakpoint);
            case SliceStop::Watchpoint: {
                Halt halt = makeHalt(HaltReason::Watchpoint);
                halt.watch = watchHit_;
                return halt;
            }
            case SliceStop::Spin: return waitForEvent();
            case SliceStop::Idle: return makeHalt(HaltReason::Idle);  // polling with nothing to wait for
            case SliceStop::None: break;
            default: return std::nullopt;  // the next step looks at what is due
        }
        // Unicorn returned by itself: WFI, or one of the hints that yield.
        const std::uint16_t previous = halfwordAt(pc - 2).value_or(0);
        if (previous == 0xBF30U) {
            asleep_ = device_.sleep() != PowerMode::Run;
            return std::nullopt;
        }
        if (previous == 0xBF20U || previous == 0xBF10U) return std::nullopt;  // WFE, YIELD: no events to wait for
        throw std::runtime_error("unicorn stopped at " + hex(pc) + " for no known reason");
    }

    std::optional<Halt> onException(std::uint32_t number, std::uint32_t pc) {
        switch (number) {
            case 7: {  // BKPT: halt on it; going on executes it again
                abandonInstruction();
                Halt halt = makeHalt(HaltReason::Breakpoint);
                halt.breakpoint = static_cast<std::uint8_t>(halfwordAt(pc).value_or(0) & 0xFFU);
                return halt;
            }
            case 2: return supervisorCall(pc);
            case 8: return fetchFault(pc);  // EXC_RETURN branch seen by an M-class core
            case 4:
                abandonInstruction();
                return raiseFault(makeFault(FaultKind::Unaligned, pc, std::nullopt, "unaligned access"));
            case 3: return fetchFault(pc);
            case 1: return invalidInstruction(pc);
            default:
                abandonInstruction();
                return raiseFault(makeFault(FaultKind::UndefinedInstruction, pc, std::nullopt,
                                            "exception " + std::to_string(number) + " raised by the instruction"));
        }
    }

    void abandonInstruction() {
        if (lastInsn_ != kNoInstruction && instructions_ > 0) --instructions_;
        lastInsn_ = kNoInstruction;
        pendingBranchExtra_ = 0;
    }

    Fault unmappedFault(std::uint32_t pc) const {
        const std::uint32_t address = unmapped_ ? unmapped_->address : 0;
        const bool write = unmapped_ && unmapped_->type == UC_MEM_WRITE_UNMAPPED;
        const int bits = unmapped_ ? unmapped_->size * 8 : 32;
        return makeFault(FaultKind::Unmapped, pc, address,
                         "bus fault: " + std::to_string(bits) + "-bit " + (write ? "write" : "read") + " at " +
                             hex(address) + ": nothing is mapped there");
    }

    std::optional<Halt> fetchFault(std::uint32_t pc) {
        const bool excReturn = pc >= 0xF0000000U;
        if (excReturn && !active_.empty()) return exceptionReturn(pc | ((read(UC_ARM_REG_XPSR) & kXpsrThumb) ? 1U : 0U));
        const bool peripheral = kPeripherals.contains(pc) || kPrivatePeripherals.contains(pc);
        std::string what = "instruction fetch at " + hex(pc) + ": " +
                           (peripheral ? std::string("peripherals are execute-never") : "nothing executable is there");
        if (excReturn) what += " (an EXC_RETURN value in Thread mode)";
        return raiseFault(makeFault(FaultKind::Fetch, pc, pc, std::move(what)));
    }

    std::optional<Halt> invalidInstruction(std::uint32_t pc) {
        if (lastInsn_ == pc) abandonInstruction();
        if ((read(UC_ARM_REG_XPSR) & kXpsrThumb) == 0)
            return raiseFault(makeFault(FaultKind::InvalidState, pc, std::nullopt,
                                        "execution with the Thumb bit clear"));
        char what[64];
        std::snprintf(what, sizeof what, "undefined instruction %04X", halfwordAt(pc).value_or(0));
        return raiseFault(makeFault(FaultKind::UndefinedInstruction, pc, std::nullopt, what));
    }

    // ---- Sleep.

    std::optional<Halt> sleepStep() {
        const PowerMode mode = device_.powerMode();
        if (mode == PowerMode::Run) {
            asleep_ = false;
            return std::nullopt;
        }
        // An interrupt that could preempt wakes the core, PRIMASK or not;
        // with PRIMASK set the core goes on after the WFI without taking it.
        if (mode != PowerMode::Vlls3) {
            const std::optional<Pending> best = bestPending();
            if (best && best->priority < executionPriority(false)) {
                device_.setPowerMode(PowerMode::Run);
                asleep_ = false;
                return std::nullopt;
            }
        }
        return waitForEvent();
    }

    // ---- Exceptions.

    bool anythingPending() const {
        return device_.nvic().anyEnabledPending() || device_.scb().sysTickPending() || device_.scb().pendSvPending();
    }

    bool isActive(unsigned number) const { return std::find(active_.begin(), active_.end(), number) != active_.end(); }

    int priorityOf(unsigned number) const {
        const auto byte = [&](std::uint32_t address, unsigned shift) {
            return static_cast<int>((device_.peek(address, 4).value_or(0) >> shift) & 0xC0U);
        };
        switch (number) {
            case kNmi: return -2;
            case kHardFault: return -1;
            case kSvCall: return byte(0xE000ED1CU, 24);
            case kPendSv: return byte(0xE000ED20U, 16);
            case kSysTick: return byte(0xE000ED20U, 24);
            default:
                return number >= kFirstIrq ? static_cast<int>(device_.nvic().priority(number - kFirstIrq) & 0xC0U)
                                           : kThreadPriority;
        }
    }

    int executionPriority(bool withPrimask) const {
        int priority = kThreadPriority;
        for (unsigned n : active_) priority = std::min(priority, priorityOf(n));
        if (withPrimask && (read(UC_ARM_REG_PRIMASK) & 1U)) priority = std::min(priority, 0);
        return priority;
    }

    std::optional<Pending> bestPending() const {
        if (!anythingPending()) return std::nullopt;
        std::optional<Pending> best;
        const auto consider = [&](unsigned number) {
            const int p = priorityOf(number);
            if (!best || p < best->priority) best = Pending{number, p};
        };
        if (device_.scb().pendSvPending() && !isActive(kPendSv)) consider(kPendSv);
        if (device_.scb().sysTickPending() && !isActive(kSysTick)) consider(kSysTick);
        if (const auto line = device_.nvic().nextPending()) consider(kFirstIrq + *line);
        return best;
    }

    void setPrimaskWatch(bool on) {
        watchPrimask_ = on;
        updateSlowChecks();
    }

    std::optional<std::uint32_t> memoryWord(std::uint32_t address) const {
        if (!kFlash.contains(address, 4) && !kRam.contains(address, 4)) return std::nullopt;
        std::array<std::uint8_t, 4> b{};
        if (!readMemory(address, b)) return std::nullopt;
        return word(b.data());
    }

    // Stacks the frame, enters the handler. On failure nothing has changed
    // and the fault to escalate is returned.
    std::optional<Fault> exceptionEntry(unsigned number, std::uint32_t returnAddress) {
        const std::uint32_t vectorAddress = device_.scb().vectorTable() + 4U * number;
        const std::optional<std::uint32_t> vector = memoryWord(vectorAddress);
        if (!vector)
            return makeFault(FaultKind::VectorFetch, returnAddress, vectorAddress,
                             "the vector of " + exceptionName(number) + " at " + hex(vectorAddress) + " cannot be read");
        if ((*vector & 1U) == 0)
            return makeFault(FaultKind::VectorFetch, returnAddress, vectorAddress,
                             "the vector of " + exceptionName(number) + " (" + hex(*vector) + ") has the Thumb bit clear");

        const bool handlerMode = !active_.empty();
        const std::uint32_t control = read(UC_ARM_REG_CONTROL);
        const bool processStack = !handlerMode && (control & kControlSpsel);
        const std::uint32_t sp = read(UC_ARM_REG_SP);
        const std::uint32_t frame = (sp - 0x20U) & ~4U;  // 8-byte aligned
        if (!kRam.contains(frame, 0x20))
            return makeFault(FaultKind::Stacking, returnAddress, frame,
                             "the frame of " + exceptionName(number) + " at " + hex(frame) + " (sp " + hex(sp) +
                                 ") is outside RAM");
        const std::uint32_t xpsr = read(UC_ARM_REG_XPSR);
        const std::uint32_t words[8] = {read(UC_ARM_REG_R0),  read(UC_ARM_REG_R1), read(UC_ARM_REG_R2),
                                        read(UC_ARM_REG_R3),  read(UC_ARM_REG_R12), read(UC_ARM_REG_LR),
                                        returnAddress & ~1U, (xpsr & ~kXpsrAlign) | ((sp & 4U) ? kXpsrAlign : 0U)};
        std::uint8_t bytes[32];
        for (int i = 0; i < 8; ++i)
            for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
        check(uc_mem_write(uc_.get(), frame, bytes, sizeof bytes), "stack an exception frame");

        // CONTROL and the stack pointers before IPSR: the core takes a
        // non-zero IPSR as handler mode and then ignores SPSEL.
        if (processStack) {
            write(UC_ARM_REG_PSP, frame);
            write(UC_ARM_REG_CONTROL, control & ~kControlSpsel);
        } else {
            write(UC_ARM_REG_SP, frame);
        }
        write(UC_ARM_REG_LR, handlerMode ? 0xFFFFFFF1U : processStack ? 0xFFFFFFFDU : 0xFFFFFFF9U);
        write(UC_ARM_REG_IPSR, number);
        setPc(*vector);

        active_.push_back(number);
        if (number >= kFirstIrq) device_.nvic().acknowledge(number - kFirstIrq);
        if (number == kSysTick) device_.scb().setSysTickPending(false);
        if (number == kPendSv) device_.scb().setPendSvPending(false);
        cycles_ += kEntryCycles;
        return std::nullopt;
    }

    std::optional<Halt> exceptionReturn(std::uint32_t excReturn) {
        const unsigned kind = excReturn & 0xFU;
        const bool wellFormed = (excReturn & 0xFFFFFFF0U) == 0xFFFFFFF0U && (kind == 1 || kind == 9 || kind == 13);
        const bool toThread = kind != 1;
        const bool fits = toThread ? active_.size() == 1 : active_.size() > 1;
        if (!wellFormed || !fits) {
            std::string why = !wellFormed ? "not a valid EXC_RETURN value"
                              : toThread  ? "returns to Thread mode with nested exceptions active"
                                          : "returns to Handler mode from the only active exception";
            return raiseFault(makeFault(FaultKind::InvalidExceptionReturn, excReturn & ~1U, excReturn,
                                        "exception return with " + hex(excReturn) + " from " +
                                            exceptionName(active_.back()) + ": " + why));
        }
        const bool processStack = kind == 13;
        const std::uint32_t frame = read(processStack ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
        if (!kRam.contains(frame, 0x20))
            return raiseFault(makeFault(FaultKind::Stacking, excReturn & ~1U, frame,
                                        "the frame to return from " + exceptionName(active_.back()) + " at " +
                                            hex(frame) + " is outside RAM"));
        std::uint32_t words[8];
        for (int i = 0; i < 8; ++i) words[i] = *memoryWord(frame + 4U * static_cast<std::uint32_t>(i));

        const unsigned returning = active_.back();
        active_.pop_back();
        if (returning >= kFirstIrq) device_.nvic().complete(returning - kFirstIrq);
        const std::uint32_t ipsr = active_.empty() ? 0U : active_.back();
        const std::uint32_t stackedXpsr = words[7];
        const std::uint32_t sp = frame + 0x20U + ((stackedXpsr & kXpsrAlign) ? 4U : 0U);

        write(UC_ARM_REG_IPSR, ipsr);
        if (toThread) {
            const std::uint32_t control = read(UC_ARM_REG_CONTROL);
            write(UC_ARM_REG_CONTROL, (control & ~kControlSpsel) | (processStack ? kControlSpsel : 0U));
        }
        write(processStack ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, sp);
        const int restored[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
        for (int i = 0; i < 6; ++i) write(restored[i], words[i]);
        setPc(words[6]);
        // Flags and the Thumb bit from the frame; a clear Thumb bit faults on the next instruction.
        write(UC_ARM_REG_XPSR, (stackedXpsr & 0xF1000000U) | ipsr);
        cycles_ += kReturnCycles;
        return std::nullopt;
    }

    std::optional<Halt> supervisorCall(std::uint32_t pc) {
        if (priorityOf(kSvCall) < executionPriority(true)) {
            if (auto failed = exceptionEntry(kSvCall, pc)) return takeHardFault(*failed);
            return std::nullopt;
        }
        return raiseFault(makeFault(FaultKind::SvcEscalation, pc - 2, std::nullopt,
                                    "SVC where the execution priority does not allow SVCall"));
    }

    Fault makeFault(FaultKind kind, std::uint32_t pc, std::optional<std::uint32_t> address, std::string what) const {
        if (pc == kNoInstruction) pc = read(UC_ARM_REG_PC);
        what += " at pc " + describeAddress(pc);
        return Fault{kind, pc, address, std::nullopt, std::move(what)};
    }

    std::optional<Halt> raiseFault(Fault fault) {
        setPc(fault.pc);
        if (options_.haltOnFault) {
            Halt halt = makeHalt(HaltReason::Fault);
            halt.fault = fault;
            caughtFault_ = std::move(fault);
            return halt;
        }
        return takeHardFault(fault);
    }

    std::optional<Halt> takeHardFault(const Fault& fault) {
        owner_.faulted.emit(fault);
        if (executionPriority(false) < 0) return lockup(fault);
        if (auto failed = exceptionEntry(kHardFault, fault.pc)) return lockup(*failed);
        return std::nullopt;
    }

    std::optional<Halt> lockup(const Fault& fault) {
        lockedUp_ = true;
        lockupFault_ = fault;
        return lockupHalt();
    }

    Halt lockupHalt() {
        Halt halt = makeHalt(HaltReason::Lockup);
        halt.fault = lockupFault_;
        return halt;
    }

    // ---- Reset.

    void onDeviceReset(ResetKind kind) {
        resetPending_ = kind;
        stopBeforeNext(SliceStop::Reset);
    }

    void applyPendingReset() {
        if (!resetPending_) return;
        const ResetKind kind = *resetPending_;
        resetPending_.reset();
        // The core restarts from the vector table at address 0; RAM keeps its contents.
        const std::uint32_t sp = memoryWord(kFlash.base).value_or(0);
        const std::uint32_t entry = memoryWord(kFlash.base + 4).value_or(0);
        write(UC_ARM_REG_IPSR, 0);
        write(UC_ARM_REG_CONTROL, 0);
        write(UC_ARM_REG_PRIMASK, 0);
        write(UC_ARM_REG_PSP, 0);
        write(UC_ARM_REG_MSP, alignedStackPointer(sp));
        for (int r : {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4, UC_ARM_REG_R5,
                      UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                      UC_ARM_REG_R12})
            write(r, 0);
        write(UC_ARM_REG_LR, 0xFFFFFFFFU);
        setPc(entry);
        write(UC_ARM_REG_XPSR, (entry & 1U) ? kXpsrThumb : 0U);
        active_.clear();
        asleep_ = false;
        lockedUp_ = false;
        lockupFault_.reset();
        caughtFault_.reset();
        resumeOverBreakpoint_ = kNoInstruction;
        setPrimaskWatch(false);
        owner_.resetDone.emit(kind);
    }

    // ---- Halts and the PC.

    void setPc(std::uint32_t address) {
        write(UC_ARM_REG_PC, address | 1U);  // M-profile runs Thumb only; the T bit lives in xPSR
        lastInsn_ = kNoInstruction;
        pendingBranchExtra_ = 0;
        quietReads_ = 0;
    }

    Halt makeHalt(HaltReason reason) const {
        Halt halt;
        halt.reason = reason;
        halt.timePs = device_.nowPs();
        halt.registers = registers();
        return halt;
    }

    EmuCore& owner_;
    model::Device& device_;
    Options options_;
    std::unique_ptr<Memory> memory_;
    std::vector<std::uint8_t> flashTiming_;  // per flash halfword: cycles | branchExtra << 4
    std::unique_ptr<uc_engine, UcCloser> uc_;  // after the memory it maps
    std::optional<ElfImage> image_;
    std::vector<uc_hook> stackPointerHooks_;  // after each MSR MSP or MSR PSP of the image
    SteadyWallClock ownClock_;
    Pacer pacer_;
    std::shared_ptr<Impl*> alive_;
    IdleHook idleHook_;
    bool running_ = false;
    std::exception_ptr error_;

    // Accounting, in the code hook.
    std::uint64_t instructions_ = 0;
    std::uint64_t cycles_ = 0;
    std::uint64_t flushedCycles_ = 0;  // charged to the device
    std::uint64_t stopCycle_ = kNever;
    std::uint64_t stopInstruction_ = kNever;
    std::uint32_t lastInsn_ = kNoInstruction;
    std::uint32_t nextSequential_ = 0;
    std::uint8_t pendingBranchExtra_ = 0;
    bool slowChecks_ = false;
    bool watchPrimask_ = false;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> postPending_{false};
    std::mutex postMutex_;
    std::vector<std::function<void()>> posted_;
    std::set<std::uint32_t> breakpoints_;
    std::map<std::uint32_t, std::function<void()>> codeHooks_;
    std::uint32_t hookLow_ = 1;
    std::uint32_t hookHigh_ = 0;
    struct Watch {
        std::uint32_t address;
        std::uint32_t length;
        WatchKind kind;
        uc_hook hook;
    };
    std::vector<Watch> watches_;
    std::optional<WatchHit> watchHit_;
    std::uint32_t skipBreakpointAt_ = kNoInstruction;
    std::uint32_t resumeOverBreakpoint_ = kNoInstruction;
    std::uint64_t limitPs_ = kNever;
    std::uint64_t sliceEndPs_ = kNever;

    // What ended the slice.
    SliceStop sliceStop_ = SliceStop::None;
    std::optional<Fault> accessFault_;
    std::optional<Unmapped> unmapped_;
    std::optional<std::uint32_t> interrupt_;
    std::uint32_t readValue_ = 0;

    // Polling.
    std::uint32_t pollAddress_ = 0;
    std::uint32_t pollPc_ = kNoInstruction;
    std::uint64_t pollVersion_ = 0;
    std::uint32_t pollValue_ = 0;
    std::uint64_t pollStamp_ = 0;
    std::uint32_t quietReads_ = 0;

    // The exception model.
    std::vector<unsigned> active_;  // innermost last
    bool asleep_ = false;
    bool lockedUp_ = false;
    std::optional<Fault> lockupFault_;
    std::optional<Fault> caughtFault_;
    std::optional<ResetKind> resetPending_;
};

// ---------------------------------------------------------------------------

EmuCore::EmuCore(model::Device& device, Options options)
    : impl_(std::make_unique<Impl>(*this, device, options)) {}

EmuCore::~EmuCore() = default;

void EmuCore::load(const ElfImage& image) { impl_->load(image); }
const ElfImage* EmuCore::image() const { return impl_->image(); }
void EmuCore::reset() { impl_->reset(); }
Halt EmuCore::run(const RunLimits& limits) { return impl_->run(limits); }
Halt EmuCore::runUntil(std::uint64_t timePs) {
    RunLimits limits;
    limits.untilPs = timePs;
    return impl_->run(limits);
}
Halt EmuCore::step() {
    RunLimits limits;
    limits.instructions = 1;
    return impl_->run(limits);
}
void EmuCore::requestStop() { impl_->requestStop(); }
void EmuCore::post(std::function<void()> action) { impl_->post(std::move(action)); }
Registers EmuCore::registers() const { return impl_->registers(); }
std::uint32_t EmuCore::reg(Reg reg) const { return impl_->reg(reg); }
void EmuCore::setReg(Reg reg, std::uint32_t value) { impl_->setReg(reg, value); }
bool EmuCore::readMemory(std::uint32_t address, std::span<std::uint8_t> out) const {
    return impl_->readMemory(address, out);
}
std::optional<std::uint32_t> EmuCore::readWord(std::uint32_t address) const {
    std::array<std::uint8_t, 4> b{};
    if (!impl_->readMemory(address, b)) return std::nullopt;
    return word(b.data());
}
bool EmuCore::writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    return impl_->writeMemory(address, bytes);
}
void EmuCore::addBreakpoint(std::uint32_t address) { impl_->addBreakpoint(address); }
void EmuCore::removeBreakpoint(std::uint32_t address) { impl_->removeBreakpoint(address); }
void EmuCore::addCodeHook(std::uint32_t address, std::function<void()> hook) {
    impl_->addCodeHook(address, std::move(hook));
}
void EmuCore::removeCodeHook(std::uint32_t address) { impl_->removeCodeHook(address); }
bool EmuCore::addWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
    return impl_->addWatchpoint(address, length, kind);
}
void EmuCore::removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
    impl_->removeWatchpoint(address, length, kind);
}
void EmuCore::onIdle(IdleHook hook) { impl_->onIdle(std::move(hook)); }
std::uint64_t EmuCore::instructions() const { return impl_->instructions(); }
std::uint64_t EmuCore::cycles() const { return impl_->cycles(); }
bool EmuCore::asleep() const { return impl_->asleep(); }
bool EmuCore::lockedUp() const { return impl_->lockedUp(); }
std::string EmuCore::describeAddress(std::uint32_t address) const { return impl_->describeAddress(address); }
model::Device& EmuCore::device() { return impl_->device(); }

}  // namespace tdr71x::emu
