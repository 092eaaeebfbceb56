#include "host_core.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "tdr71x_backend.h"

namespace tdr71x::host {

namespace {

HostCore* g_current = nullptr;

constexpr std::uint32_t kExceptionCycles = 16;  // entry and return, as on the M0+

Stop stopFor(StopReason reason) {
    Stop stop;
    stop.reason = reason;
    return stop;
}

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "host core: %s\n", what);
    std::abort();
}

}  // namespace

std::string Stop::describe() const {
    switch (reason) {
        case StopReason::Returned: return "returned";
        case StopReason::Breakpoint: return "halted at breakpoint " + std::to_string(breakpoint);
        case StopReason::BusFault: return fault ? fault->describe() : "bus fault";
        case StopReason::LowPower: return "entered VLLS3";
        case StopReason::Idle: return "idle: waiting for something nothing will bring";
        case StopReason::TimeLimit: return "virtual time limit reached";
        case StopReason::UnhandledInterrupt:
            return "interrupt line " + std::to_string(interrupt) + " has no handler (default handler spins)";
        case StopReason::Reset: return "the device reset (" + std::string(model::toString(reset)) + ")";
    }
    return "?";
}

HostCore::HostCore(model::Device& device, Options options) : device_(device), options_(options) {
    if (g_current) throw std::logic_error("only one host core can exist at a time");
    g_current = this;
    lastVersion_ = device_.stateVersion();
    alive_ = std::make_shared<HostCore*>(this);
    device_.resetDone.connect([alive = std::weak_ptr(alive_)](model::ResetKind kind) {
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
    inHandler_ = false;
    resetSeen_.reset();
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

std::uint32_t HostCore::read(std::uint32_t address, unsigned width) {
    std::uint32_t value = 0;
    bool faulted = false;
    {
        model::BusResult r = device_.read(address, width);
        if (r.ok()) {
            value = r.value;
        } else {
            stop_ = stopFor(StopReason::BusFault);
            stop_.fault = std::move(r.fault);
            faulted = true;
        }
    }
    if (faulted) halt();
    afterAccess(true, address, value);
    return value;
}

void HostCore::write(std::uint32_t address, unsigned width, std::uint32_t value) {
    bool faulted = false;
    {
        model::BusResult r = device_.write(address, width, value);
        if (!r.ok()) {
            stop_ = stopFor(StopReason::BusFault);
            stop_.fault = std::move(r.fault);
            faulted = true;
        }
    }
    if (faulted) halt();
    afterAccess(false, address, value);
}

void HostCore::afterAccess(bool read, std::uint32_t address, std::uint32_t value) {
    if (accessHook_) accessHook_(address, read ? model::Dir::Read : model::Dir::Write, value);
    step(read);
}

void HostCore::step(bool quiet) {
    device_.runCycles(options_.cyclesPerAccess);
    const std::uint64_t version = device_.stateVersion();
    if (!quiet || version != lastVersion_) {
        lastVersion_ = version;
        quietReads_ = 0;
    } else if (++quietReads_ >= options_.quietReadsBeforeSkip) {
        quietReads_ = 0;
        waitForNextEvent();
    }
    checkTimeLimit();
    takeInterrupts();
}

void HostCore::idleCycle() { step(true); }

void HostCore::checkTimeLimit() {
    // A reset ends the firmware's run where time brought it: nothing it did before counts.
    if (resetSeen_) {
        stop_ = stopFor(StopReason::Reset);
        stop_.reset = *resetSeen_;
        resetSeen_.reset();
        halt();
    }
    if (device_.nowPs() < options_.timeLimitPs) return;
    stop_ = stopFor(StopReason::TimeLimit);
    halt();
}

void HostCore::waitForNextEvent() {
    const std::optional<std::uint64_t> next = device_.clock().nextEventTime();
    if (next) {
        device_.advanceTo(std::min(*next, options_.timeLimitPs));
        checkTimeLimit();
        return;
    }
    if (idleHook_ && idleHook_()) return;
    stop_ = stopFor(StopReason::Idle);
    halt();
}

void HostCore::takeInterrupts() {
    if (primask_ || inHandler_) return;
    model::Nvic& nvic = device_.nvic();
    while (const std::optional<unsigned> line = nvic.nextPending()) {
        if (!handlers_[*line]) {
            stop_ = stopFor(StopReason::UnhandledInterrupt);
            stop_.interrupt = *line;
            halt();
        }
        nvic.acknowledge(*line);
        device_.runCycles(kExceptionCycles);
        inHandler_ = true;
        handlers_[*line]();
        inHandler_ = false;
        nvic.complete(*line);
        checkTimeLimit();  // a source the handler never clears keeps the core here, as on the device
        if (primask_) break;
    }
}

void HostCore::setPrimask(bool masked) {
    primask_ = masked;
    if (!masked) takeInterrupts();
}

void HostCore::waitForInterrupt() {
    const model::PowerMode mode = device_.sleep();
    if (mode == model::PowerMode::Vlls3) {
        stop_ = stopFor(StopReason::LowPower);
        halt();
    }
    // A pending enabled interrupt wakes the core even while PRIMASK masks it.
    while (!device_.nvic().anyEnabledPending()) waitForNextEvent();
    device_.setPowerMode(model::PowerMode::Run);
    lastVersion_ = device_.stateVersion();
    quietReads_ = 0;
    takeInterrupts();
}

void HostCore::breakpoint(std::uint32_t value) {
    stop_ = stopFor(StopReason::Breakpoint);
    stop_.breakpoint = value;
    halt();
}

void HostCore::recordFailedCheck(const char* expression, const char* file, int line) {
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
void __NOP(void) { tdr71x::host::HostCore::current().idleCycle(); }
void __DSB(void) {}
void __ISB(void) {}
void tdr71x_host_bkpt(uint32_t value) { tdr71x::host::HostCore::current().breakpoint(value); }
void tdr71x_host_failed_check(const char* expression, const char* file, int line) {
    tdr71x::host::HostCore::current().recordFailedCheck(expression, file, line);
}
}
