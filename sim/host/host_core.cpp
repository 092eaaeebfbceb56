/*
 * Runs native firmware and turns its register accesses, NOPs and WFI into steps of the device
 * model. An access reaches the device first, then cycles are charged, a wait may be skipped, a
 * reset or the time limit is checked, and last interrupts are taken, whose handlers come back
 * through the same steps. A stop before the code returns fills stop_ and then calls halt(), which
 * jumps back into run().
 */
#include "host_core.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "tdr71x_backend.h"

namespace tdr71x::host {

namespace {

HostCore* g_current = nullptr;

Stop stopFor(HaltReason reason) {
    Stop stop;
    stop.reason = reason;
    return stop;
}

constexpr std::size_t kLongestPass = 256;  // accesses; a longer loop is not taken for a wait
constexpr std::uint32_t kNoAddress = 0xFFFFFFFFU;  // what a NOP "reads"

// The call chain from here up, as one number: what tells two passes of one
// wait from two calls of one function.
std::uint64_t callChain() {
    void* frames[48];
    const int n = backtrace(frames, 48);
    std::uint64_t h = 1469598103934665603ULL;
    for (int i = 0; i < n; ++i) h = (h ^ reinterpret_cast<std::uintptr_t>(frames[i])) * 1099511628211ULL;
    return h;
}

// Folds a 64-bit address into the detector's 32-bit key: 0x555500001234 becomes 0x1234 ^ 0x5555 =
// 0x4761. Two sites can share a key, so onRepeat compares the whole address again.
std::uint32_t siteKey(std::uintptr_t site) { return static_cast<std::uint32_t>(site ^ (site >> 32)); }

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "host core: %s\n", what);
    std::abort();
}

}  // namespace

std::string Stop::describe() const {
    switch (reason) {
        case HaltReason::Returned: return "returned";
        case HaltReason::Breakpoint: return "halted at breakpoint " + std::to_string(breakpoint);
        case HaltReason::Fault: return fault ? fault->describe() : "bus fault";
        case HaltReason::LowPower: return "entered VLLS3";
        case HaltReason::Idle: return "idle: waiting for something nothing will bring";
        case HaltReason::TimeLimit: return "virtual time limit reached";
        case HaltReason::UnhandledInterrupt:
            return "interrupt line " + std::to_string(interrupt) + " has no handler (default handler spins)";
        case HaltReason::Reset: return "the device reset (" + std::string(model::toString(reset)) + ")";
        default: return std::string(core::toString(reason));
    }
}

HostCore::HostCore(model::Device& device, Options options) : device_(device), options_(options) {
    if (g_current) throw std::logic_error("only one host core can exist at a time");
    g_current = this;
    alive_ = std::make_shared<HostCore*>(this);
    device_.resetDone.connect([alive = std::weak_ptr(alive_)](model::ResetKind kind) {
        // Only notes the reset, and only during run(). checkTimeLimit ends the run once the
        // device's own call has returned, because a longjmp from inside the signal would cut
        // through the device's frames.
        if (const auto core = alive.lock(); core && (*core)->jump_) (*core)->resetSeen_ = kind;
    });
}

HostCore::~HostCore() { g_current = nullptr; }

HostCore& HostCore::current() {
    if (!g_current) fatal("firmware touched the device with no host core in place");
    return *g_current;
}

Stop HostCore::run(const std::function<void()>& code) {
    if (jump_) throw std::logic_error("HostCore::run does not nest");
    std::jmp_buf env;
    jump_ = &env;
    // A run that stopped inside a handler never reached complete(), so the exception state starts
    // afresh; PRIMASK and the cycle count carry over.
    exceptions_.reset();
    resetSeen_.reset();
    // Gives 0 when set and 1 when halt() jumps back here. The reason travels in the member stop_,
    // since a local changed after setjmp has no defined value after the jump.
    if (setjmp(env) == 0) {
        code();
        jump_ = nullptr;
        return Stop{};
    }
    jump_ = nullptr;
    return stop_;
}

void HostCore::halt() {
    if (!jump_) {
        std::fprintf(stderr, "host core: %s, outside HostCore::run\n", stop_.describe().c_str());
        std::abort();
    }
    std::longjmp(*jump_, 1);
}

std::uint32_t HostCore::read(std::uint32_t address, unsigned width, std::uintptr_t site) {
    // Taken before the access, so a change made by the read itself or by the time charged for it
    // does not pass as the state the read found.
    const std::uint64_t versionBefore = device_.stateVersion();
    std::uint32_t value = 0;
    bool faulted = false;
    {
        model::BusResult r = device_.read(address, width);
        if (r.ok()) {
            value = r.value;
        } else {
            stop_ = stopFor(HaltReason::Fault);
            stop_.fault = std::move(r.fault);
            faulted = true;
        }
    }
    // Waits until the block above has destroyed r: longjmp runs no destructors, and jumping over a
    // live object that needs one is undefined.
    if (faulted) halt();
    afterAccess(model::Dir::Read, address, width, value, site, versionBefore);
    return value;
}

void HostCore::write(std::uint32_t address, unsigned width, std::uint32_t value) {
    bool faulted = false;
    {
        model::BusResult r = device_.write(address, width, value);
        if (!r.ok()) {
            stop_ = stopFor(HaltReason::Fault);
            stop_.fault = std::move(r.fault);
            faulted = true;
        }
    }
    if (faulted) halt();
    afterAccess(model::Dir::Write, address, width, value, 0, 0);
}

void HostCore::afterAccess(model::Dir dir, std::uint32_t address, unsigned width, std::uint32_t value,
                           std::uintptr_t site, std::uint64_t versionBefore) {
    if (accessHook_) accessHook_(address, dir, value);
    if (candidate_) {
        // Recorded before charge(), so the entry holds the cycle at which the access began. Once
        // 256 entries are held, the next access drops the candidate.
        if (recent_.size() < kLongestPass)
            recent_.push_back(model::PolledAccess{cycles_, address, static_cast<std::uint8_t>(width), dir, value, std::nullopt});
        else candidate_.reset();
    }
    charge(options_.cyclesPerAccess);
    if (dir == model::Dir::Read && waits_.repeats(core::PollRead{siteKey(site), address, value, versionBefore}))
        onRepeat(site);
    checkTimeLimit();
    takeInterrupts();
}

void HostCore::charge(std::uint64_t cycles) {
    device_.runCycles(cycles);
    cycles_ += cycles;
}

void HostCore::idleCycle(std::uintptr_t site) {
    const std::uint64_t versionBefore = device_.stateVersion();
    charge(options_.cyclesPerAccess);
    if (waits_.repeats(core::PollRead{siteKey(site), kNoAddress, 0, versionBefore})) onRepeat(site);
    checkTimeLimit();
    takeInterrupts();
}

void HostCore::onRepeat(std::uintptr_t site) {
    const std::uint64_t chain = callChain();
    const std::uint64_t version = device_.stateVersion();
    // The first repeat, or one that differs in site, chain or device version, only marks the start
    // of a possible pass. Time is skipped when a later repeat matches it.
    if (!candidate_ || candidate_->site != site || candidate_->chain != chain || candidate_->version != version) {
        candidate_ = Candidate{site, chain, version, cycles_};
        recent_.clear();
        return;
    }
    // A whole pass from the candidate's read to this one changed nothing.
    const std::uint64_t period = cycles_ - candidate_->cycles;
    const std::uint64_t passStart = candidate_->cycles;
    candidate_.reset();
    std::uint64_t deadline = options_.timeLimitPs;
    if (const std::optional<std::uint64_t> next = device_.clock().nextEventTime()) deadline = std::min(deadline, *next);
    // The maximum value means neither a limit nor an event lies ahead, and a core clock of 0
    // leaves no cycles to skip by, so only the idle hook can end the wait.
    if (deadline == std::numeric_limits<std::uint64_t>::max() || device_.clocks().core == 0) {
        recent_.clear();
        if (idleHook_ && idleHook_()) return;
        stop_ = stopFor(HaltReason::Idle);
        halt();
    }
    model::SkippedPolls stretch;
    stretch.periodCycles = period;
    stretch.fromPs = device_.nowPs();
    stretch.hz = device_.clocks().core;
    stretch.remainder = device_.clock().cycleRemainder(stretch.hz);
    for (model::PolledAccess a : recent_) {
        // Makes cycles relative to the pass. With 4 cycles an access, a candidate taken at cycle
        // 104 and a read recorded at 104 give offset 0; that read ends at 108, so the period is 4.
        a.cycle -= passStart;
        stretch.pass.push_back(a);
    }
    recent_.clear();
    stretch.passes = core::wholePassesBefore(0, period, device_.clock().cyclesUntil(deadline, stretch.hz));
    if (stretch.passes == 0) return;
    const std::uint64_t skipped = stretch.passes * period;
    if (!stretch.pass.empty()) device_.recordSkippedPolls(std::move(stretch));
    charge(skipped);
}

void HostCore::checkTimeLimit() {
    // A reset ends the firmware's run where time brought it: nothing it did before counts.
    if (resetSeen_) {
        stop_ = stopFor(HaltReason::Reset);
        stop_.reset = *resetSeen_;
        resetSeen_.reset();
        halt();
    }
    if (device_.nowPs() < options_.timeLimitPs) return;
    stop_ = stopFor(HaltReason::TimeLimit);
    halt();
}

void HostCore::waitForNextEvent() {
    const std::optional<std::uint64_t> next = device_.clock().nextEventTime();
    if (next) {
        // Never goes beyond the limit: with an event at 800 ps and a limit of 500 the clock stops
        // at 500, and the check that follows ends the run.
        device_.advanceTo(std::min(*next, options_.timeLimitPs));
        checkTimeLimit();
        return;
    }
    if (idleHook_ && idleHook_()) return;
    stop_ = stopFor(HaltReason::Idle);
    halt();
}

// Interrupt lines only: the host build has no SysTick or PendSV handlers.
void HostCore::takeInterrupts() {
    // Asks anew after each handler, since it may have changed what is pending. A handler's own
    // accesses end in this function too, so a more urgent line can nest inside it.
    while (const std::optional<core::ExceptionModel::Pending> taken = exceptions_.preempting(primask_)) {
        if (taken->number < core::kFirstIrq) return;
        const unsigned line = taken->number - core::kFirstIrq;
        if (!handlers_[line]) {
            stop_ = stopFor(HaltReason::UnhandledInterrupt);
            stop_.interrupt = line;
            halt();
        }
        // Must come before the handler: its first register access asks for preempting exceptions
        // again and has to find this one active.
        exceptions_.activate(taken->number);
        charge(core::kExceptionEntryCycles);
        handlers_[line]();
        charge(core::kExceptionReturnCycles);
        exceptions_.complete();
        checkTimeLimit();  // a source the handler never clears keeps the core here, as on the device
    }
}

void HostCore::setPrimask(bool masked) {
    primask_ = masked;
    if (!masked) takeInterrupts();
}

void HostCore::waitForInterrupt() {
    const model::PowerMode mode = device_.sleep();
    if (mode == model::PowerMode::Vlls3) {
        stop_ = stopFor(HaltReason::LowPower);
        halt();
    }
    // A pending enabled interrupt wakes the core even while PRIMASK masks it.
    while (!device_.nvic().anyEnabledPending()) waitForNextEvent();
    device_.setPowerMode(model::PowerMode::Run);
    // The sleep moved time through advanceTo(), which adds nothing to cycles_, so a pass measured
    // across it would have too short a period.
    candidate_.reset();
    takeInterrupts();
}

void HostCore::breakpoint(std::uint32_t value) {
    stop_ = stopFor(HaltReason::Breakpoint);
    stop_.breakpoint = value;
    halt();
}

void HostCore::recordFailedCheck(const char* expression, const char* file, int line) {
    // Does not end the run. A later failure overwrites an earlier one, and null texts become empty
    // because std::string cannot be built from a null pointer.
    failedCheck_ = FailedCheck{expression ? expression : "", file ? file : "", line};
}

}  // namespace tdr71x::host

// ---- The core operations of the host backend.

extern "C" {

void __enable_irq(void) { tdr71x::host::HostCore::current().setPrimask(false); }
void __disable_irq(void) { tdr71x::host::HostCore::current().setPrimask(true); }
uint32_t __get_PRIMASK(void) { return tdr71x::host::HostCore::current().interruptsMasked() ? 1U : 0U; }
void __set_MSP(uint32_t topOfMainStack) { tdr71x::host::HostCore::current().setMainStackPointer(topOfMainStack); }
void __WFI(void) { tdr71x::host::HostCore::current().waitForInterrupt(); }
void __NOP(void) {
    // The return address lies in the caller, so separate NOP calls in the firmware count as
    // separate sites.
    tdr71x::host::HostCore::current().idleCycle(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}
void __DSB(void) {}
void __ISB(void) {}
void tdr71x_host_bkpt(uint32_t value) { tdr71x::host::HostCore::current().breakpoint(value); }
void tdr71x_host_failed_check(const char* expression, const char* file, int line) {
    tdr71x::host::HostCore::current().recordFailedCheck(expression, file, line);
}
}
