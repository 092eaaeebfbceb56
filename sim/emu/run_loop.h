// The emulated core behind EmuCore (see emu_core.h): the parts that each own
// a share of its state, and the run loop over them. A run is a sequence of
// slices; a slice runs instructions on one of the engines until the next
// moment the core must look up from them (an event, the grid of checks, a
// limit, a stop request), then the loop turns what ended it into the next
// step: an exception to take, a fault, a sleep, a halt. The run loop's
// functions are in emu_core.cpp, beside the facade; internal to sim/emu.
//
// The parts, each in its own file:
// - CycleAccount (cycle_account.h): cycles, instructions, the slice's stop;
// - RunControl (run_control.h): stop requests and posted actions across threads;
// - DebugHooks (debug_hooks.h): breakpoints, code hooks, watchpoints;
// - EnginePair (engine_pair.h): the two Unicorn engines and their memory;
// - BlockRunner (block_runner.h), StepRunner (step_runner.h): each engine's side;
// - WaitSkipper (wait_skipper.h): waits that only time can end, skipped;
// - PeripheralBridge (peripheral_bridge.h): accesses to the device model;
// - ExceptionsAndReset (exceptions_and_reset.h): faults, exceptions, sleep, reset.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "block_runner.h"
#include "code_map.h"
#include "core_state.h"
#include "cycle_account.h"
#include "cycle_observer.h"
#include "debug_hooks.h"
#include "emu_core.h"
#include "engine_pair.h"
#include "exceptions_and_reset.h"
#include "peripheral_bridge.h"
#include "run_control.h"
#include "slice_stop.h"
#include "step_runner.h"
#include "wait_skipper.h"

namespace tdr71x::emu {

class RunLoop {
public:
    RunLoop(EmuCore& owner, model::Device& device, EmuCore::Options options);
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // ---- The facade's.
    void load(const FirmwareImage& image);
    const FirmwareImage* image() const { return image_ ? &*image_ : nullptr; }
    void reset();
    CoreState saveState() const;
    void restoreState(const CoreState& state);
    Halt run(const RunLimits& limits);
    Registers registers() const { return engines_.active().registers(); }
    std::uint32_t reg(Reg r) const { return engines_.active().reg(r); }
    void setReg(Reg r, std::uint32_t value);
    bool readMemory(std::uint32_t address, std::span<std::uint8_t> out) const;
    bool writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes);
    void onIdle(EmuCore::IdleHook hook) { idleHook_ = std::move(hook); }
    std::string describeAddress(std::uint32_t address) const;

    // ---- The parts.
    EmuCore& owner() { return owner_; }
    model::Device& device() { return device_; }
    const model::Device& device() const { return device_; }
    const EmuCore::Options& options() const { return options_; }
    CycleAccount& account() { return account_; }
    const CycleAccount& account() const { return account_; }
    CodeMap& code() { return code_; }
    RunControl& control() { return control_; }
    DebugHooks& hooks() { return hooks_; }
    EnginePair& engines() { return engines_; }
    const EnginePair& engines() const { return engines_; }
    BlockRunner& blocks() { return blocks_; }
    StepRunner& steps() { return steps_; }
    WaitSkipper& waits() { return waits_; }
    PeripheralBridge& bridge() { return bridge_; }
    const PeripheralBridge& bridge() const { return bridge_; }
    ExceptionsAndReset& exceptions() { return exceptions_; }
    const ExceptionsAndReset& exceptions() const { return exceptions_; }
    Pacer& pacer() { return pacer_; }
    // Told of every cycle the core charges (see cycle_observer.h); null for none.
    CycleObserver* observer() const { return observer_; }
    void setObserver(CycleObserver* observer) { observer_ = observer; }
    // The core's cycle at which the device's last advance by cycles started.
    std::uint64_t advancedFrom() const { return advancedFrom_; }

    // ---- Time.
    // Brings the model's clock to `cycle` (never back).
    void flushTo(std::uint64_t cycle);
    // Cycles from the account's flushed ones to the first one at or after
    // `targetPs`, whatever the point it is worked out from.
    std::uint64_t cyclesUntil(std::uint64_t targetPs) const;
    // Where the slice stops, from the model's clock at the flushed cycles.
    void computeStop();
    // The first cycle a skipped wait must not reach: the slice's stop, or any
    // event before it, quiet ones too (the wait may be for one).
    std::uint64_t skipDeadline() const;
    // A skipped wait paces itself: the grid of checks is not needed for it
    // (unless the run's condition looks at more than the device, or the core wrote).
    void letSkippedWaitPaceItself();
    void noteDeviceWritten() { deviceWritten_ = true; }
    // Lets virtual time run to `targetPs` with no instruction executing
    // (sleep), at the wall clock's pace in real time. A stop request or a
    // posted action is handled first, at the time now.
    void advanceToward(std::uint64_t targetPs);
    // Time for the next thing that can happen, while the core sleeps. With
    // nothing scheduled the idle hook may bring something; if not, a run with
    // a time limit lets the time pass to it, one without cannot go on.
    enum class Waited : std::uint8_t { TimePassed, NothingToWaitFor };
    Waited waitForSomething();
    // The idle hook, if any, brought something (a typed byte, say).
    bool idleHookBrings() { return idleHook_ && idleHook_(); }

    // ---- The slice's stop.
    // The slice ends before whatever would run next.
    void stopBeforeNext(SliceStop why);
    // The slice ends here, before the block or instruction whose hook this is.
    void stopHere(SliceStop why);
    // Checks every hook makes at an instruction boundary.
    Boundary stopAtBoundary() {
        if (!(account_.atStop() || control_.needsAttention())) [[likely]] return Boundary::GoesOn;
        return stopNow();
    }
    SliceStop sliceStop() const { return sliceStop_; }
    void setSliceStop(SliceStop why) { sliceStop_ = why; }
    // Where the PC goes once the engine has stopped: the start of a block
    // whose hook stopped it (an earlier hook left the PC elsewhere), or past
    // a hint the core carried out.
    void putPcAfterStop(std::uint32_t address) { pcAfterStop_ = address; }
    void onInterrupt(std::uint32_t number);
    // The block engine may run (no watchpoint needs every access looked at).
    bool blockEngineAllowed() const { return engines_.blockEngine() && !hooks_.watching(); }

    // ---- Registers, memory and halts.
    std::uint32_t read(int id) const { return engines_.active().read(id); }
    void write(int id, std::uint32_t value) { engines_.active().write(id, value); }
    void setPc(std::uint32_t address);
    std::optional<std::uint32_t> memoryWord(std::uint32_t address) const;
    // Code lives in flash or RAM only.
    std::optional<std::uint16_t> halfwordAt(std::uint32_t address) const;
    Halt makeHalt(HaltReason reason) const;

private:
    // Drops the engines' translations of the RAM whose bytes differ from `ram`, in runs of 1 KiB.
    void forgetChangedRam(std::span<const std::uint8_t> ram);
    Boundary stopNow();
    std::optional<Halt> slice(const RunLimits& limits, std::uint64_t instructionLimit);
    uc_err runSlice(std::uint64_t instructionLimit);
    std::optional<Halt> afterSlice(uc_err err);
    // The block engine stopped inside the block running: whatever was left of it ran.
    void finishBlock();
    bool gridNeeded() const;
    std::uint64_t sliceTarget(bool grid) const;
    std::optional<std::uint8_t> byteAt(std::uint32_t address) const;

    EmuCore& owner_;
    model::Device& device_;
    EmuCore::Options options_;
    SteadyWallClock ownClock_;
    Pacer pacer_;
    CycleAccount account_;
    RunControl control_;
    EnginePair engines_;
    CodeMap code_;
    DebugHooks hooks_;
    BlockRunner blocks_;
    StepRunner steps_;
    WaitSkipper waits_;
    PeripheralBridge bridge_;
    ExceptionsAndReset exceptions_;
    std::optional<FirmwareImage> image_;
    std::shared_ptr<RunLoop*> alive_;
    EmuCore::IdleHook idleHook_;
    CycleObserver* observer_ = nullptr;
    std::uint64_t advancedFrom_ = 0;

    // The run and its slice.
    std::uint64_t limitPs_ = kNever;
    bool untilSet_ = false;
    bool untilWatchesOnlyTheDevice_ = false;
    bool deviceWritten_ = false;  // by the core, since the condition was last asked
    bool asking_ = false;         // the condition is being asked: the state may be saved
    bool gridElided_ = false;
    SliceStop sliceStop_ = SliceStop::None;
    std::uint32_t pcAfterStop_ = kNoInstruction;
    std::optional<std::uint32_t> interrupt_;  // the number Unicorn raised
};

}  // namespace tdr71x::emu
