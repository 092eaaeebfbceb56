/*
 * Carries out what takes the core out of plain execution: exceptions, faults, resets, hints and
 * sleep. core::ExceptionModel decides on entry, return and escalation and reaches registers and
 * RAM through the Access adapter; the code here charges the cycles, tells the observer and the
 * owner, and builds the Halt. An empty optional<Halt> means that the core goes on from the
 * registers as they now stand. A device reset is only noted when it is signalled and takes effect
 * in applyPendingReset(), while a sleeping core moves on through repeated calls of sleepStep().
 */
#include "exceptions_and_reset.h"

#include <cstdio>

#include "memory_map.h"
#include "run_loop.h"

namespace tdr71x::emu {

using model::PowerMode;

// The exception model's view of this core.
class ExceptionsAndReset::Access final : public core::CoreAccess {
public:
    explicit Access(RunLoop& core) : core_(core) {}
    std::uint32_t reg(Reg r) const override { return core_.reg(r); }
    void setReg(Reg r, std::uint32_t value) override { core_.setReg(r, value); }
    void setIpsr(std::uint32_t number) override { core_.write(UC_ARM_REG_IPSR, number); }
    std::optional<std::uint32_t> readWord(std::uint32_t address) const override { return core_.memoryWord(address); }
    bool writeFrame(std::uint32_t address, const Frame& frame) override {
        // A frame is eight words, 0x20 bytes, and must lie wholly in RAM: it is written complete
        // or not at all, and false lets the model treat the stacking as failed.
        if (!kRam.contains(address, 0x20)) return false;
        std::uint8_t bytes[32];
        // Little-endian, as the core reads it back: 0x12345678 in frame[1] becomes 78 56 34 12 in
        // bytes 4 to 7.
        for (std::size_t i = 0; i < frame.size(); ++i)
            for (std::size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(frame[i] >> (8 * b));
        core_.engines().active().writeMemory(address, bytes, sizeof bytes);
        return true;
    }
    std::optional<Frame> readFrame(std::uint32_t address) const override {
        if (!kRam.contains(address, 0x20)) return std::nullopt;
        Frame frame;
        // The range check above covers the last word, at address + 28, so each memoryWord() has a
        // value to dereference.
        for (std::uint32_t i = 0; i < 8; ++i) frame[i] = *core_.memoryWord(address + 4U * i);
        return frame;
    }

private:
    RunLoop& core_;
};

ExceptionsAndReset::ExceptionsAndReset(RunLoop& core, model::Device& device)
    : core_(core), device_(device), model_(device) {}

void ExceptionsAndReset::saveTo(CoreState& state) const {
    state.exceptions = model_.state();
    state.asleep = asleep_;
    state.waitingForEvent = waitingForEvent_;
    state.primaskWatched = watchPrimask_;
    state.lockupFault = lockupFault_;
    state.caughtFault = caughtFault_;
    state.resetPending = resetPending_;
}

void ExceptionsAndReset::restoreFrom(const CoreState& state) {
    model_.restore(state.exceptions);
    asleep_ = state.asleep;
    waitingForEvent_ = state.waitingForEvent;
    lockupFault_ = state.lockupFault;
    caughtFault_ = state.caughtFault;
    resetPending_ = state.resetPending;
    // Goes through the setter, unlike the other fields, so that the step runner's checks are
    // brought up to date with the restored flag.
    setPrimaskWatch(state.primaskWatched);
}

bool ExceptionsAndReset::primask() const { return (core_.read(UC_ARM_REG_PRIMASK) & 1U) != 0; }

// ---- Reset.

void ExceptionsAndReset::onDeviceReset(model::ResetKind kind) {
    // Registers stay untouched until the slice has stopped. A second reset signalled before then
    // replaces the kind of the first.
    resetPending_ = kind;
    core_.stopBeforeNext(SliceStop::Reset);
}

void ExceptionsAndReset::applyPendingReset() {
    if (!resetPending_) return;
    // Copied out because the optional is emptied here, while resetDone needs the kind at the very
    // end.
    const model::ResetKind kind = *resetPending_;
    resetPending_.reset();
    // The vector table's first word is the initial main stack pointer, the second the entry
    // address; one that cannot be read counts as 0.
    const std::uint32_t sp = core_.memoryWord(kFlash.base).value_or(0);
    const std::uint32_t entry = core_.memoryWord(kFlash.base + 4).value_or(0);
    // IPSR 0 is Thread mode, and CONTROL 0 selects the main stack.
    core_.write(UC_ARM_REG_IPSR, 0);
    core_.write(UC_ARM_REG_CONTROL, 0);
    core_.write(UC_ARM_REG_PRIMASK, 0);
    core_.write(UC_ARM_REG_PSP, 0);
    core_.write(UC_ARM_REG_MSP, alignedStackPointer(sp));
    // The architecture leaves these unknown after a reset; zeroes make every reset start from the
    // same state.
    for (int r : {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,
                  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12})
        core_.write(r, 0);
    core_.write(UC_ARM_REG_LR, 0xFFFFFFFFU);
    core_.setPc(entry);
    // Bit 0 of the entry vector becomes the Thumb bit: 0x411 sets it, 0x410 leaves it clear, which
    // is the state invalidInstruction() reports as InvalidState.
    core_.write(UC_ARM_REG_XPSR, (entry & 1U) ? core::kXpsrThumb : 0U);
    // What the core remembered from before the reset goes as well: active exceptions, sleep, kept
    // faults, the last halt and the wait detection. resetDone comes last, so that its listeners
    // find the core fully restarted.
    model_.reset();
    asleep_ = waitingForEvent_ = false;
    lockupFault_.reset();
    caughtFault_.reset();
    core_.hooks().forgetHalt();
    core_.waits().forget();
    setPrimaskWatch(false);
    if (core_.observer()) core_.observer()->reset();
    core_.owner().resetDone.emit(kind);
}

// ---- Exceptions.

void ExceptionsAndReset::setPrimaskWatch(bool on) {
    watchPrimask_ = on;
    core_.steps().updateChecks();
}

// A failed entry is handed back as a Fault, not raised, so the caller decides what becomes of it;
// no entry cycles are charged for it.
std::optional<Fault> ExceptionsAndReset::enter(unsigned number, std::uint32_t returnAddress) {
    Access access(core_);
    if (auto failed = model_.enter(number, returnAddress, access))
        return makeFault(failed->kind, failed->pc, failed->address, failed->what);
    entered(number);
    return std::nullopt;
}

std::optional<Halt> ExceptionsAndReset::returnFrom(std::uint32_t excReturn) {
    Access access(core_);
    // A return that fails becomes a fault of its own and is not charged the return cycles.
    if (auto failed = model_.returnFrom(excReturn, access))
        return raise(makeFault(failed->kind, failed->pc, failed->address, failed->what));
    core_.account().cycles += core::kExceptionReturnCycles;
    if (core_.observer()) core_.observer()->exceptionReturned(core::kExceptionReturnCycles);
    return std::nullopt;
}

std::optional<Halt> ExceptionsAndReset::supervisorCall(std::uint32_t pc) {
    Access access(core_);
    if (auto failed = model_.supervisorCall(pc, access)) {
        Fault fault = makeFault(failed->kind, failed->pc, failed->address, failed->what);
        // An SVC that escalates goes through raise(), which sets the PC to the fault and may halt
        // there. Other failures go on to the HardFault with the PC as the model left it.
        if (failed->kind == FaultKind::SvcEscalation) return raise(std::move(fault));
        return takeHardFault(fault);
    }
    entered(core::kSvCall);
    return std::nullopt;
}

void ExceptionsAndReset::entered(unsigned number) {
    core_.account().cycles += core::kExceptionEntryCycles;
    // Called after the model's entry, so the PC read here is the handler's; bit 0 is masked off to
    // give the instruction's address.
    if (core_.observer())
        core_.observer()->exceptionEntered(number, core_.read(UC_ARM_REG_PC) & ~1U, core::kExceptionEntryCycles);
}

// ---- Faults.

Fault ExceptionsAndReset::makeFault(FaultKind kind, std::uint32_t pc, std::optional<std::uint32_t> address,
                                    std::string what) const {
    // kNoInstruction stands for a fault without an instruction of its own; the current PC is used
    // in its place, in the text as well.
    if (pc == kNoInstruction) pc = core_.read(UC_ARM_REG_PC);
    what += " at pc " + core_.describeAddress(pc);
    return Fault{kind, pc, address, std::nullopt, std::move(what)};
}

std::optional<Halt> ExceptionsAndReset::raise(Fault fault) {
    // Moves the PC back to the faulting instruction first, so that a halt shows the registers
    // there.
    core_.setPc(fault.pc);
    if (core_.options().haltOnFault) {
        Halt halt = core_.makeHalt(HaltReason::Fault);
        halt.fault = fault;
        // Moved only after the halt has its copy. It is kept because the HardFault has not been
        // taken yet, and it is part of the saved state.
        caughtFault_ = std::move(fault);
        return halt;
    }
    return takeHardFault(fault);
}

std::optional<Halt> ExceptionsAndReset::takeHardFault(const Fault& fault) {
    // Emitted before the model acts, so listeners still see the state from before the HardFault
    // entry.
    core_.owner().faulted.emit(fault);
    Access access(core_);
    const core::ExceptionModel::Escalation escalation = model_.takeHardFault(fault.pc, access);
    if (!escalation.lockedUp) {
        entered(core::kHardFault);
        return std::nullopt;
    }
    // If the HardFault entry itself failed, its fault is the one reported; otherwise it is the
    // fault that could not be escalated, such as one inside the HardFault handler.
    lockupFault_ = escalation.entryFault ? makeFault(escalation.entryFault->kind, escalation.entryFault->pc,
                                                     escalation.entryFault->address, escalation.entryFault->what)
                                         : fault;
    return lockupHalt();
}

Halt ExceptionsAndReset::lockupHalt() const {
    Halt halt = core_.makeHalt(HaltReason::Lockup);
    // Taken from the stored fault, so the same halt can be built again while the core stays locked
    // up, also after restoreFrom().
    halt.fault = lockupFault_;
    return halt;
}

std::optional<Halt> ExceptionsAndReset::onInterrupt(std::uint32_t number, std::uint32_t pc) {
    switch (static_cast<UnicornInterrupt>(number)) {
        case UnicornInterrupt::Breakpoint: {  // halt on it; going on executes it again
            core_.account().abandon();
            Halt halt = core_.makeHalt(HaltReason::Breakpoint);
            // The immediate is the low byte of the BKPT encoding: 0xBE05 gives 5.
            halt.breakpoint = static_cast<std::uint8_t>(core_.halfwordAt(pc).value_or(0) & 0xFFU);
            return halt;
        }
        case UnicornInterrupt::SupervisorCall: return supervisorCall(pc);
        // Unicorn reports a branch to an EXC_RETURN value this way; fetchFault() tells a real
        // return from a bad branch, so prefetch aborts share it.
        case UnicornInterrupt::ExceptionExit: return fetchFault(pc);
        case UnicornInterrupt::DataAbort:
            core_.account().abandon();
            return raise(makeFault(FaultKind::Unaligned, pc, std::nullopt, "unaligned access"));
        case UnicornInterrupt::PrefetchAbort: return fetchFault(pc);
        case UnicornInterrupt::Undefined: return invalidInstruction(pc);
        default:
            core_.account().abandon();
            return raise(makeFault(FaultKind::UndefinedInstruction, pc, std::nullopt,
                                   "exception " + std::to_string(number) + " raised by the instruction"));
    }
}

std::optional<Halt> ExceptionsAndReset::fetchFault(std::uint32_t pc) {
    const bool excReturn = pc >= 0xF0000000U;
    // Only Handler mode can return from an exception; in Thread mode the same value is a fetch
    // fault. The PC has lost bit 0, which lives on as the Thumb bit, so it is put back: 0xFFFFFFF8
    // with Thumb set becomes 0xFFFFFFF9.
    if (excReturn && model_.handlerMode())
        return returnFrom(pc | ((core_.read(UC_ARM_REG_XPSR) & core::kXpsrThumb) ? 1U : 0U));
    std::string what = "instruction fetch at " + hex(pc) + ": " +
                       (inPeripherals(pc) ? std::string("peripherals are execute-never") : "nothing executable is there");
    if (excReturn) what += " (an EXC_RETURN value in Thread mode)";
    return raise(makeFault(FaultKind::Fetch, pc, pc, std::move(what)));
}

std::optional<Halt> ExceptionsAndReset::invalidInstruction(std::uint32_t pc) {
    // Abandoned only if the account's last instruction is this one; otherwise an earlier,
    // completed instruction would be hit.
    if (core_.account().lastInstruction == pc) core_.account().abandon();
    // Tested before the encoding is looked at: with the Thumb bit clear no instruction can
    // execute, however valid its halfword.
    if ((core_.read(UC_ARM_REG_XPSR) & core::kXpsrThumb) == 0)
        return raise(makeFault(FaultKind::InvalidState, pc, std::nullopt, "execution with the Thumb bit clear"));
    char what[64];
    std::snprintf(what, sizeof what, "undefined instruction %04X", core_.halfwordAt(pc).value_or(0));
    return raise(makeFault(FaultKind::UndefinedInstruction, pc, std::nullopt, what));
}

// ---- Sleep and the hints.

// Whatever would wake the core at once keeps it from sleeping: for WFI an
// exception that could preempt with PRIMASK clear, for WFE one that preempts
// as PRIMASK stands (as sleepStep wakes them).
void ExceptionsAndReset::waitForInterrupt() {
    // Device::sleep() answers Run if the core did not go to sleep. With PRIMASK set and an
    // interrupt pending, WFI gets CouldPreempt here, while waitForEvent() passes PRIMASK on and
    // gets None.
    asleep_ = device_.sleep(pendingThatWakes(false)) != PowerMode::Run;
    waitingForEvent_ = false;
}

void ExceptionsAndReset::waitForEvent() {
    asleep_ = device_.sleep(pendingThatWakes(primask())) != PowerMode::Run;
    // Set only if the core really sleeps; it makes sleepStep() apply the WFE rule for waking in
    // place of the WFI one.
    waitingForEvent_ = asleep_;
}

model::Device::PendingException ExceptionsAndReset::pendingThatWakes(bool primask) const {
    return model_.preempting(primask) ? model::Device::PendingException::CouldPreempt
                                      : model::Device::PendingException::None;
}

void ExceptionsAndReset::carryOutHint(std::uint32_t address, const DecodedInstruction& d) {
    CycleAccount& account = core_.account();
    account.lastInstruction = address;
    account.charge(d.timing.cycles, 1, 0, address + d.size);
    if (core_.observer()) core_.observer()->instruction(address, d.timing.cycles);
    core_.blocks().flowMoved();
    // The hint is complete at this point: a two-byte one at 0x4A2 is charged and the core goes on
    // at 0x4A4, whatever the reason for the stop.
    core_.putPcAfterStop(address + d.size);
    SliceStop why = SliceStop::Hint;
    switch (d.hint) {
        case Hint::SendEvent: model_.sendEvent(); break;
        case Hint::WaitForEvent:
            // Going to sleep is not done here, only asked for through the stop's reason. If an
            // event was already registered, the WFE goes on like any other hint.
            if (model_.waitForEvent() == core::ExceptionModel::WaitForEvent::Waits) why = SliceStop::WaitForEvent;
            break;
        case Hint::Yield:
        case Hint::None: break;
    }
    // The slice's stop, an instruction limit or a request may fall right after it.
    if (why == SliceStop::Hint && account.atStop()) why = SliceStop::Budget;
    core_.stopHere(why);
}

std::optional<Halt> ExceptionsAndReset::sleepStep() {
    const PowerMode mode = device_.powerMode();
    // The device is already running again, so only the flags here have to follow.
    if (mode == PowerMode::Run) {
        asleep_ = waitingForEvent_ = false;
        return std::nullopt;
    }
    // An interrupt that could preempt wakes the core from WFI, PRIMASK or
    // not; with PRIMASK set the core goes on after the WFI without taking it.
    // WFE wakes for an event (which it clears) or an interrupt that preempts
    // as things stand.
    const bool wakes = waitingForEvent_ ? model_.waitForEvent() == core::ExceptionModel::WaitForEvent::GoesOn ||
                                              model_.preempting(primask()).has_value()
                                        : model_.preempting(false).has_value();
    // In VLLS3 the core is off and no interrupt resumes it here; it comes back through the wake-up
    // reset.
    if (mode != PowerMode::Vlls3 && wakes) {
        device_.setPowerMode(PowerMode::Run);
        asleep_ = waitingForEvent_ = false;
        return std::nullopt;
    }
    // If time has passed, the caller looks again, as an event may have made an interrupt pending
    // or changed the power mode. Otherwise nothing is left to wait for and the run halts as Idle.
    if (core_.waitForSomething() == RunLoop::Waited::TimePassed) return std::nullopt;
    return core_.makeHalt(HaltReason::Idle);
}

}  // namespace tdr71x::emu
