// The emulated core's whole state as a value: what the core is at an
// instruction boundary between two runs, to copy out (EmuCore::saveState)
// and put back (EmuCore::restoreState) later, into the same core or into
// another one that has loaded the same image; it then runs on as the
// original would have. Each of the core's parts has its share below.
//
// Not in it: the device model's state (a board's snapshot holds it beside
// this one, see model/snapshot.h), and what front ends own on the core
// (breakpoints, code hooks, watchpoints, the idle hook, the cycle observer),
// which stay as they are. Translations, the code map's blocks and the wait
// skipper's candidates in progress are caches: a restore drops them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/exception_model.h"
#include "core/registers.h"
#include "core/wait_detector.h"
#include "cycle_account.h"
#include "emu_core.h"
#include "model/snapshot.h"

namespace tdr71x::emu {

struct CoreState {
    // The registers of the engine that holds them, IPSR apart.
    core::Registers registers;
    std::uint32_t ipsr = 0;
    // Memory, whole; the code the code map decoded for the loaded image.
    std::vector<std::uint8_t> flash;
    std::vector<std::uint8_t> ram;
    std::uint32_t codeFirst = 0, codeEnd = 0;

    CycleAccount account;

    // Exceptions and sleep: the exception model's (active exceptions,
    // lockup, the event register), and what the core waits in.
    core::ExceptionModel::State exceptions;
    bool asleep = false;
    bool waitingForEvent = false;
    bool primaskWatched = false;
    std::optional<Fault> lockupFault;
    std::optional<Fault> caughtFault;   // raised with haltOnFault, taken when the core goes on
    std::optional<model::ResetKind> resetPending;

    // Waits: the detector's memory of reads, the skipped stretches' pace.
    core::WaitDetector detector;
    std::uint64_t lastSkipEnd = 0;
    std::uint64_t waitSincePs = 0;
    bool skippedLastSlice = false;

    // The engines' runners: the block run whole before, the stops inside
    // blocks made so far, whether the step engine's last instruction closed
    // a short loop.
    std::uint32_t previousBlock = kNoInstruction;
    unsigned sliceHooksSet = 0;
    bool loopCheck = false;

    // The breakpoint and the watchpoint the core halted at, which going on passes once.
    std::uint32_t resumeOverBreakpoint = kNoInstruction;
    std::uint32_t resumeOverWatchpoint = kNoInstruction;
};

// Every field but the memory (a snapshot keeps flash and RAM in sections of their own).
void archiveState(model::StateArchive& a, CoreState& state);
void archiveState(model::StateArchive& a, CycleAccount& account);
void archiveState(model::StateArchive& a, Fault& fault);

}  // namespace tdr71x::emu
