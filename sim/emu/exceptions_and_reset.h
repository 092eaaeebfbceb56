// Faults, exceptions, sleep and reset on the emulated core: the Armv6-M
// exception model (sim/core) over the engine's registers and RAM (entry and
// return with the frame, SVCall, HardFault and lockup), the faults Unicorn
// reports turned into HardFaults, WFI and WFE and the sleep the device model
// chooses, the hints the core carries out itself (SEV, YIELD, WFE), and the
// reset from the vector table, which the device's reset asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/exception_model.h"
#include "core_state.h"
#include "emu_core.h"
#include "slice_stop.h"
#include "thumb_decode.h"

namespace tdr71x::emu {

class RunLoop;

class ExceptionsAndReset {
public:
    ExceptionsAndReset(RunLoop& core, model::Device& device);

    core::ExceptionModel& model() { return model_; }
    const core::ExceptionModel& model() const { return model_; }
    bool lockedUp() const { return model_.lockedUp(); }
    bool primask() const;

    // Its share of the core's state (core_state.h).
    void saveTo(CoreState& state) const;
    void restoreFrom(const CoreState& state);

    // ---- Reset.
    void onDeviceReset(model::ResetKind kind);
    bool resetPending() const { return resetPending_.has_value(); }
    // The core restarts from the vector table at address 0; RAM keeps its contents.
    void applyPendingReset();

    // ---- Exceptions. On failure nothing has changed and the fault to escalate is returned.
    std::optional<Fault> enter(unsigned number, std::uint32_t returnAddress);
    std::optional<Halt> returnFrom(std::uint32_t excReturn);
    std::optional<Halt> supervisorCall(std::uint32_t pc);
    // PRIMASK cleared with an interrupt pending that it held back: the core looks after each instruction.
    bool watchingPrimask() const { return watchPrimask_; }
    void setPrimaskWatch(bool on);

    // ---- Faults.
    Fault makeFault(FaultKind kind, std::uint32_t pc, std::optional<std::uint32_t> address, std::string what) const;
    // The fault becomes a HardFault, or halts first with Options::haltOnFault.
    std::optional<Halt> raise(Fault fault);
    std::optional<Halt> takeHardFault(const Fault& fault);
    Halt lockupHalt() const;
    // A fault raised with haltOnFault, to take when the core goes on.
    std::optional<Fault> takeCaughtFault() { return std::exchange(caughtFault_, std::nullopt); }
    std::optional<Halt> onInterrupt(std::uint32_t number, std::uint32_t pc);
    std::optional<Halt> fetchFault(std::uint32_t pc);
    std::optional<Halt> invalidInstruction(std::uint32_t pc);

    // ---- Sleep and the hints.
    bool asleep() const { return asleep_; }
    // WFI has run, or a WFE that found the event register clear: the core
    // sleeps (in the mode Device::sleep chooses) until its wake-up.
    void waitForInterrupt();
    void waitForEvent();
    // Runs SEV, YIELD or WFE at `address` (the account at the boundary
    // before it, the engine stopped there): the core goes on after it, or a
    // WFE that finds the event register clear ends the slice to wait.
    void carryOutHint(std::uint32_t address, const DecodedInstruction& d);
    // A slice while asleep: wakes, or lets time pass to the next thing that can happen.
    std::optional<Halt> sleepStep();

private:
    class Access;
    // An exception's entry made: its cycles charged.
    void entered(unsigned number);
    model::Device::PendingException pendingThatWakes(bool primask) const;

    RunLoop& core_;
    model::Device& device_;
    core::ExceptionModel model_;
    bool asleep_ = false;           // in WFI or WFE (Sleep, Stop) or off (VLLS3)
    bool waitingForEvent_ = false;  // asleep in WFE rather than WFI
    bool watchPrimask_ = false;
    std::optional<Fault> lockupFault_;
    std::optional<Fault> caughtFault_;
    std::optional<model::ResetKind> resetPending_;
};

}  // namespace tdr71x::emu
