// A debugger's and a front end's hooks on the core: breakpoints and code
// hooks by address (each with a code hook of its own in the block engine,
// so that the block engine stops there too), watchpoints on RAM and on the
// peripherals' registers, and the one pass over the breakpoint or the
// watchpoint the core halted at when it goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "cycle_account.h"
#include "emu_core.h"
#include "unicorn_engine.h"

namespace tdr71x::emu {

class RunControl;

class DebugHooks {
public:
    // `blockEngine`: the block engine whose code hooks follow the hooks here; none for the reference engine.
    explicit DebugHooks(UnicornEngine* blockEngine) : blockEngine_(blockEngine) {}

    void addBreakpoint(std::uint32_t address);
    void removeBreakpoint(std::uint32_t address);
    void addCodeHook(std::uint32_t address, std::function<void()> hook);
    void removeCodeHook(std::uint32_t address);
    // In RAM or in a peripheral range: false for a range that is not wholly in one.
    bool addWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
    void removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);

    bool anyAtAddresses() const { return !byAddress_.empty(); }
    bool at(std::uint32_t address) const { return byAddress_.contains(address); }
    // Whether any breakpoint or code hook is in [start, end).
    bool within(std::uint32_t start, std::uint32_t end) const;

    // Before the instruction at `address`: a breakpoint there, or a code
    // hook that asked for a stop, stops the core (not at the instruction
    // the core halted at and now goes on from, this once).
    enum class Verdict : std::uint8_t { GoesOn, Breakpoint, StopRequested };
    Verdict before(std::uint32_t address, const RunControl& control);
    // A slice starts at `pc`: going on from the breakpoint halted at passes it once.
    void sliceStartsAt(std::uint32_t pc);
    void haltedAtBreakpoint(std::uint32_t pc) { resumeOverBreakpoint_ = pc; }
    void haltedAtWatchpoint(std::uint32_t pc) { resumeOverWatch_ = pc; }
    void forgetHalt() { resumeOverBreakpoint_ = resumeOverWatch_ = kNoInstruction; }
    // The one breakpoint, or watchpoint, halted at: the core's state, not the debugger's (see core_state.h).
    std::uint32_t haltedAt() const { return resumeOverBreakpoint_; }
    std::uint32_t haltedAtWatch() const { return resumeOverWatch_; }

    bool watching() const { return !watches_.empty(); }
    // A load or store about to be made by the instruction at `instruction`:
    // the first one a watch covers is the hit (not at the instruction the
    // core halted at for a watch and now goes on from, this once).
    enum class Watch : std::uint8_t { Missed, Hit };
    Watch check(std::uint32_t instruction, std::uint32_t address, std::uint8_t size, bool write, std::uint32_t value);
    // The instruction at `address` has been looked at: a pass over a watch there is used up.
    void passed(std::uint32_t address) {
        if (address == passWatchAt_) passWatchAt_ = kNoInstruction;
    }
    const std::optional<WatchHit>& hit() const { return hit_; }
    void clearHit() { hit_.reset(); }

private:
    struct AddressHook {
        bool breakpoint = false;
        std::function<void()> call;
        uc_hook blockEngineHook = 0;
    };
    struct Watchpoint {
        std::uint32_t address;
        std::uint32_t length;
        WatchKind kind;
    };

    AddressHook& hookAt(std::uint32_t address);
    void dropIfUnused(std::map<std::uint32_t, AddressHook>::iterator it);

    UnicornEngine* blockEngine_;
    std::map<std::uint32_t, AddressHook> byAddress_;
    std::uint32_t resumeOver_ = kNoInstruction;            // this slice's pass over a breakpoint
    std::uint32_t resumeOverBreakpoint_ = kNoInstruction;  // where the core halted at one
    std::uint32_t resumeOverWatch_ = kNoInstruction;  // where the core halted at a watchpoint
    std::uint32_t passWatchAt_ = kNoInstruction;      // this slice's pass over it
    std::vector<Watchpoint> watches_;
    std::optional<WatchHit> hit_;
};

}  // namespace tdr71x::emu
