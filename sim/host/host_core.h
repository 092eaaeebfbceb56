// The host core: what stands in for the Cortex-M0+ when the firmware is
// compiled natively and linked against the device model. It carries every
// register access to the model, charges virtual time for it, takes interrupts
// between accesses, and stops the firmware where the device would halt
// (breakpoint, bus fault, VLLS3, a wait nothing will end).
//
// Polling is fast-forwarded: when the firmware keeps reading and nothing in the
// device changes, virtual time jumps to the next scheduled event, which is the
// earliest moment a read could return something new.
#pragma once

#include <array>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "model/device.h"

namespace tdr71x::host {

enum class StopReason {
    Returned,            // the code handed to run() returned
    Breakpoint,          // BKPT: the firmware halted, for example at a failed check
    BusFault,            // an access the model refused
    LowPower,            // the device entered VLLS3: the core is off
    Idle,                // the firmware waits for something nothing will bring
    TimeLimit,           // the virtual time limit was reached
    UnhandledInterrupt,  // an enabled interrupt with no handler: it would spin in the default handler
    Reset,               // the device reset itself (the COP watchdog): the firmware starts again from reset
};

struct FailedCheck {
    std::string expression;
    std::string file;
    int line;
};

struct Stop {
    StopReason reason = StopReason::Returned;
    std::optional<model::BusFault> fault;  // BusFault
    std::uint32_t breakpoint = 0;          // Breakpoint: the instruction's immediate
    unsigned interrupt = 0;                // UnhandledInterrupt: the line
    model::ResetKind reset = model::ResetKind::PowerOn;  // Reset: its cause

    std::string describe() const;
};

class HostCore {
public:
    struct Options {
        std::uint32_t cyclesPerAccess = 4;       // core cycles charged for each register access
        std::uint32_t quietReadsBeforeSkip = 8;  // reads with nothing changing that count as polling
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
    std::uint32_t read(std::uint32_t address, unsigned width);
    void write(std::uint32_t address, unsigned width, std::uint32_t value);
    void setPrimask(bool masked);
    void waitForInterrupt();
    void idleCycle();
    void breakpoint(std::uint32_t value);
    void setMainStackPointer(std::uint32_t value) { msp_ = value; }
    void recordFailedCheck(const char* expression, const char* file, int line);

private:
    // Ends the run. Callers hold no objects with destructors when they call it.
    [[noreturn]] void halt();
    void afterAccess(bool read, std::uint32_t address, std::uint32_t value);
    // One access's (or a NOP's) worth of time; a read or NOP that sees nothing
    // change counts towards polling.
    void step(bool quiet);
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
    bool primask_ = false;
    bool inHandler_ = false;
    std::uint32_t msp_ = 0;
    std::uint64_t lastVersion_ = 0;
    std::uint32_t quietReads_ = 0;
    std::optional<FailedCheck> failedCheck_;
    std::optional<model::ResetKind> resetSeen_;  // a reset of the device during run()
    std::shared_ptr<HostCore*> alive_;           // lets the device's reset slot outlive the core
};

}  // namespace tdr71x::host
