// The Armv6-M exception model, the part of the core that a CPU emulator does
// not bring: which exception is taken and when (arbitration over the NVIC's
// and the SCB's pending state and priorities, the active exceptions, PRIMASK),
// exception entry with the eight-word frame, exception return through an
// EXC_RETURN value, SVCall, and the escalation of faults to HardFault or
// lockup. It works on a core through CoreAccess, a few registers and words
// of memory, so it is tested without an emulator and shared by both cores:
// the emulator stacks frames, the host core (whose handlers are native
// functions) uses the arbitration and the bookkeeping only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "halt.h"
#include "model/device.h"
#include "registers.h"

namespace tdr71x::model {
class StateArchive;
}

namespace tdr71x::core {

// Exception numbers (IPSR values).
inline constexpr unsigned kResetException = 1;
inline constexpr unsigned kNmi = 2;
inline constexpr unsigned kHardFault = 3;
inline constexpr unsigned kSvCall = 11;
inline constexpr unsigned kPendSv = 14;
inline constexpr unsigned kSysTickException = 15;
inline constexpr unsigned kFirstIrq = 16;

// Cortex-M0+ cycles, charged by the core: entry (the interrupt latency, frame
// and vector fetch) and return (unstacking and the refill).
inline constexpr std::uint32_t kExceptionEntryCycles = 15;
inline constexpr std::uint32_t kExceptionReturnCycles = 15;

inline constexpr int kThreadPriority = 256;  // below every configurable priority

// "HardFault", "IRQ 20", "exception 7".
std::string exceptionName(unsigned number);

// The registers and memory the model works on.
class CoreAccess {
public:
    using Frame = std::array<std::uint32_t, 8>;  // r0, r1, r2, r3, r12, lr, return address, xPSR

    virtual ~CoreAccess() = default;
    virtual std::uint32_t reg(Reg reg) const = 0;
    // Setting Pc starts execution there (the Thumb bit is the core's business).
    virtual void setReg(Reg reg, std::uint32_t value) = 0;
    virtual void setIpsr(std::uint32_t number) = 0;
    // A word of the vector table (flash or RAM), if there is memory there.
    virtual std::optional<std::uint32_t> readWord(std::uint32_t address) const = 0;
    // A frame in RAM; false, or nothing, if it is not wholly in RAM.
    virtual bool writeFrame(std::uint32_t address, const Frame& frame) = 0;
    virtual std::optional<Frame> readFrame(std::uint32_t address) const = 0;
};

// Why an entry or return could not be made, or what SVC escalated to. The
// text has no PC: the core adds it with its symbol.
struct ExceptionFault {
    FaultKind kind;
    std::uint32_t pc;
    std::optional<std::uint32_t> address;
    std::string what;
};

class ExceptionModel {
public:
    struct Pending {
        unsigned number;
        int priority;
        bool operator==(const Pending&) const = default;
    };

    explicit ExceptionModel(model::Device& device) : device_(device) {}

    // ---- Arbitration.
    int priorityOf(unsigned number) const;
    // From the active exceptions, and PRIMASK when it is counted.
    int executionPriority(bool primask) const;
    // The enabled, pending exception of the highest priority that is not
    // active (the lowest number among equals).
    std::optional<Pending> highestPending() const;
    // The exception the core takes at the next instruction boundary, if any.
    std::optional<Pending> preempting(bool primask) const;
    bool anythingPending() const;

    // ---- State.
    std::span<const unsigned> active() const { return active_; }  // innermost last
    bool handlerMode() const { return !active_.empty(); }
    bool lockedUp() const { return lockedUp_; }
    // A reset: no exception active, no lockup, the event register clear.
    void reset();

    // ---- The event register of WFE and SEV: set by SEV, by every exception
    // entry and return, and by an exception becoming pending while SCR
    // SEVONPEND is set; cleared by the WFE that finds it set.
    enum class Event : std::uint8_t { Clear, Set };
    Event event() const { return event_; }
    void sendEvent() { event_ = Event::Set; }
    // An exception became pending (the model's NVIC or SCB says so).
    void pended();
    enum class WaitForEvent : std::uint8_t { GoesOn, Waits };
    // WFE: it goes on, clearing the register, if it was set; otherwise it
    // waits for an event or an exception that preempts.
    WaitForEvent waitForEvent();

    // ---- The model's own state (the device holds the pending lines and priorities).
    struct State {
        std::vector<unsigned> active;  // innermost last
        bool lockedUp = false;
        Event event = Event::Clear;
        bool operator==(const State&) const = default;
    };
    State state() const { return State{active_, lockedUp_, event_}; }
    void restore(const State& state);

    // ---- Bookkeeping without a frame (a core whose handlers are native code).
    void activate(unsigned number);
    // The innermost active exception has returned.
    void complete();

    // ---- Entry and return with the frame on the core's stack. On failure
    // nothing has changed and the fault is returned.
    std::optional<ExceptionFault> enter(unsigned number, std::uint32_t returnAddress, CoreAccess& core);
    std::optional<ExceptionFault> returnFrom(std::uint32_t excReturn, CoreAccess& core);
    // SVC: SVCall is entered if its priority preempts, otherwise the SVC escalates.
    std::optional<ExceptionFault> supervisorCall(std::uint32_t returnAddress, CoreAccess& core);
    // Escalates a fault at `faultPc` to HardFault. The core locks up instead
    // when the fault came at HardFault's priority or above, or when HardFault
    // cannot be entered (then `entryFault` says why).
    struct Escalation {
        bool lockedUp = false;
        std::optional<ExceptionFault> entryFault;
    };
    Escalation takeHardFault(std::uint32_t faultPc, CoreAccess& core);

private:
    bool isActive(unsigned number) const;

    model::Device& device_;
    std::vector<unsigned> active_;
    bool lockedUp_ = false;
    Event event_ = Event::Clear;
};

void archiveState(model::StateArchive& a, ExceptionModel::State& state);

}  // namespace tdr71x::core
