/*
 * Maps the reasons for a halt and the kinds of fault to short fixed texts for messages; the views
 * refer to string literals, so they stay valid for the whole run of the program.
 */
#include "halt.h"

namespace tdr71x::core {

std::string_view toString(HaltReason reason) {
    // There is no default case, so a compiler that checks switches over enums can point out a new
    // enumerator without a text. The "?" is left for values outside the enum.
    switch (reason) {
        case HaltReason::Returned: return "returned";
        case HaltReason::TimeLimit: return "time limit";
        case HaltReason::InstructionLimit: return "instruction limit";
        case HaltReason::Condition: return "condition";
        case HaltReason::StopRequested: return "stop requested";
        case HaltReason::Breakpoint: return "breakpoint";
        case HaltReason::AddressBreakpoint: return "address breakpoint";
        case HaltReason::Watchpoint: return "watchpoint";
        case HaltReason::Fault: return "fault";
        case HaltReason::Lockup: return "lockup";
        case HaltReason::LowPower: return "low power";
        case HaltReason::Idle: return "idle";
        case HaltReason::UnhandledInterrupt: return "unhandled interrupt";
        case HaltReason::Reset: return "reset";
    }
    return "?";
}

std::string_view toString(FaultKind kind) {
    switch (kind) {
        // Three kinds share one text, so the text alone does not tell them apart; code that needs
        // the difference must look at the FaultKind.
        case FaultKind::Bus:
        case FaultKind::Unmapped:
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

}  // namespace tdr71x::core
