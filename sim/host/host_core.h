// The host core: what stands in for the Cortex-M0+ when the firmware is
// compiled natively and linked against the device model. It carries every
// register access to the model, charges virtual time for it, takes interrupts
// between accesses, and stops the firmware where the device would halt
// (breakpoint, bus fault, VLLS3, a wait nothing will end).
//
// A wait is fast-forwarded with the emulator's rule (core/wait_detector.h):
// the same read of the same call site returning the same value with the
// device unchanged, twice over one pass, and the same call chain at both
// ends of it, since native registers and memory cannot be looked at. Time
// then jumps by whole passes to just before the next event. A wait that
// counts in a native variable looks the same from here: the emulator is the
// reference for such loops.
#pragma once

#include <array>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/exception_model.h"
#include "core/halt.h"
#include "core/wait_detector.h"
#include "model/device.h"

namespace tdr71x::host {

using core::HaltReason;

struct FailedCheck {
    std::string expression;
    std::string file;
    int line;
};

// Why a run ended: Returned, Breakpoint (BKPT, a failed check for one),
// Fault (an access the model refused), LowPower (VLLS3: the core is off),
// Idle (a wait nothing will end), TimeLimit, UnhandledInterrupt (an enabled
// interrupt with no handler: it would spin in the default handler), Reset
// (the device reset itself, the COP watchdog: the firmware starts again).
struct Stop {
    HaltReason reason = HaltReason::Returned;
    std::optional<model::BusFault> fault;  // Fault
    std::uint32_t breakpoint = 0;          // Breakpoint: the instruction's immediate
    unsigned interrupt = 0;                // UnhandledInterrupt: the line
    model::ResetKind reset = model::ResetKind::PowerOn;  // Reset: its cause

    std::string describe() const;
};

class HostCore {
public:
    struct Options {
        std::uint32_t cyclesPerAccess = 4;       // core cycles charged for each register access, and a NOP
        std::uint64_t timeLimitPs = std::numeric_limits<std::uint64_t>::max();  // absolute virtual time
    };
    using Handler = void (*)();
    // Called when the firmware waits and no event is scheduled; returns true if
    // it made something happen (typed a byte, for example), false to stop as Idle.
    using IdleHook = std::function<bool()>;
    // Called after every register access the model accepted, before interrupts
    // are taken: a test can make something happen at an exact point of the
    // firmware (between two reads, say).
    using AccessHook = std::function<void(std::uint32_t address, model::Dir dir, std::uint32_t value)>;

    explicit HostCore(model::Device& device) : HostCore(device, Options{}) {}
    HostCore(model::Device& device, Options options);
    ~HostCore();
    HostCore(const HostCore&) = delete;
    HostCore& operator=(const HostCore&) = delete;

    // Runs `code` as the core would, until it returns or the core stops.
    Stop run(const std::function<void()>& code);

    void setHandler(unsigned line, Handler handler) { handlers_.at(line) = handler; }
    void onIdle(IdleHook hook) { idleHook_ = std::move(hook); }
    void onAccess(AccessHook hook) { accessHook_ = std::move(hook); }
    Options& options() { return options_; }
    model::Device& device() { return device_; }

    bool interruptsMasked() const { return primask_; }
    std::uint32_t mainStackPointer() const { return msp_; }
    // The last run-time check that failed, as the C library reported it.
    const std::optional<FailedCheck>& failedCheck() const { return failedCheck_; }

    // ---- Entry points of the register backend and the core operations.
    static HostCore& current();
    // `site` tells reads apart for the wait rule: the call site in the firmware.
    std::uint32_t read(std::uint32_t address, unsigned width, std::uintptr_t site = 0);
    void write(std::uint32_t address, unsigned width, std::uint32_t value);
    void setPrimask(bool masked);
    void waitForInterrupt();
    void idleCycle(std::uintptr_t site = 0);
    void breakpoint(std::uint32_t value);
    void setMainStackPointer(std::uint32_t value) { msp_ = value; }
    void recordFailedCheck(const char* expression, const char* file, int line);

private:
    // Ends the run. Callers hold no objects with destructors when they call it.
    [[noreturn]] void halt();
    void afterAccess(model::Dir dir, std::uint32_t address, unsigned width, std::uint32_t value, std::uintptr_t site,
                     std::uint64_t versionBefore);
    // One access's (or a NOP's) worth of time.
    void charge(std::uint64_t cycles);
    // A read (or NOP) that repeats the last one of its site: a wait, if the
    // call chain is the same over one pass; then whole passes are skipped.
    void onRepeat(std::uintptr_t site);
    void takeInterrupts();
    // Lets virtual time move on to the next thing that can happen; halts if nothing can.
    void waitForNextEvent();
    void checkTimeLimit();

    model::Device& device_;
    Options options_;
    std::array<Handler, model::Nvic::kLines> handlers_{};
    IdleHook idleHook_;
    AccessHook accessHook_;
    std::jmp_buf* jump_ = nullptr;
    Stop stop_;
    core::ExceptionModel exceptions_{device_};
    bool primask_ = false;
    std::uint32_t msp_ = 0;
    std::uint64_t cycles_ = 0;
    core::WaitDetector waits_;
    // The accesses since the last read of the candidate's site, and the call
    // chain there: a pass of the wait, once it is confirmed.
    struct Candidate {
        std::uintptr_t site = 0;
        std::uint64_t chain = 0;
        std::uint64_t version = 0;  // the device's: nothing may change over the pass
        std::uint64_t cycles = 0;
    };
    std::optional<Candidate> candidate_;
    std::vector<model::PolledAccess> recent_;  // cycle: absolute, until a pass is cut out of them
    std::optional<FailedCheck> failedCheck_;
    std::optional<model::ResetKind> resetSeen_;  // a reset of the device during run()
    std::shared_ptr<HostCore*> alive_;           // lets the device's reset slot outlive the core
};

}  // namespace tdr71x::host
