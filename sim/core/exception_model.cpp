/*
 * Decides which exception runs next and moves a core into and out of it. A decision sets the most
 * urgent pending number against the execution priority, which is worked out afresh from the list
 * of active exceptions each time. That list is the shared state: activation pushes onto it,
 * completion pops it, and the returns use its length to judge whether an EXC_RETURN value fits.
 * Pending bits and priorities stay in the device and are read on demand. Entry and return make all
 * their checks before changing a register or the list, so a reported fault leaves both as they
 * were.
 */
#include "exception_model.h"

#include <algorithm>
#include <cstdio>

#include "model/snapshot.h"

namespace tdr71x::core {

namespace {

// The longest result is ten characters and a terminator, which fits the buffer.
std::string hex(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// The low four bits, 1, 9 and 13, are what returnFrom tells the three apart by.
constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1U;
constexpr std::uint32_t kExcReturnThreadMain = 0xFFFFFFF9U;
constexpr std::uint32_t kExcReturnThreadProcess = 0xFFFFFFFDU;

}  // namespace

std::string exceptionName(unsigned number) {
    switch (number) {
        case kResetException: return "Reset";
        case kNmi: return "NMI";
        case kHardFault: return "HardFault";
        case kSvCall: return "SVCall";
        case kPendSv: return "PendSV";
        case kSysTickException: return "SysTick";
        default: return number >= kFirstIrq ? "IRQ " + std::to_string(number - kFirstIrq) : "exception " + std::to_string(number);
    }
}

// A lower value is more urgent. Only the top two bits of a configurable priority count, giving 0,
// 64, 128 or 192: 0xFF and 0xC0 both come out as 192. The fixed negative values therefore stay
// ahead of every configurable one.
int ExceptionModel::priorityOf(unsigned number) const {
    switch (number) {
        case kNmi: return -2;
        case kHardFault: return -1;
        case kSvCall:
        case kPendSv:
        case kSysTickException: return device_.scb().systemHandlerPriority(number) & 0xC0;
        default:
            return number >= kFirstIrq ? static_cast<int>(device_.nvic().priority(number - kFirstIrq) & 0xC0U)
                                       : kThreadPriority;
    }
}

// The minimum is taken over the whole active list, not just its last entry. With nothing active
// the result is 256, which any configurable priority beats.
int ExceptionModel::executionPriority(bool primask) const {
    int priority = kThreadPriority;
    for (unsigned n : active_) priority = std::min(priority, priorityOf(n));
    // PRIMASK raises the priority to 0 at least, and as preemption needs a strictly lower value,
    // this holds off every configurable exception. An active HardFault keeps its -1.
    if (primask) priority = std::min(priority, 0);
    return priority;
}

// A quick test that ignores active exceptions: it can be true for a PendSV pended inside its own
// handler, while highestPending still finds nothing.
bool ExceptionModel::anythingPending() const {
    return device_.nvic().anyEnabledPending() || device_.scb().sysTickPending() || device_.scb().pendSvPending();
}

bool ExceptionModel::isActive(unsigned number) const {
    return std::find(active_.begin(), active_.end(), number) != active_.end();
}

std::optional<ExceptionModel::Pending> ExceptionModel::highestPending() const {
    if (!anythingPending()) return std::nullopt;
    std::optional<Pending> best;
    // In order of exception number, so that the lowest wins among equal priorities.
    const auto consider = [&](unsigned number) {
        const int p = priorityOf(number);
        // The strict comparison keeps the earlier candidate on a tie: PendSV and SysTick both at
        // 64 leave PendSV chosen, while an interrupt at 0 replaces it.
        if (!best || p < best->priority) best = Pending{number, p};
    };
    if (device_.scb().pendSvPending() && !isActive(kPendSv)) consider(kPendSv);
    if (device_.scb().sysTickPending() && !isActive(kSysTickException)) consider(kSysTickException);
    if (const auto line = device_.nvic().nextPending()) consider(kFirstIrq + *line);
    return best;
}

std::optional<ExceptionModel::Pending> ExceptionModel::preempting(bool primask) const {
    const std::optional<Pending> best = highestPending();
    // Equal priority does not preempt: an exception at 64 stays pending while another at 64 is
    // active, and can be taken once that one completes.
    if (best && best->priority < executionPriority(primask)) return best;
    return std::nullopt;
}

// Only the model's own state is cleared; pending bits and priorities in the device are not touched
// here.
void ExceptionModel::reset() {
    active_.clear();
    lockedUp_ = false;
    event_ = Event::Clear;
}

void ExceptionModel::restore(const State& state) {
    active_ = state.active;
    lockedUp_ = state.lockedUp;
    event_ = state.event;
}

void archiveState(model::StateArchive& a, ExceptionModel::State& state) { a.fields(state.active, state.lockedUp, state.event); }

void ExceptionModel::pended() {
    if (device_.scb().sevOnPend()) event_ = Event::Set;
}

ExceptionModel::WaitForEvent ExceptionModel::waitForEvent() {
    if (event_ == Event::Clear) return WaitForEvent::Waits;
    event_ = Event::Clear;
    return WaitForEvent::GoesOn;
}

// Taking an exception also consumes its pending state, otherwise it would be found pending again
// after its handler returned.
void ExceptionModel::activate(unsigned number) {
    active_.push_back(number);
    event_ = Event::Set;
    if (number >= kFirstIrq) device_.nvic().acknowledge(number - kFirstIrq);
    if (number == kSysTickException) device_.scb().setSysTickPending(false);
    if (number == kPendSv) device_.scb().setPendSvPending(false);
}

// With nothing active this does nothing, and the event register is left alone too.
void ExceptionModel::complete() {
    if (active_.empty()) return;
    const unsigned returning = active_.back();
    active_.pop_back();
    event_ = Event::Set;
    if (returning >= kFirstIrq) device_.nvic().complete(returning - kFirstIrq);
}

std::optional<ExceptionFault> ExceptionModel::enter(unsigned number, std::uint32_t returnAddress, CoreAccess& core) {
    // Vectors are words indexed by exception number: IRQ 20 is number 36, so its vector lies 0x90
    // above the table's base.
    const std::uint32_t vectorAddress = device_.scb().vectorTable() + 4U * number;
    const std::optional<std::uint32_t> vector = core.readWord(vectorAddress);
    if (!vector)
        return ExceptionFault{FaultKind::VectorFetch, returnAddress, vectorAddress,
                              "the vector of " + exceptionName(number) + " at " + hex(vectorAddress) + " cannot be read"};
    if ((*vector & 1U) == 0)
        return ExceptionFault{FaultKind::VectorFetch, returnAddress, vectorAddress,
                              "the vector of " + exceptionName(number) + " (" + hex(*vector) + ") has the Thumb bit clear"};

    const bool fromHandler = handlerMode();
    const std::uint32_t control = core.reg(Reg::Control);
    const bool processStack = !fromHandler && (control & kControlSpsel);
    const std::uint32_t sp = core.reg(Reg::Sp);
    // With sp 0x20001004, subtracting 0x20 gives 0x20000FE4 and clearing bit 2 gives 0x20000FE0.
    // The four skipped bytes are recorded in the stacked xPSR's alignment bit, so that the return
    // can add them back.
    const std::uint32_t frame = (sp - 0x20U) & ~4U;  // 8-byte aligned
    const std::uint32_t xpsr = core.reg(Reg::Xpsr);
    const CoreAccess::Frame words = {core.reg(Reg::R0),  core.reg(Reg::R1),  core.reg(Reg::R2),
                                     core.reg(Reg::R3),  core.reg(Reg::R12), core.reg(Reg::Lr),
                                     returnAddress & ~1U, (xpsr & ~kXpsrAlign) | ((sp & 4U) ? kXpsrAlign : 0U)};
    if (!core.writeFrame(frame, words))
        return ExceptionFault{FaultKind::Stacking, returnAddress, frame,
                              "the frame of " + exceptionName(number) + " at " + hex(frame) + " (sp " + hex(sp) +
                                  ") is outside RAM"};

    // CONTROL and the stack pointers before IPSR: a core in Handler mode
    // uses the main stack whatever SPSEL says.
    if (processStack) {
        core.setReg(Reg::Psp, frame);
        core.setReg(Reg::Control, control & ~kControlSpsel);
    } else {
        core.setReg(Reg::Sp, frame);
    }
    core.setReg(Reg::Lr, fromHandler ? kExcReturnHandler : processStack ? kExcReturnThreadProcess : kExcReturnThreadMain);
    core.setIpsr(number);
    core.setReg(Reg::Pc, *vector);
    activate(number);
    return std::nullopt;
}

std::optional<ExceptionFault> ExceptionModel::returnFrom(std::uint32_t excReturn, CoreAccess& core) {
    const unsigned kind = excReturn & 0xFU;
    const bool wellFormed = (excReturn & 0xFFFFFFF0U) == 0xFFFFFFF0U && (kind == 1 || kind == 9 || kind == 13);
    const bool toThread = kind != 1;
    // A return to Thread mode needs exactly one active exception, and a return to Handler mode
    // needs another one beneath the one returning. With none active, both are refused.
    const bool fits = toThread ? active_.size() == 1 : active_.size() > 1;
    const std::string from = active_.empty() ? std::string("Thread mode") : exceptionName(active_.back());
    if (!wellFormed || !fits) {
        const char* why = !wellFormed ? "not a valid EXC_RETURN value"
                          : toThread  ? "returns to Thread mode with nested exceptions active"
                                      : "returns to Handler mode from the only active exception";
        return ExceptionFault{FaultKind::InvalidExceptionReturn, excReturn & ~1U, excReturn,
                              "exception return with " + hex(excReturn) + " from " + from + ": " + why};
    }
    const bool processStack = kind == 13;
    const std::uint32_t frameAddress = core.reg(processStack ? Reg::Psp : Reg::Msp);
    const std::optional<CoreAccess::Frame> words = core.readFrame(frameAddress);
    if (!words)
        return ExceptionFault{FaultKind::Stacking, excReturn & ~1U, frameAddress,
                              "the frame to return from " + from + " at " + hex(frameAddress) + " is outside RAM"};

    // The pop comes after the last check and before IPSR is worked out, so that the list's end is
    // now the exception being resumed, if there is one.
    complete();
    const std::uint32_t ipsr = active_.empty() ? 0U : active_.back();
    const std::uint32_t stackedXpsr = (*words)[7];
    // Undoes the entry's arithmetic: 0x20000FE0 plus 0x20, plus 4 for the alignment bit, is
    // 0x20001004 again.
    const std::uint32_t sp = frameAddress + 0x20U + ((stackedXpsr & kXpsrAlign) ? 4U : 0U);

    core.setIpsr(ipsr);
    if (toThread) {
        const std::uint32_t control = core.reg(Reg::Control);
        core.setReg(Reg::Control, (control & ~kControlSpsel) | (processStack ? kControlSpsel : 0U));
    }
    core.setReg(processStack ? Reg::Psp : Reg::Msp, sp);
    constexpr Reg restored[6] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R12, Reg::Lr};
    for (std::size_t i = 0; i < 6; ++i) core.setReg(restored[i], (*words)[i]);
    core.setReg(Reg::Pc, (*words)[6]);
    // Flags and the Thumb bit from the frame; a clear Thumb bit faults on the next instruction.
    core.setReg(Reg::Xpsr, (stackedXpsr & 0xF1000000U) | ipsr);
    return std::nullopt;
}

std::optional<ExceptionFault> ExceptionModel::supervisorCall(std::uint32_t returnAddress, CoreAccess& core) {
    // With PRIMASK set the execution priority is at most 0, so even an SVCall of priority 0 fails
    // this test. The fault is only returned here; escalating it is left to the caller.
    if (priorityOf(kSvCall) < executionPriority((core.reg(Reg::Primask) & 1U) != 0))
        return enter(kSvCall, returnAddress, core);
    // The return address follows the two-byte SVC instruction, so subtracting 2 reports the SVC
    // itself.
    return ExceptionFault{FaultKind::SvcEscalation, returnAddress - 2, std::nullopt,
                          "SVC where the execution priority does not allow SVCall"};
}

ExceptionModel::Escalation ExceptionModel::takeHardFault(std::uint32_t faultPc, CoreAccess& core) {
    Escalation result;
    // Negative only while HardFault or NMI is active. PRIMASK is left out because it could lower
    // the value no further than 0, which would not change the outcome.
    if (executionPriority(false) < 0) {
        result.lockedUp = true;
    } else if ((result.entryFault = enter(kHardFault, faultPc, core))) {
        result.lockedUp = true;
    }
    lockedUp_ = result.lockedUp;
    return result;
}

}  // namespace tdr71x::core
