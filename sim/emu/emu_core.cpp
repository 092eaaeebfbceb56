#include "emu_core.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "code_map.h"
#include "cycle_observer.h"
#include "core/exception_model.h"
#include "core/wait_detector.h"
#include "memory_map.h"
#include "unicorn_engine.h"

// Two Unicorn engines run the image over the same flash and RAM; the
// registers move from one to the other when the core changes engine.
//
// - The block engine has a hook before each translated block. The hook
//   charges the whole block's cycles (the code map has them per instruction)
//   and settles the previous block's branch: taken (the block starts
//   elsewhere than where the previous one falls through), it costs the
//   refill. A block that a stop falls inside (the next event, the end of the
//   slice, the instruction limit) is not run there but handed to the step
//   engine, which stops at the exact boundary.
// - A peripheral access in a block is charged at its own instruction: the
//   block's memory instructions are tried in order, from the last one that
//   made an access, for the one whose address, worked out from the registers
//   at the access, is the address accessed (see CodeMap::classify for why
//   that is sound, and the blocks where a code hook gives the exact PC).
// - An access after which the core must stop at once (an interrupt became
//   due, a reset, a wait to check) is made, then refused to Unicorn, which
//   abandons the instruction; the core finishes it itself (the register a
//   load writes, the rest of an LDM or STM) and stops right after it.
// - The step engine has a hook before every instruction: the reference
//   engine, single steps, watchpoints, the stretch around an event, and the
//   check that a wait changes nothing.

namespace tdr71x::emu {

namespace {

using model::PowerMode;
using model::ResetKind;

constexpr std::uint32_t kNoInstruction = 0xFFFFFFFFU;  // odd: never an instruction address
constexpr std::uint32_t kLoopSpan = 8;                  // the longest no-effect loop taken for idle, in bytes
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);
constexpr unsigned kVerifyAttempts = 2;      // passes that may differ before a candidate wait is given up
constexpr std::uint64_t kLongestPass = 4096;  // instructions; a longer loop is not checked
// Options::idleInRealTime: a firmware whose skipped stretches have come with
// at most kBetweenStretches instructions between them (the rest of the pass
// a stop came in, the passes that find the wait again and the one that checks
// it) for kIdleAfterPs of virtual time is idle (the oscillator wait of a
// start-up, its thousand SysTick wraps in one second, is not).
constexpr std::uint64_t kBetweenStretches = 4 * kLongestPass;
constexpr std::uint64_t kIdleAfterPs = 2 * model::kPsPerSecond;
constexpr std::size_t kLongestPassAccesses = 256;
// Stops inside a block the block engine makes with a code hook of their own
// (two translations each) before the step engine takes them over.
constexpr unsigned kStopHooksBeforeStepping = 32;
constexpr std::size_t kLongestPollPath = 16;  // blocks in a pass of a loop that only polls
enum class StopHookState { Ready, Retry, Unavailable };
constexpr std::uint32_t kStepsAfterSkip = 64;     // stepped at the start of the slice after a skipped wait
using core::kXpsrThumb;

std::string hex(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

struct Memory {
    alignas(4096) std::array<std::uint8_t, kFlash.size> flash;
    alignas(4096) std::array<std::uint8_t, kRam.size> ram;
};

std::uint32_t word(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

bool peripheral(std::uint32_t address) { return kPeripherals.contains(address) || kPrivatePeripherals.contains(address); }

enum class SliceStop : std::uint8_t {
    None,
    Budget,        // the slice's end (an event, the grid, a limit)
    Request,
    Posted,
    Breakpoint,
    Watchpoint,
    PendingCheck,  // an exception may be due
    Reset,
    Idle,
    // Within a slice: the core changes engine and goes on.
    Handover,      // to the step engine
    Handback,      // to the block engine
    Retry,         // the block engine again: a block now has its exact-PC hook
    Hint,          // a SEV, YIELD or WFE the core carried out: on after it
    // The slice ends: a WFE waits for an event.
    WaitForEvent,
};

bool withinSlice(SliceStop stop) {
    return stop == SliceStop::Handover || stop == SliceStop::Handback || stop == SliceStop::Retry ||
           stop == SliceStop::Hint;
}

struct Unmapped {
    uc_mem_type type;
    std::uint32_t address;
    int size;
};

// The registers an address needs, read from the engine once each.
class RegisterCache {
public:
    explicit RegisterCache(const UnicornEngine& engine) : engine_(engine) {}
    std::uint32_t operator()(unsigned reg) {
        if (!(have_ >> reg & 1U)) {
            values_[reg] = engine_.reg(static_cast<Reg>(reg));
            have_ |= 1U << reg;
        }
        return values_[reg];
    }

private:
    const UnicornEngine& engine_;
    std::array<std::uint32_t, 16> values_{};
    std::uint32_t have_ = 0;
};

std::uint32_t extendLoaded(const MemoryAccess& m, std::uint32_t value) {
    switch (m.size) {
        case 1: return m.signExtend ? static_cast<std::uint32_t>(static_cast<std::int8_t>(value)) : value & 0xFFU;
        case 2: return m.signExtend ? static_cast<std::uint32_t>(static_cast<std::int16_t>(value)) : value & 0xFFFFU;
        default: return value;
    }
}

std::uint32_t widthMask(unsigned size) { return size >= 4 ? 0xFFFFFFFFU : (1U << (8 * size)) - 1U; }

}  // namespace

std::string_view toString(Engine engine) {
    switch (engine) {
        case Engine::Fast: return "fast";
        case Engine::Reference: return "reference";
    }
    return "?";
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
        : owner_(owner), device_(device), options_(options), memory_(new Memory),
          code_([this](std::uint32_t address) { return halfwordAt(address); }),
          pacer_(options_.wallClock ? *options_.wallClock : ownClock_, options_.speed) {
        memory_->flash.fill(0xFF);
        memory_->ram.fill(0);
        if (options_.engine == Engine::Fast) {
            UnicornEngine::Hooks blocks = hooks();
            blocks.block = &Impl::blockHook;
            block_ = std::make_unique<UnicornEngine>(memory_->flash.data(), memory_->ram.data(), blocks);
            engine_ = block_.get();
        } else {
            engine_ = &stepEngine();
        }
        alive_ = std::make_shared<Impl*>(this);
        device_.resetDone.connect([alive = alive_](ResetKind kind) {
            if (*alive) (*alive)->onDeviceReset(kind);
        });
        device_.powerModeChanged.connect([alive = alive_](PowerMode mode) {
            if (*alive) (*alive)->owner_.powerChanged.emit(mode);
        });
        for (model::Signal<>* pended : {&device_.nvic().pended, &device_.scb().pended})
            pended->connect([alive = alive_] {
                if (*alive) (*alive)->exceptions_.pended();
            });
        device_.setAccessPc([this]() -> std::optional<std::uint32_t> {
            if (accessPc_ == kNoInstruction) return std::nullopt;
            return accessPc_;
        });
    }

    ~Impl() {
        *alive_ = nullptr;
        device_.setAccessPc({});
    }

    // ---- Image and reset.

    void load(const FirmwareImage& image) {
        memory_->flash.fill(0xFF);
        std::uint32_t first = kFlash.size, end = 0;
        for (const Segment& s : image.segments()) {
            const bool flash = kFlash.contains(s.address);
            std::uint8_t* to = flash ? &memory_->flash[s.address - kFlash.base] : &memory_->ram[s.address - kRam.base];
            std::copy(s.bytes.begin(), s.bytes.end(), to);
            if (flash && !s.bytes.empty()) {
                first = std::min(first, s.address);
                end = std::max(end, s.address + static_cast<std::uint32_t>(s.bytes.size()));
            }
        }
        for (UnicornEngine* e : engines()) {
            if (e == block_.get()) {
                for (const auto& [from, range] : exactPcHooks_) e->removeCodeHook(range.hook, from, range.last);
                for (const auto& [at, hook] : hintHooks_) e->removeCodeHook(hook, at, at);
            }
            e->forget(kFlash.base, kFlash.size);
            e->forget(kRam.base, kRam.size);
        }
        exactPcHooks_.clear();
        hintHooks_.clear();
        lastBlock_ = nullptr;
        code_.load(first < end ? first : 0, first < end ? end : 0);
        if (block_) {
            for (const auto& [from, to] : code_.exactPcRanges())
                exactPcHooks_.emplace(from, ExactPcHook{to, block_->addCodeHook(from, to)});
            for (const std::uint32_t at : code_.hints()) hintHooks_.emplace(at, block_->addCodeHook(at, at));
        }
        waits_.forget();
        image_ = image;
    }

    const FirmwareImage* image() const { return image_ ? &*image_ : nullptr; }

    CycleObserver* observer_ = nullptr;

    void reset() {
        device_.reset(ResetKind::PowerOn);  // comes back through onDeviceReset
        applyPendingReset();
    }

    // ---- Running.

    Halt run(const RunLimits& limits) {
        if (running_) throw std::logic_error("EmuCore::run does not nest");
        running_ = true;
        struct Done {
            Impl& impl;
            bool ended = false;
            ~Done() {
                if (!ended) impl.endRun();  // thrown
                impl.running_ = false;
            }
        } done{*this};

        const std::uint64_t instructionLimit =
            limits.instructions > kNever - instructions_ ? kNever : instructions_ + limits.instructions;
        limitPs_ = limits.untilPs;
        untilSet_ = static_cast<bool>(limits.until);
        untilWatchesOnlyTheDevice_ = limits.untilWatchesOnlyTheDevice && untilSet_;
        deviceWritten_ = true;  // the condition is asked at the start
        pollRepeated_ = false;  // a debugger may have changed the core since the last run
        spin_ = {};
        if (options_.pacing == Pacing::RealTime) pacer_.anchor(device_.nowPs());

        for (;;) {
            if (std::optional<Halt> halt = slice(limits, instructionLimit)) {
                endRun();
                done.ended = true;
                flushTo(cycles_);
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

    void requestStop(std::uint64_t run) {
        {
            std::lock_guard lock(stopMutex_);
            if (run <= runsEnded_) return;
            stopRequested_ = true;
        }
        pacer_.wake();
    }

    std::uint64_t runsEnded() const {
        std::lock_guard lock(stopMutex_);
        return runsEnded_;
    }

    // A stop request made for this run, or for no run in particular, ends
    // here with it; one for this run that comes later is dropped.
    void endRun() {
        std::lock_guard lock(stopMutex_);
        ++runsEnded_;
        stopRequested_ = false;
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

    std::uint32_t read(int id) const { return engine_->read(id); }
    void write(int id, std::uint32_t value) { engine_->write(id, value); }
    std::uint32_t reg(Reg r) const { return engine_->reg(r); }

    void setReg(Reg r, std::uint32_t value) {
        spin_ = {};
        if (r == Reg::Pc) {
            setPc(value);
            return;
        }
        engine_->setReg(r, value);
    }

    Registers registers() const { return engine_->registers(); }

    std::optional<std::uint8_t> byteAt(std::uint32_t address) const {
        if (kFlash.contains(address)) return memory_->flash[address - kFlash.base];
        if (kRam.contains(address)) return memory_->ram[address - kRam.base];
        if (!peripheral(address)) return std::nullopt;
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
            for (UnicornEngine* e : engines()) e->forget(address, length);
            code_.changed(address, length);
            lastBlock_ = nullptr;
            spin_ = {};
            waits_.forget();
            return true;
        }
        if (!peripheral(address) || (bytes.size() != 1 && bytes.size() != 4) || (address & (bytes.size() - 1)) != 0)
            return false;
        const std::uint32_t value = bytes.size() == 1 ? bytes[0] : word(bytes.data());
        return device_.write(address, static_cast<unsigned>(bytes.size()), value).ok();
    }

    // ---- Breakpoints, code hooks, watchpoints.

    void addBreakpoint(std::uint32_t address) {
        AddressHook& h = addressHook(address & ~1U);
        h.breakpoint = true;
    }

    void removeBreakpoint(std::uint32_t address) {
        const auto it = addressHooks_.find(address & ~1U);
        if (it == addressHooks_.end()) return;
        it->second.breakpoint = false;
        dropAddressHookIfUnused(it);
    }

    void addCodeHook(std::uint32_t address, std::function<void()> hook) {
        AddressHook& h = addressHook(address & ~1U);
        h.call = std::move(hook);
    }

    void removeCodeHook(std::uint32_t address) {
        const auto it = addressHooks_.find(address & ~1U);
        if (it == addressHooks_.end()) return;
        it->second.call = nullptr;
        dropAddressHookIfUnused(it);
    }

    bool addWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
        if (length == 0 || !kRam.contains(address, length)) return false;
        watches_.push_back(Watch{address, length, kind});
        return true;
    }

    void removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
        const auto it = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& w) {
            return w.address == address && w.length == length && w.kind == kind;
        });
        if (it != watches_.end()) watches_.erase(it);
    }

    void onIdle(IdleHook hook) { idleHook_ = std::move(hook); }
    std::uint64_t instructions() const { return instructions_; }
    std::uint64_t cycles() const { return cycles_; }
    std::uint64_t instructionsSkipped() const { return skippedInstructions_; }
    std::uint32_t accessPc() const { return accessPc_; }
    const Options& options() const { return options_; }
    bool asleep() const { return asleep_; }
    bool lockedUp() const { return exceptions_.lockedUp(); }
    model::Device& device() { return device_; }

    std::string describeAddress(std::uint32_t address) const {
        return image_ ? image_->describe(address) : hex(address);
    }

private:
    // ---- Engines and their hooks.

    UnicornEngine::Hooks hooks() {
        return UnicornEngine::Hooks{this, nullptr, nullptr, &Impl::codeHook, &Impl::interruptHook,
                                    &Impl::protectedHook, &Impl::unmappedHook, &Impl::mmioRead, &Impl::mmioWrite};
    }

    // The step engine starts the first time something needs it.
    UnicornEngine& stepEngine() {
        if (!step_) {
            UnicornEngine::Hooks stepping = hooks();
            stepping.everyInstruction = &Impl::stepHook;
            step_ = std::make_unique<UnicornEngine>(memory_->flash.data(), memory_->ram.data(), stepping);
        }
        return *step_;
    }

    std::vector<UnicornEngine*> engines() {
        std::vector<UnicornEngine*> all;
        if (step_) all.push_back(step_.get());
        if (block_) all.push_back(block_.get());
        return all;
    }

    bool inBlockEngine() const { return engine_ == block_.get(); }

    void activate(UnicornEngine& next) {
        if (&next == engine_) return;
        next.copyStateFrom(*engine_);
        // The other engine may have translated code in RAM that has changed since.
        if (ramCodeSeen_) next.forget(kRam.base, kRam.size);
        engine_ = &next;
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
            engine_->stop();
            return fallback;
        }
    }

    static void blockHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
        auto* impl = static_cast<Impl*>(self);
        impl->guarded([&] { return impl->onBlock(static_cast<std::uint32_t>(address), size), 0; }, 0);
    }

    static void stepHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
        auto* impl = static_cast<Impl*>(self);
        impl->guarded([&] { return impl->onStep(static_cast<std::uint32_t>(address), size), 0; }, 0);
    }

    static void codeHook(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
        auto* impl = static_cast<Impl*>(self);
        impl->guarded([&] { return impl->onBlockCodeHook(static_cast<std::uint32_t>(address)), 0; }, 0);
    }

    static void interruptHook(uc_engine*, std::uint32_t number, void* self) {
        auto* impl = static_cast<Impl*>(self);
        impl->interrupt_ = number;
        impl->stopCycle_ = 0;
        impl->engine_->stop();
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
        auto* impl = static_cast<Impl*>(self);
        return impl->guarded(
            [&] {
                impl->onUnmapped(type, static_cast<std::uint32_t>(address), size);
                return false;
            },
            false);
    }

    static std::uint64_t mmioRead(uc_engine*, std::uint64_t, unsigned, void* self) {
        return static_cast<Impl*>(self)->readValue_;
    }

    static void mmioWrite(uc_engine*, std::uint64_t, unsigned, std::uint64_t, void*) {}

    // ---- Time.

    // A taken branch costs its refill when the next instruction starts.
    void settleBranch(std::uint32_t address) {
        if (pendingExtra_ == 0) return;
        if (address != fallthrough_) {
            cycles_ += pendingExtra_;
            if (observer_) observer_->branchTaken(pendingExtra_);
        }
        pendingExtra_ = 0;
    }

    // Brings the model's clock to `cycle` (never back).
    void flushTo(std::uint64_t cycle) {
        if (cycle <= flushedCycles_) return;
        const std::uint64_t n = cycle - flushedCycles_;
        const std::uint64_t from = flushedCycles_;
        flushedCycles_ = cycle;
        if (device_.clocks().core == 0) return;
        if (observer_) observer_->deviceAdvancing(from, n);
        device_.runCycles(n);
    }

    // Cycles from flushedCycles_ to the first one at or after `targetPs`,
    // whatever the point it is worked out from.
    std::uint64_t cyclesUntil(std::uint64_t targetPs) const {
        if (targetPs == kNever) return kNever / 2;
        const std::uint32_t hz = device_.clocks().core;
        if (hz == 0) return kNever / 2;
        return std::min(device_.clock().cyclesUntil(targetPs, hz), kNever / 2);
    }

    // The grid of checks between events: for the run's condition (one that
    // watches only the device needs it after the core wrote, see RunLimits)
    // and for real-time pacing.
    bool gridNeeded() const {
        if (options_.pacing == Pacing::RealTime) return true;
        if (!untilSet_) return false;
        return !untilWatchesOnlyTheDevice_ || deviceWritten_;
    }

    // The next moment the core must look up from the instructions: an event
    // (not a quiet one, see VirtualClock), the run's limit, the next point of
    // the slice grid.
    std::uint64_t sliceTarget(bool grid) const {
        std::uint64_t target = limitPs_;
        if (const auto next = device_.clock().nextLoudEventTime()) target = std::min(target, *next);
        if (grid && options_.slicePs != 0) {
            const std::uint64_t now = device_.nowPs();
            target = std::min(target, (now / options_.slicePs + 1) * options_.slicePs);
        }
        return target;
    }

    // Where the slice stops, from the model's clock at flushedCycles_.
    void computeStop() {
        const std::uint64_t target = sliceTarget(gridNeeded() && !gridElided_);
        stopCycle_ = target == kNever ? kNever : flushedCycles_ + cyclesUntil(target);
    }

    // The first cycle a skipped wait must not reach: its stop, or any event
    // before it, quiet ones too (the wait may be for one).
    std::uint64_t skipDeadline() const {
        const std::optional<std::uint64_t> next = device_.clock().nextEventTime();
        return next ? std::min(stopCycle_, flushedCycles_ + cyclesUntil(*next)) : stopCycle_;
    }

    // Lets virtual time run to `targetPs` with no instruction executing
    // (sleep), at the wall clock's pace in real time. A stop request or a
    // posted action is handled first, at the time now.
    void advanceToward(std::uint64_t targetPs) {
        flushTo(cycles_);
        if (needsAttention()) return;
        if (options_.pacing == Pacing::RealTime) targetPs = pacer_.waitUntil(targetPs);
        device_.advanceTo(std::max(targetPs, device_.nowPs()));
    }

    bool needsAttention() const {
        return stopRequested_.load(std::memory_order_relaxed) || postPending_.load(std::memory_order_relaxed);
    }

    // Time for the next thing that can happen, while the core sleeps. With
    // nothing scheduled the idle hook may bring something; if not, a run with
    // a time limit lets the time pass to it, one without cannot go on (false).
    bool waitForSomething() {
        if (const std::optional<std::uint64_t> next = device_.clock().nextEventTime()) {
            advanceToward(std::min(*next, limitPs_));
            return true;
        }
        if (idleHook_ && idleHook_()) return true;
        if (limitPs_ == kNever) return false;
        advanceToward(limitPs_);
        return true;
    }

    // ---- Stops.

    // The slice ends before whatever would run next.
    void stopBeforeNext(SliceStop why) {
        if (sliceStop_ == SliceStop::None) sliceStop_ = why;
        stopCycle_ = 0;
    }

    // The slice ends here, before the block or instruction whose hook this is.
    void stopHere(SliceStop why) {
        stopBeforeNext(why);
        engine_->stop();
    }

    // Checks every hook makes at an instruction boundary; true if the core stops there.
    bool stopAtBoundary() {
        if (!(cycles_ >= stopCycle_ || instructions_ >= stopInstruction_ || needsAttention())) return false;
        SliceStop why = sliceStop_;
        if (stopRequested_.load(std::memory_order_relaxed)) why = SliceStop::Request;
        else if (postPending_.load(std::memory_order_relaxed)) why = SliceStop::Posted;
        else if (why == SliceStop::None) why = SliceStop::Budget;
        sliceStop_ = why;
        stopCycle_ = 0;
        engine_->stop();
        return true;
    }

    // Breakpoints and code hooks before the instruction at `address`; true if the core stops there.
    bool addressHooksStop(std::uint32_t address) {
        if (addressHooks_.empty()) return false;
        const auto it = addressHooks_.find(address);
        if (it == addressHooks_.end()) return false;
        if (address == resumeOver_) {
            resumeOver_ = kNoInstruction;  // the core halted here and goes on: this once, past it
            return false;
        }
        if (it->second.breakpoint) {
            stopHere(SliceStop::Breakpoint);
            return true;
        }
        if (it->second.call) {
            const std::function<void()> call = it->second.call;
            call();
            if (stopRequested_.load(std::memory_order_relaxed)) {
                resumeOverBreakpoint_ = address;  // the hook has run: going on does not run it again
                stopHere(SliceStop::Request);
                return true;
            }
        }
        return false;
    }

    struct AddressHook {
        bool breakpoint = false;
        std::function<void()> call;
        uc_hook blockEngineHook = 0;
    };

    AddressHook& addressHook(std::uint32_t address) {
        auto [it, added] = addressHooks_.try_emplace(address);
        if (added && block_) it->second.blockEngineHook = block_->addCodeHook(address, address);
        return it->second;
    }

    void dropAddressHookIfUnused(std::map<std::uint32_t, AddressHook>::iterator it) {
        if (it->second.breakpoint || it->second.call) return;
        if (block_) block_->removeCodeHook(it->second.blockEngineHook, it->first, it->first);
        addressHooks_.erase(it);
    }

    // ---- The block engine.

    void onBlock(std::uint32_t address, std::uint32_t size) {
        settleBranch(address);
        if (alignStackPointersDue_) alignStackPointers();  // the block before ended with an MSR MSP or PSP
        current_ = nullptr;
        // A stop here leaves the block unexecuted, and the PC where an
        // earlier hook left it: the core puts it right.
        blockAddress_ = address;
        if (stopAtBoundary()) return;
        // A loop runs one block again and again.
        CodeMap::Block& b = lastBlock_ && address == lastBlock_->start && size == lastBlock_->end - address
                                ? *lastBlock_
                                : code_.block(address, size);
        bool fixedPoint = false;  // this pass of a block that polls on itself is the one before again
        if (path_.armed) [[unlikely]] {
            if (followPath(b)) return;
        }
        if (b.special) {
            // Only the pass that ended at this block's start may have read without changing the device.
            const bool repeated = pollRepeated_;
            pollRepeated_ = false;
            if (!kFlash.contains(address)) {  // code in RAM: nothing tells the code map when it changes
                ramCodeSeen_ = true;
                handOver(static_cast<std::uint32_t>(std::max<std::size_t>(1, b.count())));
                return;
            }
            if (b.needsExactPc && !b.exactPcHooked && hookExactPc(b)) {
                stopHere(SliceStop::Retry);
                return;
            }
            if (b.hasHint && !b.hintsHooked && hookHints(b)) {
                stopHere(SliceStop::Retry);
                return;
            }
            if (b.loopsOnItself && previousBlock_ == address) {
                // Nothing in it can change anything: whole turns until the next stop.
                if (skipPasses(b.cycles + b.branchExtra, b.count(), {})) return;
            }
            if (b.pollsOnItself && repeated && pollRepeat_.block == &b && pollRepeat_.end == b.end &&
                previousBlock_ == address) {
                switch (skipSamePasses(pollRepeat_.version, b.cycles + b.branchExtra, b.count(),
                                       device_.skippedPollsWatched() ? std::vector{pollRepeat_.access}
                                                                     : std::vector<model::PolledAccess>{})) {
                    case PollSkip::Stopped: return;
                    case PollSkip::FixedPoint: fixedPoint = true; break;
                    case PollSkip::NotSame: break;
                }
            }
            if (b.spinsOnItself && !b.loopsOnItself && previousBlock_ == address && spin_.block == &b && spin_.end == b.end &&
                spin_.accesses == peripheralAccesses_ && !hooksIn(b)) {
                // The pass that ended here read flash and RAM only, which only
                // the core writes: every later pass reads the same and ends
                // in the same state, until an exception comes.
                if (skipPasses(b.cycles + b.branchExtra, b.count(), {})) return;
            }
            if (b.spinsOnItself) spin_ = Spin{&b, b.end, peripheralAccesses_};
            if (b.instructions.empty() || (b.setsStackPointer && !b.stackPointerSetAtEnd) ||
                (watchPrimask_ && b.changesPrimask)) {
                handOver(static_cast<std::uint32_t>(std::max<std::size_t>(1, b.count())));
                return;
            }
            // Its MSR MSP or PSP comes last: the core clears the low bits at the next block.
            if (b.setsStackPointer) alignStackPointersDue_ = true;
        }
        if (cycles_ + b.lastStart >= stopCycle_ || instructions_ + b.count() > stopInstruction_) [[unlikely]] {
            if (!stopsInsideBlock(b, fixedPoint)) return;
        }
        if (kFlash.contains(address)) lastBlock_ = &b;
        blockStart_ = cycles_;
        blockInstructions_ = instructions_;
        current_ = &b;
        attributed_ = kNoIndex;
        attributedAccess_ = 0;
        exactPc_ = kNoInstruction;
        cycles_ += b.cycles;
        if (observer_) observer_->block(address, static_cast<std::uint32_t>(b.count()));
        instructions_ += b.count();
        pendingExtra_ = b.branchExtra;
        fallthrough_ = b.end;
        previousBlock_ = address;
        blockAddress_ = kNoInstruction;  // committed: it runs
        hookedAddress_ = kNoInstruction;
    }

    // A loop of several blocks that only polls: from a block whose first
    // read left the device unchanged, each block run after it, every one
    // pollable (CodeMap::Block) with every read unchanged, up to that block
    // again. If no instruction of the pass reads what it writes later in it,
    // the pass ends in a state that depends on its reads alone, and the next
    // pass and every later one are the same until the device changes (see
    // pollsOnItself). True if the core stops here.
    [[gnu::noinline]] bool followPath(CodeMap::Block& b) {
        if (!b.pollable) {
            path_.armed = false;
            return false;
        }
        if (&b != path_.blocks.front()) {
            if (path_.blocks.size() >= kLongestPollPath) path_.armed = false;
            else path_.blocks.push_back(&b);
            return false;
        }
        path_.armed = false;
        if (!readsOnlyEarlierWrites(path_.blocks)) {
            b.noPollPath = true;  // its candidates go to the step engine's check from now on
            return false;
        }
        return skipSamePasses(path_.version, cycles_ - path_.startCycle, instructions_ - path_.startInstructions,
                              std::move(path_.reads)) == PollSkip::Stopped;
    }

    // A read in the block engine, for followPath: it starts a path, goes on
    // with it, or ends it.
    // `index`: the reading instruction's in the block; `cycle`: the read's (see AccessAt).
    void pathRead(const CodeMap::Block& b, std::size_t index, std::uint32_t pc, std::uint64_t cycle, std::uint32_t address,
                  std::uint32_t value, bool unchanged) {
        if (!b.pollable || !unchanged) {
            path_.armed = false;
            return;
        }
        const model::PolledAccess read{0, address, b.instructions[index].decoded.memory.size, model::Dir::Read, value, pc};
        if (!path_.armed) {
            // From the block's start: its first read that can be a peripheral's only.
            if (b.noPollPath || b.pollsOnItself || index != b.poll) return;
            path_.armed = true;
            path_.blocks.assign(1, &b);
            path_.startCycle = blockStart_;
            path_.startInstructions = blockInstructions_;
            path_.reads.clear();
        }
        if (path_.reads.size() >= kLongestPassAccesses) {
            path_.armed = false;
            return;
        }
        path_.reads.push_back(read);
        path_.reads.back().cycle = cycle - path_.startCycle;
        path_.version = device_.stateVersion();
    }

    enum class PollSkip { Stopped, FixedPoint, NotSame };

    // The pass that ended here read without changing the device, which reads
    // as it did after its last read (`version`): this pass and every later
    // one are the same (see CodeMap), no engine needs to check them. `reads`:
    // the pass's, for whoever watches skipped polls.
    [[gnu::noinline]] PollSkip skipSamePasses(std::uint64_t version, std::uint64_t period, std::uint64_t count,
                                              std::vector<model::PolledAccess> reads) {
        flushTo(cycles_);
        if (device_.stateVersion() != version) return PollSkip::NotSame;
        if (!device_.skippedPollsWatched()) reads.clear();
        if (skipPasses(period, count, std::move(reads))) return PollSkip::Stopped;
        skippedLastSlice_ = false;
        return PollSkip::FixedPoint;
    }

    // The core stops inside block `b`, about to run, at the first boundary at
    // its stop; `fixedPoint`: this pass of a poll block is the one before
    // again. False if the block does not run now (the core stopped, the block
    // runs again with a hook, or the step engine takes it).
    [[gnu::noinline]] bool stopsInsideBlock(CodeMap::Block& b, bool fixedPoint) {
        const std::size_t at = std::min(boundaryAtStop(b, cycles_, instructions_, 1), b.count() - 1);
        if (fixedPoint && b.pollWritesOnce && b.poll >= at) {
            // Every register stands at boundary `at` as it stands now (see CodeMap): no instruction needs to run.
            blockStart_ = cycles_;
            blockInstructions_ = instructions_;
            current_ = &b;
            if (observer_) observer_->block(b.start, static_cast<std::uint32_t>(at));
            settleInBlock(at);
            blockAddress_ = b.instructions[at].address;
            stopAtBoundary();
            return false;
        }
        stopRun_ = instructions_;  // the block's run these are for (blockInstructions_ once it runs)
        pollAtStop_ = fixedPoint && b.pollWritesOnce;
        if (pollAtStop_) {
            // Its read comes first, then the same as pollRepeat_'s (see afterAccess).
        } else {
            switch (stopHookAt(b.instructions[at].address)) {
                case StopHookState::Ready: break;
                case StopHookState::Retry: return false;
                case StopHookState::Unavailable: handOver(static_cast<std::uint32_t>(b.count())); return false;
            }
        }
        stopInBlock_ = at;
        return true;
    }

    // The first boundary of block `b`, begun at `cycles` and `instructions`,
    // from boundary `from` on, at or after the slice's stop; its end if none.
    std::size_t boundaryAtStop(const CodeMap::Block& b, std::uint64_t cycles, std::uint64_t instructions,
                               std::size_t from) const {
        for (std::size_t i = from; i < b.count(); ++i)
            if (cycles + b.cyclesAt(i) >= stopCycle_ || instructions + i >= stopInstruction_) return i;
        return b.count();
    }

    // A code hook on the instruction at `address` for this slice only, so
    // that the block engine stops there itself; the block runs again with it
    // (a Retry). Unavailable once the step engine serves better: stops inside
    // blocks have come often enough to pay for the second engine's start.
    StopHookState stopHookAt(std::uint32_t address) {
        if (stopHook_ && stopHook_->address == address) return StopHookState::Ready;
        if (stopHook_ || stopHooksSet_ >= kStopHooksBeforeStepping) return StopHookState::Unavailable;
        ++stopHooksSet_;
        // A hook already there serves: a second one would run its code hook twice.
        const bool hooked = exactPcHooked(address) || addressHooks_.contains(address) || hintHooks_.contains(address);
        stopHook_ = StopHook{address, hooked ? uc_hook{0} : block_->addCodeHook(address, address)};
        if (hooked) return StopHookState::Ready;
        stopHere(SliceStop::Retry);
        return StopHookState::Retry;
    }

    void dropStopHook() {
        if (!stopHook_) return;
        if (stopHook_->hook != 0) block_->removeCodeHook(stopHook_->hook, stopHook_->address, stopHook_->address);
        stopHook_.reset();
    }

    // A code hook in the block engine: an exact PC, a breakpoint, a code hook.
    void onBlockCodeHook(std::uint32_t address) {
        if (!current_) return;
        // Each hook on the instruction calls: a breakpoint on one with its exact-PC hook is seen twice.
        if (address == hookedAddress_) return;
        hookedAddress_ = address;
        // Where every memory instruction of the block has its hook, the last
        // one reached made the accesses since (a breakpoint, a code hook or a
        // hook left from code since overwritten is no memory instruction's).
        if (current_->exactPcHooked && code_.decode(address).memory.any()) exactPc_ = address;
        if (stopHook_ && address == stopHook_->address && stopRun_ == blockInstructions_ &&
            stopsBefore(address, [this] { return stopAtBoundary(); }))
            return;
        if (!addressHooks_.empty() && addressHooks_.contains(address) &&
            // The hook sees the core at this instruction.
            stopsBefore(address, [this, address] {
                flushTo(cycles_);
                return addressHooksStop(address);
            }))
            return;
        if (const DecodedInstruction d = code_.decode(address); d.hint != Hint::None) [[unlikely]] {
            settleInBlock(current_->indexOf(address));
            carryOutHint(address, d);
        }
    }

    // Runs SEV, YIELD or WFE at `address` (the accounting at the boundary
    // before it, the engine stopped there): the core goes on after it, or a
    // WFE that finds the event register clear ends the slice to wait.
    void carryOutHint(std::uint32_t address, const DecodedInstruction& d) {
        lastInsn_ = address;
        cycles_ += d.timing.cycles;
        ++instructions_;
        pendingExtra_ = 0;
        fallthrough_ = address + d.size;
        previousBlock_ = kNoInstruction;
        resumeAt_ = address + d.size;
        SliceStop why = SliceStop::Hint;
        switch (d.hint) {
            case Hint::SendEvent: exceptions_.sendEvent(); break;
            case Hint::WaitForEvent:
                if (exceptions_.waitForEvent() == core::ExceptionModel::WaitForEvent::Waits) why = SliceStop::WaitForEvent;
                break;
            case Hint::Yield:
            case Hint::None: break;
        }
        // The slice's stop, an instruction limit or a request may fall right after it.
        if (why == SliceStop::Hint && (cycles_ >= stopCycle_ || instructions_ >= stopInstruction_)) why = SliceStop::Budget;
        stopHere(why);
    }

    // Asks `stops` with the core as it stands before the instruction at
    // `address` of the block running; settles the core there if it stops.
    template <typename Stops>
    bool stopsBefore(std::uint32_t address, Stops stops) {
        const CodeMap::Block& b = *current_;
        const std::size_t index = b.indexOf(address);
        const std::uint64_t committedCycles = cycles_, committedInstructions = instructions_;
        cycles_ = blockStart_ + b.cyclesAt(index);
        instructions_ = blockInstructions_ + index;
        if (stops()) {
            settleInBlock(index);
            return true;
        }
        cycles_ = committedCycles;
        instructions_ = committedInstructions;
        return false;
    }

    // One hook over the block's memory instructions, from its first to its
    // last: other blocks through the same code pay for it on these
    // instructions only. One a block, not one an instruction: Unicorn looks
    // through all its code hooks on every instruction one covers. True if the
    // hook is new: the block, translated without it, must run again. Most
    // are put on at load; code written since needs its own.
    bool hookExactPc(CodeMap::Block& b) {
        const std::uint32_t first = b.instructions[b.memory.front()].address;
        const std::uint32_t last = b.instructions[b.memory.back()].address;
        b.exactPcHooked = true;
        if (exactPcHooked(first) && exactPcHooked(last)) return false;
        const auto it = exactPcHooks_.find(first);
        if (it != exactPcHooks_.end()) {  // the same start, translated longer
            block_->removeCodeHook(it->second.hook, first, it->second.last);
            exactPcHooks_.erase(it);
        }
        exactPcHooks_.emplace(first, ExactPcHook{last, block_->addCodeHook(first, last)});
        return true;
    }

    bool exactPcHooked(std::uint32_t address) const {
        auto it = exactPcHooks_.upper_bound(address);
        if (it == exactPcHooks_.begin()) return false;
        --it;
        return address <= it->second.last;
    }

    // Whether a breakpoint or a code hook is on an instruction of `b`.
    bool hooksIn(const CodeMap::Block& b) const {
        const auto it = addressHooks_.lower_bound(b.start);
        return it != addressHooks_.end() && it->first < b.end;
    }

    // A code hook on each hint of the block (most are put on at load), so
    // that the core carries it out. True if one is new: the block runs again.
    bool hookHints(CodeMap::Block& b) {
        b.hintsHooked = true;
        bool added = false;
        for (const CodeMap::Instruction& insn : b.instructions) {
            if (insn.decoded.hint == Hint::None || hintHooks_.contains(insn.address)) continue;
            hintHooks_.emplace(insn.address, block_->addCodeHook(insn.address, insn.address));
            added = true;
        }
        return added;
    }

    // The step engine takes over here, for `instructions` instructions (0:
    // until the slice ends or it hands back).
    void handOver(std::uint32_t instructions) {
        stepMode_ = true;
        stepBudget_ = instructions;
        previousBlock_ = kNoInstruction;
        stopHere(SliceStop::Handover);
    }

    // The block stops after instruction `executed` - 1: the accounting comes
    // back from the whole block to that boundary.
    void settleInBlock(std::size_t executed) {
        const CodeMap::Block& b = *current_;
        cycles_ = blockStart_ + b.cyclesAt(executed);
        if (observer_) observer_->blockCut(static_cast<std::uint32_t>(executed));
        instructions_ = blockInstructions_ + executed;
        lastInsn_ = executed > 0 ? b.instructions[executed - 1].address : kNoInstruction;
        pendingExtra_ = executed == b.count() ? b.branchExtra : 0;
        fallthrough_ = executed == b.count() ? b.end : b.instructions[executed].address;
        current_ = nullptr;
        previousBlock_ = kNoInstruction;
        flushTo(cycles_);
    }

    struct AccessAt {
        std::uint32_t pc;
        std::uint64_t cycle;   // the instruction's cycles charged
        std::size_t index;     // in the block (block engine)
        unsigned access;       // which access of an LDM, STM, PUSH or POP
    };

    AccessAt locateAccess(bool load, std::uint32_t address, unsigned size) {
        if (!inBlockEngine()) return AccessAt{lastInsn_, cycles_, kNoIndex, 0};
        if (!current_) throw std::logic_error("a memory access outside a known block at " + hex(address));
        const CodeMap::Block& b = *current_;
        const auto [index, access] = attribute(b, load, address, size);
        attributed_ = index;
        attributedAccess_ = access;
        return AccessAt{b.instructions[index].address, blockStart_ + b.cyclesAt(index + 1), index, access};
    }

    // Which of the block's memory instructions made this access (see CodeMap::classify).
    std::pair<std::size_t, unsigned> attribute(const CodeMap::Block& b, bool load, std::uint32_t address, unsigned size) {
        // A block's one memory instruction, making one access, made it: nothing else in the block touches memory.
        if (b.memory.size() == 1 && attributed_ == kNoIndex) {
            const MemoryAccess& m = b.instructions[b.memory[0]].decoded.memory;
            if (m.accesses() == 1 && m.load == load && m.size == size) return {b.memory[0], 0};
        }
        RegisterCache regs(*engine_);
        const auto accessOf = [&](std::size_t index, unsigned after) -> std::optional<unsigned> {
            const CodeMap::Instruction& insn = b.instructions[index];
            const MemoryAccess& m = insn.decoded.memory;
            if (m.load != load || m.size != size) return std::nullopt;
            for (unsigned k = after; k < m.accesses(); ++k)
                if (accessAddress(m, insn.address, regs, k) == address) return k;
            return std::nullopt;
        };
        if (b.exactPcHooked && exactPc_ >= b.start && exactPc_ < b.end) {
            const std::size_t index = b.indexOf(exactPc_);
            const unsigned after = index == attributed_ ? attributedAccess_ + 1 : 0;
            if (const auto k = accessOf(index, after)) return {index, *k};
            throw std::logic_error("the instruction at " + hex(exactPc_) + " did not make the access at " + hex(address));
        }
        std::size_t found[2];
        unsigned foundAccess[2] = {0, 0};
        std::size_t matches = 0;
        for (const std::uint16_t index : b.memory) {
            if (attributed_ != kNoIndex && index < attributed_) continue;
            unsigned after = 0;
            if (index == attributed_) {
                if (b.instructions[index].decoded.memory.accesses() <= attributedAccess_ + 1) continue;
                after = attributedAccess_ + 1;
            }
            if (const auto k = accessOf(index, after)) {
                found[matches] = index;
                foundAccess[matches] = *k;
                if (++matches == 2) break;
            }
        }
        if (matches == 1) return {found[0], foundAccess[0]};
        if (matches == 2) {
            std::uint16_t written = 0;
            for (std::size_t k = found[0]; k < found[1]; ++k) written |= b.instructions[k].decoded.writes;
            if ((written & b.instructions[found[0]].decoded.memory.addressRegisters()) == 0) return {found[0], foundAccess[0]};
        }
        // Only where SP stands within 1 KiB of RAM's edge (CodeMap::classify).
        throw std::logic_error("cannot tell which instruction of the block at " + hex(b.start) + " made the " +
                               std::to_string(size * 8) + "-bit access at " + hex(address) + " (sp " +
                               hex(engine_->reg(Reg::Sp)) + ")");
    }

    // ---- The step engine.

    void onStep(std::uint32_t address, std::uint32_t) {
        if (alignStackPointersDue_) alignStackPointers();
        settleBranch(address);
        if (stepChecks_ || cycles_ >= stopCycle_ || instructions_ >= stopInstruction_ || needsAttention() ||
            !addressHooks_.empty()) {
            if (stepStop(address)) return;
        }
        if (!kFlash.contains(address)) ramCodeSeen_ = true;
        const DecodedInstruction d = code_.decode(address);
        if (verify_.active && verifyAt(address)) return;
        if (loopCheck_ && options_.engine == Engine::Fast && loopAt(address)) return;
        lastInsn_ = address;
        cycles_ += d.timing.cycles;
        if (observer_) observer_->instruction(address, d.timing.cycles);
        pendingExtra_ = d.timing.branchExtra;
        fallthrough_ = address + d.size;
        ++instructions_;
        loopCheck_ = d.unconditionalB && address + 4U + d.branchOffset < address + 4U &&
                     address - (address + 4U + d.branchOffset) <= kLoopSpan;
        if (verify_.recorded) {
            // Before the instruction writes them: the registers it changes, as they were at the anchor.
            for (std::uint16_t fresh = static_cast<std::uint16_t>(d.writes & ~verify_.saved & 0x7FFFU); fresh != 0;
                 fresh = static_cast<std::uint16_t>(fresh & (fresh - 1U))) {
                const unsigned r = static_cast<unsigned>(std::countr_zero(fresh));
                verify_.before[r] = engine_->reg(static_cast<Reg>(r));
                verify_.saved = static_cast<std::uint16_t>(verify_.saved | (1U << r));
            }
            if (d.changesPrimask) verify_.specialChanged = true;
        }
        if (d.memory.any() && (!watches_.empty() || verify_.recorded)) inspectMemory(address, d);
        alignStackPointersDue_ = d.setsStackPointer;
        if (stepBudget_ != 0 && --stepBudget_ == 0) {
            handbackDue_ = true;
            updateStepChecks();
        }
        if (d.hint != Hint::None) [[unlikely]] {
            // Counted above; carried out here, the engine stopped before it.
            cycles_ -= d.timing.cycles;
            --instructions_;
            carryOutHint(address, d);
        }
    }

    // Armv6-M ignores the two low bits of a value written to MSP or PSP;
    // Unicorn's MSR keeps them, and the next push would fault as unaligned.
    // So they are cleared after each MSR MSP or MSR PSP, which the step engine runs.
    void alignStackPointers() {
        alignStackPointersDue_ = false;
        for (const int r : {UC_ARM_REG_MSP, UC_ARM_REG_PSP}) {
            const std::uint32_t value = read(r);
            if (value != alignedStackPointer(value)) write(r, alignedStackPointer(value));
        }
    }

    bool stepStop(std::uint32_t address) {
        if (stopAtBoundary()) return true;
        if (addressHooksStop(address)) return true;
        if (watchPrimask_ && lastInsn_ != kNoInstruction && code_.decode(lastInsn_).changesPrimask) {
            stopHere(SliceStop::PendingCheck);
            return true;
        }
        // Last: handing back to the block engine is no stop of the slice.
        if (handbackDue_) {
            handbackDue_ = false;
            updateStepChecks();
            stopHere(SliceStop::Handback);
            return true;
        }
        return false;
    }

    void updateStepChecks() { stepChecks_ = watchPrimask_ || verify_.active || handbackDue_; }

    // A B that closes a loop of no-effect instructions (`for (;;) __NOP();`):
    // nothing changes until something outside the core does.
    bool loopAt(std::uint32_t address) {
        loopCheck_ = false;
        std::uint64_t cycles = 0, count = 0;
        for (std::uint32_t at = address; at <= lastInsn_;) {
            const DecodedInstruction d = code_.decode(at);
            if (at < lastInsn_ && !d.noEffect) return false;
            cycles += d.timing.cycles + (at == lastInsn_ ? d.timing.branchExtra : 0U);
            ++count;
            at += d.size;
        }
        return skipPasses(cycles, count, {});
    }

    // Loads and stores of RAM, before they are made: watchpoints, and whether
    // a pass of a wait being checked writes anything new.
    void inspectMemory(std::uint32_t address, const DecodedInstruction& d) {
        const MemoryAccess& m = d.memory;
        RegisterCache regs(*engine_);
        for (unsigned k = 0; k < m.accesses(); ++k) {
            const std::uint32_t at = accessAddress(m, address, regs, k);
            if (!kRam.contains(at, m.size)) continue;
            const std::uint8_t* bytes = &memory_->ram[at - kRam.base];
            std::uint32_t now = 0;
            for (unsigned i = 0; i < m.size; ++i) now |= std::uint32_t{bytes[i]} << (8 * i);
            const unsigned from = m.multiple() ? transferRegister(m, k) : m.rt;
            const std::uint32_t stored = m.load ? now : regs(from) & widthMask(m.size);
            if (!m.load && stored != now) verify_.ramChanged = true;
            if (watchHit_) continue;
            for (const Watch& w : watches_) {
                const bool kind = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == !m.load;
                if (kind && at < w.address + w.length && w.address < at + m.size) {
                    watchHit_ = WatchHit{at, m.size, !m.load, stored};
                    stopBeforeNext(SliceStop::Watchpoint);
                    break;
                }
            }
        }
    }

    // ---- Waits.

    // A wait being checked (see core/wait_detector.h): the step engine
    // records the state at an instruction of the loop and compares it when
    // the loop comes back there.
    struct Verify {
        bool active = false;
        bool recorded = false;
        std::uint32_t pc = kNoInstruction;
        // The registers at the anchor: xPSR, each other one the pass writes
        // (read just before its first write), and the special ones once a
        // pass has run an MSR or a CPS. What no instruction writes cannot change.
        std::uint32_t xpsr = 0;
        std::array<std::uint32_t, 15> before{};
        std::uint16_t saved = 0;
        Registers special;
        bool withSpecial = false;
        bool specialChanged = false;
        std::uint64_t version = 0;
        std::uint64_t cycles = 0;
        std::uint64_t instructions = 0;
        std::vector<model::PolledAccess> pass;
        bool ramChanged = false;
        unsigned attempts = 0;
        std::uint32_t site = 0, address = 0;  // the read that made the loop a candidate
    };

    void startVerify(std::uint32_t site, std::uint32_t address) {
        verify_ = Verify{};
        verify_.active = true;
        verify_.site = site;
        verify_.address = address;
        updateStepChecks();
    }

    void endVerify(bool backOff) {
        if (backOff) waits_.backOff(verify_.site, verify_.address);
        verify_ = Verify{};
        updateStepChecks();
    }

    // True if the core stops here.
    bool verifyAt(std::uint32_t address) {
        if (!verify_.recorded) {
            recordPass(address);
            return false;
        }
        if (address != verify_.pc) {
            if (instructions_ - verify_.instructions > kLongestPass) giveUpVerify();
            return false;
        }
        bool same = engine_->read(UC_ARM_REG_XPSR) == verify_.xpsr;
        for (unsigned r = 0; same && r < 15; ++r)
            if ((unsigned{verify_.saved} >> r) & 1U) same = engine_->reg(static_cast<Reg>(r)) == verify_.before[r];
        const bool fixed = device_.stateVersion() == verify_.version && same && !verify_.ramChanged &&
                           (!verify_.specialChanged || (verify_.withSpecial && registers() == verify_.special)) &&
                           !verify_.pass.empty() &&
                           verify_.pass.size() <= kLongestPassAccesses;
        if (!fixed) {
            if (++verify_.attempts >= kVerifyAttempts) {
                giveUpVerify();
                return false;
            }
            verify_.withSpecial = verify_.withSpecial || verify_.specialChanged;
            recordPass(address);
            return false;
        }
        const std::uint64_t period = cycles_ - verify_.cycles;
        const std::uint64_t count = instructions_ - verify_.instructions;
        std::vector<model::PolledAccess> pass = std::move(verify_.pass);
        endVerify(false);
        return skipPasses(period, count, std::move(pass));
    }

    void recordPass(std::uint32_t address) {
        verify_.recorded = true;
        verify_.pc = address;
        verify_.xpsr = engine_->read(UC_ARM_REG_XPSR);
        verify_.saved = 0;
        if (verify_.withSpecial) verify_.special = registers();
        verify_.specialChanged = false;
        verify_.version = device_.stateVersion();
        verify_.cycles = cycles_;
        verify_.instructions = instructions_;
        verify_.pass.clear();
        verify_.ramChanged = false;
    }

    void giveUpVerify() {
        endVerify(true);
        if (inBlockEngineAllowed()) {
            handbackDue_ = true;
            updateStepChecks();
        }
    }

    bool inBlockEngineAllowed() const { return block_ && watches_.empty(); }

    // Jumps over whole passes of `period` cycles and `count` instructions,
    // each making the accesses of `pass`, from the boundary the core is at to
    // just before its next stop. True if the core stops here (a wait that
    // nothing will end and nothing can interrupt: the run halts as Idle).
    bool skipPasses(std::uint64_t period, std::uint64_t count, std::vector<model::PolledAccess> pass) {
        if (period == 0 || count == 0) return false;
        // A quiet event the core ran into since its last access changes what the wait reads.
        const std::uint64_t version = device_.stateVersion();
        flushTo(cycles_);
        if (device_.stateVersion() != version) return false;
        if (!untilSet_ || (untilWatchesOnlyTheDevice_ && !deviceWritten_)) {  // a skipped wait paces itself
            gridElided_ = true;
            computeStop();
        }
        const std::uint64_t deadline = skipDeadline();
        const bool endless = deadline >= kNever / 2 && stopInstruction_ == kNever;
        if (endless) {
            // The idle hook may bring something (a typed byte); the slice ends
            // here so that the core looks at what it brought.
            stopHere(idleHook_ && idleHook_() ? SliceStop::PendingCheck : SliceStop::Idle);
            return true;
        }
        std::uint64_t passes = core::wholePassesBefore(cycles_, period, deadline);
        if (stopInstruction_ != kNever)
            passes = std::min(passes, stopInstruction_ > instructions_ ? (stopInstruction_ - instructions_ - 1) / count : 0);
        if (passes == 0) return false;

        model::SkippedPolls stretch;
        stretch.periodCycles = period;
        stretch.passes = passes;
        stretch.fromPs = device_.nowPs();
        stretch.hz = device_.clocks().core;
        stretch.remainder = device_.clock().cycleRemainder(stretch.hz);
        // Waiting since the first of the stretches that came with no more
        // than a few passes between them; idle once that has lasted kIdleAfterPs.
        if (instructions_ - lastSkipEnd_ > kBetweenStretches || lastSkipEnd_ == 0) waitSincePs_ = stretch.fromPs;
        const bool idle = stretch.fromPs - waitSincePs_ >= kIdleAfterPs;
        const bool paced = options_.pacing == Pacing::RealTime || (options_.idleInRealTime && idle);
        if (paced && options_.pacing != Pacing::RealTime) pacer_.anchor(stretch.fromPs);
        if (paced) {
            const std::uint64_t target = stretch.timeAt(passes * period);
            const std::uint64_t reached = pacer_.waitUntil(target);
            if (reached < target) {  // woken: as many passes as the wall clock has covered
                passes = std::min(passes, stretch.cyclesBy(reached) / period);
                if (passes == 0) return false;
                stretch.passes = passes;
            }
        }
        if (!pass.empty()) {
            stretch.pass = std::move(pass);
            device_.recordSkippedPolls(std::move(stretch));
        }
        skippedLastSlice_ = true;
        cycles_ += passes * period;
        if (observer_) observer_->passesSkipped(period, count, passes);
        instructions_ += passes * count;
        skippedInstructions_ += passes * count;
        lastSkipEnd_ = instructions_;
        flushTo(cycles_);
        return false;
    }

    // ---- Peripheral accesses.

    bool onProtectedAccess(uc_mem_type type, std::uint32_t address, unsigned size, std::uint32_t value) {
        if (type == UC_MEM_FETCH_PROT) return false;  // execute-never: reported from the PC
        ++peripheralAccesses_;
        const bool load = type == UC_MEM_READ_PROT;
        const AccessAt at = locateAccess(load, address, size);
        faultAt_ = at;
        // Known to the device's observer during this access only, not during a debugger's later one.
        struct During {
            std::uint32_t& pc;
            ~During() { pc = kNoInstruction; }
        };
        accessPc_ = at.pc;
        const During during{accessPc_};
        if (!peripheral(address)) {
            accessFault_ = makeFault(FaultKind::FlashWrite, at.pc, address,
                                     "bus fault: " + std::to_string(size * 8) + "-bit write at " + hex(address) +
                                         ": flash is read-only");
            return false;
        }
        flushTo(at.cycle);
        if (resetPending_) {
            sliceStop_ = SliceStop::Reset;
            return false;
        }
        const std::uint64_t versionBefore = device_.stateVersion();
        std::uint32_t seen = value & widthMask(size);
        if (load) {
            model::BusResult r = device_.read(address, size);
            if (!r.ok()) return refuse(std::move(*r.fault), at.pc);
            readValue_ = seen = r.value;
            if (at.access < transferredWords_.size()) transferredWords_[at.access] = seen;
        } else {
            model::BusResult r = device_.write(address, size, seen);
            if (!r.ok()) return refuse(std::move(*r.fault), at.pc);
            deviceWritten_ = true;
        }
        faultAt_.reset();
        if (verify_.recorded && verify_.pass.size() <= kLongestPassAccesses)
            verify_.pass.push_back(model::PolledAccess{at.cycle - verify_.cycles, address, static_cast<std::uint8_t>(size),
                                                       load ? model::Dir::Read : model::Dir::Write, seen, at.pc});
        const bool candidate = load && options_.engine == Engine::Fast && !verify_.active &&
                               waits_.repeats(core::PollRead{at.pc, address, seen, versionBefore});
        const bool unchanged = load && device_.stateVersion() == versionBefore;
        return afterAccess(at, address, seen, candidate, unchanged);
    }

    bool refuse(model::BusFault fault, std::uint32_t pc) {
        std::string what = fault.describe();
        accessFault_ = makeFault(FaultKind::Bus, pc, fault.address, std::move(what));
        accessFault_->bus = std::move(fault);
        return false;
    }

    void onUnmapped(uc_mem_type type, std::uint32_t address, int size) {
        unmapped_ = Unmapped{type, address, size};
        if (type == UC_MEM_FETCH_UNMAPPED) return;
        faultAt_ = locateAccess(type == UC_MEM_READ_UNMAPPED, address, static_cast<unsigned>(size));
    }

    // After a peripheral access: whether the core must stop right after its
    // instruction, and whether what follows in the block must be stepped.
    // `unchanged`: a read that changed nothing in the device, which then reads
    // the same again until it changes (see Device::stateVersion).
    bool afterAccess(const AccessAt& at, std::uint32_t address, std::uint32_t value, bool candidate, bool unchanged) {
        SliceStop why = SliceStop::None;
        if (resetPending_) {
            why = SliceStop::Reset;
        } else {
            const bool pending = exceptions_.anythingPending();
            if (pending && exceptions_.preempting(primask())) why = SliceStop::PendingCheck;
            else setPrimaskWatch(pending && exceptions_.preempting(false).has_value());
        }
        // The access reached the slice's stop (an event came with it): the
        // slice ends after this instruction, the first boundary after the stop.
        if (why == SliceStop::None && stopCycle_ != 0 && at.cycle >= stopCycle_) why = SliceStop::Budget;
        // Events may have come or gone, and the core clock may have changed.
        if (why == SliceStop::None && stopCycle_ != 0) computeStop();
        if (why == SliceStop::None && candidate) why = SliceStop::Handover;

        if (!inBlockEngine()) {
            // A block that polls on itself needs no check of its passes: the block engine skips it.
            if (why == SliceStop::Handover && code_.pollSite(at.pc) && inBlockEngineAllowed()) {
                handbackDue_ = true;
                updateStepChecks();
            } else if (why == SliceStop::Handover) startVerify(at.pc, address);
            else if (why != SliceStop::None) stopBeforeNext(why);
            return true;
        }
        const CodeMap::Block& b = *current_;
        const bool last = at.index + 1 == b.count();
        // The read of the pass the slice stops in (see onBlock) as the one before: the device the same since.
        const bool stopsHere = stopRun_ == blockInstructions_;  // the block engine stops in this run itself
        const bool passAsBefore = stopsHere && pollAtStop_ && at.index == b.poll && value == pollRepeat_.access.value &&
                                  device_.stateVersion() == pollRepeat_.version;
        if (path_.armed || (unchanged && b.pollable)) {
            pathRead(b, at.index, at.pc, at.cycle, address, value, unchanged);
            if (path_.armed && why == SliceStop::Handover) why = SliceStop::None;  // the path decides
        }
        if (b.pollsOnItself && unchanged && at.index == b.poll && (why == SliceStop::None || why == SliceStop::Handover)) {
            // The next pass is the same as this one: skipped from its start (see onBlock).
            pollRepeated_ = true;
            pollRepeat_ = PollRepeat{&b, b.end, device_.stateVersion(),
                                     model::PolledAccess{b.cyclesAt(at.index + 1), address, b.instructions[at.index].decoded.memory.size,
                                                         model::Dir::Read, value, at.pc}};
            why = SliceStop::None;
        }
        bool stepRest = false;
        if (!last) {
            // Where the block engine stops itself (see onBlock), it still does
            // unless the access moved the stop.
            const bool stopsItself = stopsHere && stopInBlock_ > at.index &&
                                     boundaryAtStop(b, blockStart_, blockInstructions_, at.index + 1) == stopInBlock_;
            stepRest = !stopsItself && blockStart_ + b.lastStart >= stopCycle_;
            if (stopsItself && passAsBefore && why == SliceStop::None) {
                completion_ = Completion{at, value, SliceStop::Budget, stopInBlock_};
                return false;
            }
            if (stopsItself && pollAtStop_ && !passAsBefore) stepRest = true;  // not the same after all: stepped
            if (watchPrimask_)
                for (std::size_t i = at.index + 1; i < b.count(); ++i) stepRest = stepRest || b.instructions[i].decoded.changesPrimask;
        }
        if (why == SliceStop::None && !stepRest) return true;
        if (why == SliceStop::Handover) {
            stepMode_ = true;
            stepBudget_ = 0;
            pendingVerify_ = {at.pc, address};
        }
        if (last) {
            stopBeforeNext(why);  // the next block's hook stops
            return true;
        }
        // Abandoned by Unicorn, finished by the core, which stops right after it.
        completion_ = Completion{at, value, why};
        return false;
    }

    struct Completion {
        AccessAt at;
        std::uint32_t value;
        SliceStop why;
        std::size_t standAt = 0;  // not 0: the core then stands at this boundary of the block (see afterAccess)
    };


    // Finishes the instruction whose access was refused to stop after it, as
    // Unicorn would have: every register of an LDM, STM, PUSH or POP from the
    // refused one on transferred, each access made as the step engine makes
    // it, the base written back at the end (a loaded base last). UC_ERR_OK, or
    // the error of an access of the rest that faulted (or met a reset), which
    // abandons the instruction with the registers loaded before it.
    uc_err complete(const Completion& c) {
        CodeMap::Block* const block = current_;
        const CodeMap::Block& b = *block;
        const CodeMap::Instruction& insn = b.instructions[c.at.index];
        const MemoryAccess& m = insn.decoded.memory;
        settleInBlock(c.at.index + 1);
        std::optional<std::uint32_t> loadedPc;
        if (!m.multiple()) {
            if (m.load) engine_->setReg(static_cast<Reg>(m.rt), extendLoaded(m, c.value));
        } else {
            RegisterCache regs(*engine_);
            const std::uint32_t first = accessAddress(m, insn.address, regs, 0);
            std::optional<std::uint32_t> loadedBase;
            for (unsigned k = 0; k < m.accesses(); ++k) {
                const std::uint32_t address = first + 4U * k;
                const unsigned r = transferRegister(m, k);
                const bool base = m.load && m.form == AddressForm::Multiple && r == m.rn;
                if (k < c.at.access) {
                    // Unicorn made these; a base it loaded it had not yet written.
                    if (base) loadedBase = kPeripherals.contains(address) || kPrivatePeripherals.contains(address)
                                               ? transferredWords_[k]
                                               : *memoryWord(address);
                    continue;
                }
                std::uint32_t v = c.value;
                if (k != c.at.access) {
                    const Transfer t = transferRest(m.load, address, m.load ? 0 : regs(r), c.at);
                    if (t.error != UC_ERR_OK) return t.error;
                    v = t.value;
                }
                if (!m.load) continue;
                if (base) loadedBase = v;
                else if (r == 15) loadedPc = v;
                else engine_->setReg(static_cast<Reg>(r), v);
            }
            const std::uint32_t span = 4U * m.accesses();
            if (m.form == AddressForm::Multiple && m.writeback) engine_->setReg(static_cast<Reg>(m.rn), first + span);
            if (loadedBase) engine_->setReg(static_cast<Reg>(m.rn), *loadedBase);
            if (m.form == AddressForm::Push) engine_->setReg(Reg::Sp, first);
            if (m.form == AddressForm::Pop) engine_->setReg(Reg::Sp, first + span);
        }
        if (loadedPc) {
            // POP {..., pc}: an interworking branch; a clear Thumb bit faults at the next instruction.
            engine_->write(UC_ARM_REG_PC, *loadedPc | 1U);
            if ((*loadedPc & 1U) == 0) engine_->write(UC_ARM_REG_XPSR, read(UC_ARM_REG_XPSR) & ~kXpsrThumb);
            previousBlock_ = kNoInstruction;
            return UC_ERR_OK;
        }
        engine_->write(UC_ARM_REG_PC, (insn.address + insn.decoded.size) | 1U);
        if (c.standAt != 0) {
            // What runs up to that boundary leaves every register as it is (see CodeMap).
            current_ = block;
            settleInBlock(c.standAt);
            engine_->write(UC_ARM_REG_PC, b.instructions[c.standAt].address | 1U);
        }
        if (c.why == SliceStop::None) {
            // Only what follows needs stepping: the step engine goes on from here.
            if (cycles_ >= stopCycle_) {
                stopBeforeNext(SliceStop::Budget);
            } else {
                stepMode_ = true;
                stepBudget_ = static_cast<std::uint32_t>(b.count() - c.at.index - 1);
                sliceStop_ = SliceStop::Handover;
            }
        } else {
            sliceStop_ = c.why;
        }
        return UC_ERR_OK;
    }

    struct Transfer {
        uc_err error = UC_ERR_OK;
        std::uint32_t value = 0;
    };

    // One word of the rest of an LDM, STM, PUSH or POP, at the instruction's
    // cycle, as Unicorn and the step engine would make it: flash and RAM
    // directly, a peripheral through the device (not once a reset is due),
    // anything else a fault.
    Transfer transferRest(bool load, std::uint32_t address, std::uint32_t value, const AccessAt& at) {
        if (kRam.contains(address, 4) || (load && kFlash.contains(address, 4))) {
            if (load) return Transfer{UC_ERR_OK, *memoryWord(address)};
            const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                           static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
            std::copy(bytes, bytes + 4, &memory_->ram[address - kRam.base]);
            for (UnicornEngine* e : engines()) e->forget(address, 4);
            return {};
        }
        faultAt_ = at;
        if (kFlash.contains(address, 4)) {
            accessFault_ = makeFault(FaultKind::FlashWrite, at.pc, address,
                                     "bus fault: 32-bit write at " + hex(address) + ": flash is read-only");
            return Transfer{UC_ERR_WRITE_PROT};
        }
        if (!peripheral(address)) {
            unmapped_ = Unmapped{load ? UC_MEM_READ_UNMAPPED : UC_MEM_WRITE_UNMAPPED, address, 4};
            return Transfer{load ? UC_ERR_READ_UNMAPPED : UC_ERR_WRITE_UNMAPPED};
        }
        const uc_err refused = load ? UC_ERR_READ_PROT : UC_ERR_WRITE_PROT;
        ++peripheralAccesses_;
        flushTo(at.cycle);
        if (resetPending_) {
            sliceStop_ = SliceStop::Reset;
            return Transfer{refused};
        }
        accessPc_ = at.pc;
        model::BusResult r = load ? device_.read(address, 4) : device_.write(address, 4, value);
        accessPc_ = kNoInstruction;
        if (!r.ok()) {
            refuse(std::move(*r.fault), at.pc);
            return Transfer{refused};
        }
        faultAt_.reset();
        if (!load) deviceWritten_ = true;
        return Transfer{UC_ERR_OK, r.value};
    }

    // ---- The run loop.

    std::optional<Halt> slice(const RunLimits& limits, std::uint64_t instructionLimit) {
        runPosted();
        if (stopRequested_) return makeHalt(HaltReason::StopRequested);
        applyPendingReset();
        if (exceptions_.lockedUp()) return lockupHalt();
        if (caughtFault_) {
            const Fault fault = std::move(*caughtFault_);
            caughtFault_.reset();
            if (auto halt = takeHardFault(fault)) return halt;
        }
        // Events for the time now (scheduled by the last instruction for its
        // own time, or by the condition at the last look) come before the look.
        device_.advanceTo(device_.nowPs());
        if (device_.nowPs() >= limitPs_) return makeHalt(HaltReason::TimeLimit);
        if (instructions_ >= instructionLimit) return makeHalt(HaltReason::InstructionLimit);
        if (limits.until) {
            if (limits.until()) return makeHalt(HaltReason::Condition);
            deviceWritten_ = false;
            // The condition reset the board (a scenario's reset step): the core
            // restarts now, not after the instructions up to its next access.
            if (resetPending_) return std::nullopt;
        }

        if (asleep_) return sleepStep();
        if (const auto taken = exceptions_.preempting(primask())) {
            setPrimaskWatch(false);
            if (auto failed = exceptionEntry(taken->number, read(UC_ARM_REG_PC))) return takeHardFault(*failed);
            return std::nullopt;
        }
        setPrimaskWatch(exceptions_.preempting(false).has_value());

        const uc_err err = runSlice(instructionLimit);
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
        std::optional<Halt> halt = afterSlice(err);
        if (!halt && options_.pacing == Pacing::RealTime && !needsAttention()) pacer_.waitUntil(device_.nowPs());
        return halt;
    }

    uc_err runSlice(std::uint64_t instructionLimit) {
        flushTo(cycles_);
        gridElided_ = false;
        computeStop();
        stopCycle_ = std::max(stopCycle_, cycles_ + 1);
        lastInsn_ = kNoInstruction;
        stopInstruction_ = instructionLimit;
        // After a wait was skipped to this slice's start, the loop usually
        // goes on waiting: the step engine stays on for a few instructions.
        stepMode_ = skippedLastSlice_;
        stepBudget_ = skippedLastSlice_ ? kStepsAfterSkip : 0;
        skippedLastSlice_ = false;
        handbackDue_ = false;
        endVerify(false);
        const std::uint32_t startPc = read(UC_ARM_REG_PC) & ~1U;
        resumeOver_ = startPc == resumeOverBreakpoint_ ? startPc : kNoInstruction;
        resumeOverBreakpoint_ = kNoInstruction;
        uc_err err = UC_ERR_OK;
        for (;;) {
            sliceStop_ = SliceStop::None;
            accessFault_.reset();
            faultAt_.reset();
            unmapped_.reset();
            interrupt_.reset();
            watchHit_.reset();
            completion_.reset();
            current_ = nullptr;
            path_.armed = false;  // a path is of one engine's run
            const bool step = !inBlockEngineAllowed() || stepMode_;
            activate(step ? stepEngine() : *block_);
            if (pendingVerify_) {
                startVerify(pendingVerify_->first, pendingVerify_->second);
                pendingVerify_.reset();
            }
            const std::uint32_t thumb = (read(UC_ARM_REG_XPSR) & kXpsrThumb) ? 1U : 0U;
            err = engine_->start((read(UC_ARM_REG_PC) & ~1U) | thumb);
            if (alignStackPointersDue_) alignStackPointers();
            if (blockAddress_ != kNoInstruction) engine_->write(UC_ARM_REG_PC, blockAddress_ | 1U);
            blockAddress_ = kNoInstruction;
            if (resumeAt_ != kNoInstruction) engine_->write(UC_ARM_REG_PC, resumeAt_ | 1U);
            resumeAt_ = kNoInstruction;
            if (error_) break;
            if (completion_ && (err == UC_ERR_READ_PROT || err == UC_ERR_WRITE_PROT)) {
                const Completion c = *completion_;
                completion_.reset();
                err = complete(c);
            }
            if (err != UC_ERR_OK || interrupt_ || !withinSlice(sliceStop_)) break;
            if (sliceStop_ == SliceStop::Handback) stepMode_ = false;
            computeStop();
        }
        dropStopHook();
        stopCycle_ = kNever;
        // A block Unicorn left inside (a fault, an exception, WFI) has its
        // whole cost charged until afterSlice settles it at its instruction.
        if (!(inBlockEngine() && current_)) flushTo(cycles_);
        return err;
    }

    std::optional<Halt> afterSlice(uc_err err) {
        const std::uint32_t pc = read(UC_ARM_REG_PC);
        const bool block = inBlockEngine() && current_ != nullptr;
        switch (err) {
            case UC_ERR_OK: break;
            case UC_ERR_READ_PROT:
            case UC_ERR_WRITE_PROT:
            case UC_ERR_READ_UNMAPPED:
            case UC_ERR_WRITE_UNMAPPED: {
                const std::uint32_t at = faultAt_ ? faultAt_->pc : lastInsn_;
                if (block && faultAt_) settleInBlock(faultAt_->index + 1);
                finishBlock();
                abandonInstruction();
                if (sliceStop_ == SliceStop::Reset) return std::nullopt;  // the reset restarts the core
                if (accessFault_) return raiseFault(std::move(*accessFault_));
                return raiseFault(unmappedFault(at));
            }
            case UC_ERR_FETCH_PROT:
            case UC_ERR_FETCH_UNMAPPED: finishBlock(); return fetchFault(pc);
            case UC_ERR_INSN_INVALID:
                if (block) settleAt(pc);
                finishBlock();
                return invalidInstruction(pc);
            default:
                throw std::runtime_error("unicorn stopped at " + hex(pc) + ": " + uc_strerror(err));
        }
        if (interrupt_) {
            // The PC is exact here: on the instruction, or past the SVC.
            if (block) {
                switch (static_cast<UnicornInterrupt>(*interrupt_)) {
                    case UnicornInterrupt::SupervisorCall: settleAt(pc - 2); break;
                    case UnicornInterrupt::Breakpoint:
                    case UnicornInterrupt::DataAbort:
                    case UnicornInterrupt::Undefined: settleAt(pc); break;
                    default: break;  // a fetch at a branch's target: the block ran to its end
                }
            }
            finishBlock();
            return onException(*interrupt_, pc);
        }
        if (sliceStop_ != SliceStop::None) finishBlock();
        switch (sliceStop_) {
            case SliceStop::Breakpoint:
                resumeOverBreakpoint_ = pc & ~1U;
                return makeHalt(HaltReason::AddressBreakpoint);
            case SliceStop::Watchpoint: {
                Halt halt = makeHalt(HaltReason::Watchpoint);
                halt.watch = watchHit_;
                return halt;
            }
            case SliceStop::Idle: return makeHalt(HaltReason::Idle);  // a wait nothing will end
            case SliceStop::WaitForEvent:
                asleep_ = device_.sleep() != PowerMode::Run;
                waitingForEvent_ = asleep_;
                return std::nullopt;
            case SliceStop::Request: return std::nullopt;             // the next slice halts
            case SliceStop::None: break;
            default: return std::nullopt;  // the next slice looks at what is due
        }
        // Unicorn returned by itself: WFI, or one of the hints that yield.
        if (block) settleAt(pc - 2);
        finishBlock();
        const std::uint16_t previous = halfwordAt(pc - 2).value_or(0);
        if (previous == 0xBF30U) {
            asleep_ = device_.sleep() != PowerMode::Run;
            return std::nullopt;
        }
        throw std::runtime_error("unicorn stopped at " + hex(pc) + " for no known reason");
    }

    // The block engine stopped at the instruction at `address` (executed up to and including it).
    // Whatever was left of the block ran: its cost is charged to the model.
    void finishBlock() {
        current_ = nullptr;
        flushTo(cycles_);
    }

    void settleAt(std::uint32_t address) {
        const CodeMap::Block& b = *current_;
        if (address < b.start || address >= b.end) return;
        settleInBlock(b.indexOf(address) + 1);
    }

    std::optional<Halt> onException(std::uint32_t number, std::uint32_t pc) {
        switch (static_cast<UnicornInterrupt>(number)) {
            case UnicornInterrupt::Breakpoint: {  // halt on it; going on executes it again
                abandonInstruction();
                Halt halt = makeHalt(HaltReason::Breakpoint);
                halt.breakpoint = static_cast<std::uint8_t>(halfwordAt(pc).value_or(0) & 0xFFU);
                return halt;
            }
            case UnicornInterrupt::SupervisorCall: return supervisorCall(pc);
            case UnicornInterrupt::ExceptionExit: return fetchFault(pc);
            case UnicornInterrupt::DataAbort:
                abandonInstruction();
                return raiseFault(makeFault(FaultKind::Unaligned, pc, std::nullopt, "unaligned access"));
            case UnicornInterrupt::PrefetchAbort: return fetchFault(pc);
            case UnicornInterrupt::Undefined: return invalidInstruction(pc);
            default:
                abandonInstruction();
                return raiseFault(makeFault(FaultKind::UndefinedInstruction, pc, std::nullopt,
                                            "exception " + std::to_string(number) + " raised by the instruction"));
        }
    }

    void abandonInstruction() {
        if (lastInsn_ != kNoInstruction && instructions_ > 0) --instructions_;
        lastInsn_ = kNoInstruction;
        pendingExtra_ = 0;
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
        if (excReturn && exceptions_.handlerMode())
            return exceptionReturn(pc | ((read(UC_ARM_REG_XPSR) & kXpsrThumb) ? 1U : 0U));
        std::string what = "instruction fetch at " + hex(pc) + ": " +
                           (peripheral(pc) ? std::string("peripherals are execute-never") : "nothing executable is there");
        if (excReturn) what += " (an EXC_RETURN value in Thread mode)";
        return raiseFault(makeFault(FaultKind::Fetch, pc, pc, std::move(what)));
    }

    std::optional<Halt> invalidInstruction(std::uint32_t pc) {
        if (lastInsn_ == pc) abandonInstruction();
        if ((read(UC_ARM_REG_XPSR) & kXpsrThumb) == 0)
            return raiseFault(makeFault(FaultKind::InvalidState, pc, std::nullopt, "execution with the Thumb bit clear"));
        char what[64];
        std::snprintf(what, sizeof what, "undefined instruction %04X", halfwordAt(pc).value_or(0));
        return raiseFault(makeFault(FaultKind::UndefinedInstruction, pc, std::nullopt, what));
    }

    // ---- Sleep.

    std::optional<Halt> sleepStep() {
        const PowerMode mode = device_.powerMode();
        if (mode == PowerMode::Run) {
            asleep_ = waitingForEvent_ = false;
            return std::nullopt;
        }
        // An interrupt that could preempt wakes the core from WFI, PRIMASK or
        // not; with PRIMASK set the core goes on after the WFI without taking
        // it. WFE wakes for an event (which it clears) or an interrupt that
        // preempts as things stand.
        const bool wakes = waitingForEvent_ ? exceptions_.waitForEvent() == core::ExceptionModel::WaitForEvent::GoesOn ||
                                                  exceptions_.preempting(primask()).has_value()
                                            : exceptions_.preempting(false).has_value();
        if (mode != PowerMode::Vlls3 && wakes) {
            device_.setPowerMode(PowerMode::Run);
            asleep_ = waitingForEvent_ = false;
            return std::nullopt;
        }
        if (waitForSomething()) return std::nullopt;
        return makeHalt(HaltReason::Idle);
    }

    // ---- Exceptions.

    bool primask() const { return (read(UC_ARM_REG_PRIMASK) & 1U) != 0; }

    void setPrimaskWatch(bool on) {
        watchPrimask_ = on;
        updateStepChecks();
    }

    std::optional<std::uint32_t> memoryWord(std::uint32_t address) const {
        if (!kFlash.contains(address, 4) && !kRam.contains(address, 4)) return std::nullopt;
        std::array<std::uint8_t, 4> b{};
        if (!readMemory(address, b)) return std::nullopt;
        return word(b.data());
    }

    // The exception model's view of this core.
    class Access final : public core::CoreAccess {
    public:
        explicit Access(Impl& impl) : impl_(impl) {}
        std::uint32_t reg(Reg r) const override { return impl_.reg(r); }
        void setReg(Reg r, std::uint32_t value) override { impl_.setReg(r, value); }
        void setIpsr(std::uint32_t number) override { impl_.write(UC_ARM_REG_IPSR, number); }
        std::optional<std::uint32_t> readWord(std::uint32_t address) const override { return impl_.memoryWord(address); }
        bool writeFrame(std::uint32_t address, const Frame& frame) override {
            if (!kRam.contains(address, 0x20)) return false;
            std::uint8_t bytes[32];
            for (std::size_t i = 0; i < frame.size(); ++i)
                for (std::size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(frame[i] >> (8 * b));
            impl_.engine_->writeMemory(address, bytes, sizeof bytes);
            return true;
        }
        std::optional<Frame> readFrame(std::uint32_t address) const override {
            if (!kRam.contains(address, 0x20)) return std::nullopt;
            Frame frame;
            for (std::uint32_t i = 0; i < 8; ++i) frame[i] = *impl_.memoryWord(address + 4U * i);
            return frame;
        }

    private:
        Impl& impl_;
    };

    Fault toFault(const core::ExceptionFault& f) const { return makeFault(f.kind, f.pc, f.address, f.what); }

    // Stacks the frame, enters the handler. On failure nothing has changed
    // and the fault to escalate is returned.
    std::optional<Fault> exceptionEntry(unsigned number, std::uint32_t returnAddress) {
        Access access(*this);
        if (auto failed = exceptions_.enter(number, returnAddress, access)) return toFault(*failed);
        cycles_ += core::kExceptionEntryCycles;
        if (observer_) observer_->exceptionEntered(number, read(UC_ARM_REG_PC) & ~1U, core::kExceptionEntryCycles);
        return std::nullopt;
    }

    std::optional<Halt> exceptionReturn(std::uint32_t excReturn) {
        Access access(*this);
        if (auto failed = exceptions_.returnFrom(excReturn, access)) return raiseFault(toFault(*failed));
        cycles_ += core::kExceptionReturnCycles;
        if (observer_) observer_->exceptionReturned(core::kExceptionReturnCycles);
        return std::nullopt;
    }

    std::optional<Halt> supervisorCall(std::uint32_t pc) {
        Access access(*this);
        if (auto failed = exceptions_.supervisorCall(pc, access)) {
            if (failed->kind == FaultKind::SvcEscalation) return raiseFault(toFault(*failed));
            return takeHardFault(toFault(*failed));
        }
        cycles_ += core::kExceptionEntryCycles;
        if (observer_) observer_->exceptionEntered(11, read(UC_ARM_REG_PC) & ~1U, core::kExceptionEntryCycles);
        return std::nullopt;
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
        Access access(*this);
        const core::ExceptionModel::Escalation escalation = exceptions_.takeHardFault(fault.pc, access);
        if (!escalation.lockedUp) {
            cycles_ += core::kExceptionEntryCycles;
            if (observer_) observer_->exceptionEntered(3, read(UC_ARM_REG_PC) & ~1U, core::kExceptionEntryCycles);
            return std::nullopt;
        }
        lockupFault_ = escalation.entryFault ? toFault(*escalation.entryFault) : fault;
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
        exceptions_.reset();
        asleep_ = waitingForEvent_ = false;
        lockupFault_.reset();
        caughtFault_.reset();
        resumeOverBreakpoint_ = kNoInstruction;
        waits_.forget();
        setPrimaskWatch(false);
        if (observer_) observer_->reset();
        owner_.resetDone.emit(kind);
    }

    // ---- Halts and the PC.

    void setPc(std::uint32_t address) {
        write(UC_ARM_REG_PC, address | 1U);  // M-profile runs Thumb only; the T bit lives in xPSR
        lastInsn_ = kNoInstruction;
        pendingExtra_ = 0;
        previousBlock_ = kNoInstruction;
        current_ = nullptr;
        loopCheck_ = false;
    }

    Halt makeHalt(HaltReason reason) const {
        Halt halt;
        halt.reason = reason;
        halt.timePs = device_.nowPs();
        halt.registers = registers();
        return halt;
    }

    // Code lives in flash or RAM only.
    std::optional<std::uint16_t> halfwordAt(std::uint32_t address) const {
        const std::uint8_t* p = kFlash.contains(address, 2) ? &memory_->flash[address - kFlash.base]
                                : kRam.contains(address, 2) ? &memory_->ram[address - kRam.base]
                                                            : nullptr;
        if (!p) return std::nullopt;
        return static_cast<std::uint16_t>(p[0] | p[1] << 8);
    }

    EmuCore& owner_;
    model::Device& device_;
    Options options_;
    std::unique_ptr<Memory> memory_;
    CodeMap code_;
    std::unique_ptr<UnicornEngine> step_;   // after the memory they map
    std::unique_ptr<UnicornEngine> block_;  // none for the reference engine
    UnicornEngine* engine_ = nullptr;       // the one that holds the registers
    std::optional<FirmwareImage> image_;
    SteadyWallClock ownClock_;
    Pacer pacer_;
    std::shared_ptr<Impl*> alive_;
    IdleHook idleHook_;
    bool running_ = false;
    std::exception_ptr error_;
    bool ramCodeSeen_ = false;

    // Accounting.
    std::uint64_t instructions_ = 0;
    std::uint64_t skippedInstructions_ = 0;
    std::uint64_t cycles_ = 0;
    std::uint64_t flushedCycles_ = 0;  // charged to the device
    std::uint64_t stopCycle_ = kNever;
    std::uint64_t stopInstruction_ = kNever;
    std::uint32_t lastInsn_ = kNoInstruction;  // the step engine's instruction
    std::uint32_t fallthrough_ = 0;
    std::uint8_t pendingExtra_ = 0;
    bool watchPrimask_ = false;
    bool stepChecks_ = false;
    bool loopCheck_ = false;
    std::uint64_t lastSkipEnd_ = 0;  // instructions_ at the end of the last skipped stretch
    std::uint64_t waitSincePs_ = 0;  // the start of the first stretch of those just before it
    bool alignStackPointersDue_ = false;  // the instruction just run was an MSR MSP or MSR PSP
    std::atomic<bool> stopRequested_{false};
    mutable std::mutex stopMutex_;  // runsEnded_ with stopRequested_ for a run's stop
    std::uint64_t runsEnded_ = 0;
    std::atomic<bool> postPending_{false};
    std::mutex postMutex_;
    std::vector<std::function<void()>> posted_;
    std::uint64_t limitPs_ = kNever;
    bool untilSet_ = false;
    bool untilWatchesOnlyTheDevice_ = false;
    bool deviceWritten_ = false;  // by the core, since the condition was last asked
    bool gridElided_ = false;

    // The block engine.
    CodeMap::Block* current_ = nullptr;
    CodeMap::Block* lastBlock_ = nullptr;  // the last one looked up in flash
    std::uint32_t blockAddress_ = kNoInstruction;  // a block whose hook stopped the engine before it
    std::uint32_t resumeAt_ = kNoInstruction;      // after a hint the core carried out
    std::uint64_t blockStart_ = 0;
    std::uint64_t blockInstructions_ = 0;
    std::size_t attributed_ = kNoIndex;
    unsigned attributedAccess_ = 0;
    std::uint32_t exactPc_ = kNoInstruction;
    std::uint32_t previousBlock_ = kNoInstruction;
    struct ExactPcHook {
        std::uint32_t last;
        uc_hook hook;
    };
    std::map<std::uint32_t, ExactPcHook> exactPcHooks_;  // by the first instruction they cover
    std::map<std::uint32_t, uc_hook> hintHooks_;         // by the hint's address
    // The read of a pass of a block that polls on itself, which left the device unchanged.
    struct PollRepeat {
        const CodeMap::Block* block;
        std::uint32_t end;
        std::uint64_t version;  // the device's, after the read
        model::PolledAccess access;  // from the start of the pass
    };
    PollRepeat pollRepeat_{};
    // The last block that spins on itself run, and the peripheral accesses
    // made before it: the same after its pass, the pass made none.
    struct Spin {
        const CodeMap::Block* block = nullptr;
        std::uint32_t end = 0;
        std::uint64_t accesses = 0;
    };
    Spin spin_;
    std::uint64_t peripheralAccesses_ = 0;
    bool pollRepeated_ = false;  // pollRepeat_ is of the pass that ends at the next block
    std::uint32_t hookedAddress_ = kNoInstruction;  // the instruction of the block running the last code hook was for
    // Where the block engine stops inside the block run from instruction count
    // stopRun_ (its blockInstructions_), and whether that run is a poll block's
    // pass at a fixed point; of no other run.
    std::uint64_t stopRun_ = kNever;
    bool pollAtStop_ = false;
    struct PollPath {
        bool armed = false;
        std::vector<const CodeMap::Block*> blocks;
        std::uint64_t startCycle = 0, startInstructions = 0;
        std::uint64_t version = 0;               // the device's after the last read
        std::vector<model::PolledAccess> reads;  // from the start of the pass
    };
    PollPath path_;
    std::size_t stopInBlock_ = kNoIndex;    // where in the block running the block engine stops itself
    struct StopHook {
        std::uint32_t address;
        uc_hook hook;  // 0: a hook of another purpose serves
    };
    std::optional<StopHook> stopHook_;  // for this slice
    unsigned stopHooksSet_ = 0;
    bool stepMode_ = false;
    std::uint32_t stepBudget_ = 0;
    bool handbackDue_ = false;
    bool skippedLastSlice_ = false;
    std::optional<Completion> completion_;
    std::array<std::uint32_t, 9> transferredWords_{};  // the peripheral words the instruction running has loaded

    // Breakpoints, code hooks, watchpoints.
    std::map<std::uint32_t, AddressHook> addressHooks_;
    std::uint32_t resumeOver_ = kNoInstruction;
    std::uint32_t resumeOverBreakpoint_ = kNoInstruction;
    struct Watch {
        std::uint32_t address;
        std::uint32_t length;
        WatchKind kind;
    };
    std::vector<Watch> watches_;
    std::optional<WatchHit> watchHit_;

    // What ended the slice.
    SliceStop sliceStop_ = SliceStop::None;
    std::optional<Fault> accessFault_;
    std::optional<AccessAt> faultAt_;
    std::optional<Unmapped> unmapped_;
    std::optional<std::uint32_t> interrupt_;
    std::uint32_t readValue_ = 0;
    std::uint32_t accessPc_ = kNoInstruction;

    // Waits.
    core::WaitDetector waits_;
    Verify verify_;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pendingVerify_;

    // The exception model.
    core::ExceptionModel exceptions_{device_};
    bool asleep_ = false;
    bool waitingForEvent_ = false;  // asleep in WFE rather than WFI
    std::optional<Fault> lockupFault_;
    std::optional<Fault> caughtFault_;
    std::optional<ResetKind> resetPending_;
};

// ---------------------------------------------------------------------------

EmuCore::EmuCore(model::Device& device, Options options)
    : impl_(std::make_unique<Impl>(*this, device, options)) {}

EmuCore::~EmuCore() = default;

void EmuCore::load(const FirmwareImage& image) { impl_->load(image); }
const FirmwareImage* EmuCore::image() const { return impl_->image(); }
void EmuCore::reset() { impl_->reset(); }
void EmuCore::setCycleObserver(CycleObserver* observer) { impl_->observer_ = observer; }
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
void EmuCore::requestStop(std::uint64_t run) { impl_->requestStop(run); }
std::uint64_t EmuCore::runsEnded() const { return impl_->runsEnded(); }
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
bool EmuCore::addWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
    return impl_->addWatchpoint(address, length, kind);
}
void EmuCore::removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
    impl_->removeWatchpoint(address, length, kind);
}
void EmuCore::addCodeHook(std::uint32_t address, std::function<void()> hook) { impl_->addCodeHook(address, std::move(hook)); }
void EmuCore::removeCodeHook(std::uint32_t address) { impl_->removeCodeHook(address); }
void EmuCore::onIdle(IdleHook hook) { impl_->onIdle(std::move(hook)); }
std::uint64_t EmuCore::instructions() const { return impl_->instructions(); }
std::uint64_t EmuCore::cycles() const { return impl_->cycles(); }
std::uint64_t EmuCore::instructionsSkipped() const { return impl_->instructionsSkipped(); }
std::uint32_t EmuCore::accessPc() const { return impl_->accessPc(); }
const EmuCore::Options& EmuCore::options() const { return impl_->options(); }
bool EmuCore::asleep() const { return impl_->asleep(); }
bool EmuCore::lockedUp() const { return impl_->lockedUp(); }
std::string EmuCore::describeAddress(std::uint32_t address) const { return impl_->describeAddress(address); }
model::Device& EmuCore::device() { return impl_->device(); }

}  // namespace tdr71x::emu
