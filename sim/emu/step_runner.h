// The step engine's side of the core: a hook before every instruction
// charges it (its cycles from the code map's decode), and stops the core at
// the exact boundary where something needs it: the reference engine, single
// steps, breakpoints and code hooks, watchpoints, the stretch around an
// event the block engine hands over, the check that a wait changes nothing,
// PRIMASK cleared with an interrupt pending. It hands back to the block
// engine when its budget of instructions is spent.
#pragma once

#include <cstdint>

#include "core_state.h"
#include "peripheral_bridge.h"
#include "slice_stop.h"
#include "thumb_decode.h"

namespace tdr71x::emu {

class RunLoop;

class StepRunner {
public:
    explicit StepRunner(RunLoop& core) : core_(core) {}

    void onStep(std::uint32_t address);

    // Whether the step engine runs the slice's next stretch.
    bool stepping() const { return stepping_; }
    // The step engine takes over for `budget` instructions (0: until the slice ends).
    void takeOver(std::uint32_t budget) {
        stepping_ = true;
        budget_ = budget;
    }
    void handedBack() { stepping_ = false; }
    // A slice starts; `afterSkip`: right after a skipped wait, when the loop
    // usually goes on waiting, the step engine stays on for a few instructions.
    void sliceStarts(bool afterSkip);
    // Hands back to the block engine at the next boundary.
    void handBackSoon();
    // The checks some instructions need (PRIMASK watched, a wait checked, a handback due) changed.
    void updateChecks();
    void flowMoved() { loopCheck_ = false; }

    // Its share of the core's state (core_state.h).
    void saveTo(CoreState& state) const;
    void restoreFrom(const CoreState& state);

    // After a peripheral access in the step engine, `why` the core must stop.
    AccessVerdict afterAccess(const AccessAt& at, std::uint32_t address, SliceStop why);

private:
    Boundary stopsBefore(std::uint32_t address);
    Boundary loopAt(std::uint32_t address);
    Boundary watchesHit(std::uint32_t address, const DecodedInstruction& d);
    void inspectMemory(std::uint32_t address, const DecodedInstruction& d);

    RunLoop& core_;
    bool stepping_ = false;
    std::uint32_t budget_ = 0;
    bool handbackDue_ = false;
    bool checks_ = false;     // an instruction needs a look beyond the slice's stop
    bool loopCheck_ = false;  // the instruction just run was a B back over a short run
};

}  // namespace tdr71x::emu
