// Cortex-M0+ programs made from a byte string, for the differential fuzzer of
// the two engines: ALU and flag-setting forms, loads and stores of every size
// and addressing form, LDM/STM/PUSH/POP, accesses to peripheral registers
// that pend interrupts or move with time, SysTick, RTC and LPUART waits
// (for the transmitter, and for characters the terminal types),
// sleep and event hints, SVC, PRIMASK, calls, code copied to RAM and
// rewritten there. Every program ends (its loops are bounded, its waits
// wait for something that comes, a BKPT ends it) and depends on nothing the
// architecture leaves undefined or unpredictable.
//
// The same bytes always give the same program; bytes that run out read as
// zero, so any string is a program.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "thumb_encoder.h"

namespace tdr71x::enginediff {

// Forms that can be left out by name: each was left out while the engines
// were known to get it wrong, and is let in since its mend landed; the
// switches stay for the next such form, and for a hunt that wants one out.
struct Exclusions {
    // WFE and YIELD (both engines once took them for undefined instructions).
    bool waitForEvent = false;
    // SysTick's TICKINT (the model once raised no SysTick exception).
    bool sysTickInterrupt = false;
    // An exception taken within a millisecond of the run's time limit: an
    // entry that spans the limit ends the run one instruction later on the
    // reference engine than on the fast engine. Left out, the harness pends
    // nothing then, and quiets the NVIC, SysTick and PendSV a millisecond
    // before the limit.
    bool interruptAtTheTimeLimit = true;

    // "wfe,tickint,limit-interrupt": the named forms left out, the others as they are;
    // "all" leaves every one out, "none" lets every one in. Unknown names throw.
    static Exclusions leaving(std::string_view names);
};

// An interrupt line pended from outside the core at a virtual time.
struct Interrupt {
    std::uint64_t atPs;
    unsigned line;
};

// Characters the terminal on LPUART0's receive line starts typing at a virtual time.
struct Typing {
    std::uint64_t atPs;
    std::string text;
};

struct GeneratedProgram {
    std::vector<std::uint8_t> flash;   // from address 0 (a raw binary image): vector table, flash configuration field, code
    std::vector<Interrupt> interrupts;
    std::vector<Typing> typed;         // only with LPUART0 set up: nothing receives it otherwise
    std::uint64_t untilPs = 0;         // the run's virtual time limit
    std::uint64_t instructionLimit = 0;
    // From then on no interrupt is taken: every NVIC line disabled, SysTick
    // stopped, PendSV and SysTick's pending bits cleared (see Exclusions).
    std::optional<std::uint64_t> quietFromPs;
};

GeneratedProgram generateProgram(std::span<const std::uint8_t> input, const Exclusions& exclusions = {});

// A hand-written program in the generated programs' frame: the same vector
// table and handlers, the watchdog off (or as `frame` sets it), the devices
// `frame` asks for set up, r0-r12 zero, then `body`, then the final BKPT.
struct Frame {
    bool rtc = false;      // the RTC counting (after the oscillator's half a second)
    bool lpuart = false;   // LPUART0 sending to and receiving from the terminal at 115200
    std::uint8_t watchdog = 0;  // SIM COPC as the start-up writes it (once after each reset): 0 the watchdog off
    std::uint32_t enabledLines = 0;  // NVIC lines enabled before the body
    std::vector<Interrupt> interrupts;
    std::vector<Typing> typed;
    std::uint64_t untilPs = 30'000'000'000ULL;  // after the RTC's start, if any
    std::uint64_t instructionLimit = 3'000'000;
    // Code every exception's handler runs before it counts the exception;
    // it may use r0-r3 (the frame keeps them).
    std::function<void(thumb::Assembler&)> handlerPrologue;
};
GeneratedProgram handWritten(const std::function<void(thumb::Assembler&)>& body, const Frame& frame = {});

// Where things are in the programs' memory.
inline constexpr std::uint32_t kCounters = 0x1FFFE000U;  // one word per exception number, counted by the handler
inline constexpr std::uint32_t kData = 0x1FFFE100U;      // the RAM the loads and stores use
inline constexpr std::uint32_t kDataSize = 0x400U;
inline constexpr std::uint32_t kRamCode = 0x20000000U;   // the function copied to RAM
inline constexpr std::uint32_t kStackTop = 0x20006000U;
inline constexpr std::uint8_t kEndBreakpoint = 0x01;
inline constexpr std::uint8_t kHardFaultBreakpoint = 0xEE;
inline constexpr std::uint8_t kUnexpectedBreakpoint = 0xDE;

}  // namespace tdr71x::enginediff
