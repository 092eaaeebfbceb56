// The emulated core: the flash image runs as machine code on Unicorn's
// Cortex-M0 model, with flash and RAM as memory of the emulator and the
// peripheral and private peripheral ranges decoded by the device model.
//
// Unicorn executes the instructions; this layer adds what its M-class model
// lacks: exception entry and return with the Armv6-M stack frame (through
// core::ExceptionModel), WFI and the sleep modes the device model selects,
// BKPT, HardFault and lockup, reset from the vector table and the wake-up
// reset from VLLS3. It also keeps the model's virtual time, exactly: each
// instruction is charged its Cortex-M0+ cycles and a peripheral access sees
// the cycle of its own instruction; interrupts are taken at the instruction
// boundary the device takes them at.
//
// Time is counted per translated block in the fast engine (the default),
// with a hook before each instruction only where something needs it
// (breakpoints and code hooks, single steps, watchpoints, the stretch around
// a scheduled event); the reference engine hooks every instruction. A wait
// the fast engine finds at a fixed point (see core/wait_detector.h) jumps
// by whole passes to the next event; the reference engine runs every pass.
// Both give the same cycles, accesses and results, which a test compares.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/halt.h"
#include "core/registers.h"
#include "firmware_image.h"
#include "model/device.h"
#include "pacer.h"

namespace tdr71x::emu {

class CycleObserver;
using core::FaultKind;
using core::HaltReason;
using core::kRegCount;
using core::Reg;
using core::Registers;
using core::toString;

// What faulted and where. On the core it becomes a HardFault.
struct Fault {
    FaultKind kind;
    std::uint32_t pc;                      // the instruction that faulted (or the branch target)
    std::optional<std::uint32_t> address;  // the address accessed, EXC_RETURN value or vector address
    std::optional<model::BusFault> bus;    // Bus: the model's report
    std::string what;                      // one line, with the symbol of the PC
};

class RunLoop;
struct CoreState;

enum class WatchKind : std::uint8_t { Read, Write, Access };

struct WatchHit {
    std::uint32_t address;
    std::uint8_t size;     // bytes
    bool write;
    std::uint32_t value;   // written, or read
};

struct Halt {
    HaltReason reason = HaltReason::TimeLimit;
    std::uint64_t timePs = 0;
    Registers registers;
    std::optional<Fault> fault;   // Fault, Lockup
    std::uint8_t breakpoint = 0;  // Breakpoint: the instruction's immediate
    std::optional<WatchHit> watch;  // Watchpoint

    std::string describe() const;
};

struct RunLimits {
    std::uint64_t untilPs = std::numeric_limits<std::uint64_t>::max();       // absolute virtual time
    std::uint64_t instructions = std::numeric_limits<std::uint64_t>::max();  // counted from the start of the run
    // Checked at the first instruction boundary at or after each event and
    // each multiple of Options::slicePs of virtual time while the core runs;
    // while it sleeps, at each event (a caller that needs a look at a given
    // time schedules an event for it).
    std::function<bool()> until;
    // `until` looks at nothing but state of the device that events and the
    // core's writes change (not at time, memory or registers): it is then
    // checked at each event, and at the next multiple of slicePs after the
    // core wrote. A wait that writes nothing is then not stopped every
    // slicePs to ask it again.
    bool untilWatchesOnlyTheDevice = false;
};

enum class Pacing : std::uint8_t {
    AsFastAsPossible,
    RealTime,  // virtual time follows the wall clock at Options::speed
};

enum class Engine : std::uint8_t {
    Fast,       // time per translated block, waits at a fixed point skipped
    Reference,  // a hook before every instruction, every pass of every loop run
};
std::string_view toString(Engine engine);

class EmuCore {
public:
    struct Options {
        Pacing pacing = Pacing::AsFastAsPossible;
        double speed = 1.0;                      // RealTime: virtual seconds per wall second
        WallClock* wallClock = nullptr;          // RealTime: the host's clock when null
        std::uint64_t slicePs = 1'000'000'000;   // the grid of checks between events (1 ms)
        bool haltOnFault = false;                // halt at a fault before the HardFault is taken
        Engine engine = Engine::Fast;
        // AsFastAsPossible: a skipped wait that has gone on, through events,
        // for two seconds of virtual time (the firmware waiting for a key
        // through the RTC's seconds, say) passes from then on at the wall
        // clock's pace, the rest as fast as possible. For an interactive
        // session, whose virtual time would otherwise run at thousands of
        // seconds a second while the firmware waits for its user.
        bool idleInRealTime = false;
    };
    // Called when the core waits and no event is scheduled; returns true if it
    // made something happen (a typed byte, say). If not, the time passes to
    // the run's time limit, or the run halts as Idle if it has none.
    using IdleHook = std::function<bool()>;

    explicit EmuCore(model::Device& device) : EmuCore(device, Options{}) {}
    EmuCore(model::Device& device, Options options);
    ~EmuCore();
    EmuCore(const EmuCore&) = delete;
    EmuCore& operator=(const EmuCore&) = delete;

    // Erases flash and writes the image's segments into flash and RAM.
    void load(const FirmwareImage& image);
    const FirmwareImage* image() const;

    // Power-on reset of the device and the core.
    void reset();

    // The core's whole state as a value (core_state.h), between runs (saved
    // also in a run's RunLimits::until, where the run looks up): copied
    // out and put back later, into this core or into another that has loaded
    // the same image, the core runs on as it would have from there (with the
    // device's state put back beside it). Breakpoints, code hooks and
    // watchpoints stay as they are.
    CoreState saveState() const;
    void restoreState(const CoreState& state);
    // The same in a board's snapshot: its sections "core", "flash" and "ram";
    // a model::SnapshotError names a section that is missing or does not fit.
    void save(model::Snapshot& snapshot) const;
    void restore(const model::Snapshot& snapshot);

    Halt run(const RunLimits& limits);
    Halt runUntil(std::uint64_t timePs);
    Halt step();
    // Ends run() soon, from any thread or from a callback. Made while no run
    // goes on, it ends the next run() at once.
    void requestStop();
    // Runs ended so far (returned or thrown): on the thread that calls run(),
    // the next run() is number runsEnded() + 1.
    std::uint64_t runsEnded() const;
    // Ends run number `run`: soon while it goes on, at once if it has not yet
    // begun. Once that run has ended the request is dropped, so that a stop
    // meant for it that comes late does not end the next one. From any thread.
    void requestStop(std::uint64_t run);
    // Runs `action` on the thread in run(), between two instructions, as soon
    // as it can, waking a paced sleep; from any thread (a terminal's, say).
    // Without a run, the next run() does it first.
    void post(std::function<void()> action);

    Registers registers() const;
    std::uint32_t reg(Reg reg) const;
    void setReg(Reg reg, std::uint32_t value);

    // Memory as a debugger sees it: flash and RAM directly, peripherals
    // through the model's peek (no read side effects). False if any byte
    // cannot be read.
    bool readMemory(std::uint32_t address, std::span<std::uint8_t> out) const;
    std::optional<std::uint32_t> readWord(std::uint32_t address) const;
    // Flash and RAM directly; a peripheral register through the model's bus,
    // as a whole byte or word.
    bool writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes);

    void addBreakpoint(std::uint32_t address);
    void removeBreakpoint(std::uint32_t address);
    // On RAM or a peripheral range: false for a range not wholly in one. The
    // core halts (HaltReason::Watchpoint) at the instruction that makes the
    // access, before the access; going on makes it, once. While any is set,
    // every instruction is hooked (execution is slower, memory is not used).
    bool addWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
    void removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);

    // Called on the run thread just before the instruction at `address`
    // executes, with the registers readable through the core and the model's
    // time at that instruction; the hook may call requestStop(), and the core
    // then halts there, before the instruction. One hook per address.
    void addCodeHook(std::uint32_t address, std::function<void()> hook);
    void removeCodeHook(std::uint32_t address);

    void onIdle(IdleHook hook);

    // Told of every cycle the core charges (see cycle_observer.h); null for none.
    void setCycleObserver(CycleObserver* observer);
    // The core's cycle at which the device's clock last started a stretch of
    // the core's cycles (model::VirtualClock::lastCycleAdvance).
    std::uint64_t deviceAdvancedFrom() const;

    // Observability.
    std::uint64_t instructions() const;  // executed since construction, a skipped wait's as well
    std::uint64_t cycles() const;        // core cycles charged since construction
    // Of instructions(), those of waits the core skipped rather than ran.
    std::uint64_t instructionsSkipped() const;
    // During a peripheral access (in the device's access observer, say): the
    // address of the instruction that makes it.
    std::uint32_t accessPc() const;
    const Options& options() const;
    bool asleep() const;                 // in WFI (Sleep, Stop) or off (VLLS3)
    bool lockedUp() const;
    // "0x000004a2 (main+0x1e)" with the loaded image's symbols.
    std::string describeAddress(std::uint32_t address) const;

    model::Signal<Halt> halted;                    // every return of run()
    model::Signal<model::ResetKind> resetDone;     // the core restarted from its vector table
    model::Signal<model::PowerMode> powerChanged;  // the device's power mode changed
    model::Signal<Fault> faulted;                  // a fault became a HardFault (or a lockup)

    model::Device& device();

private:
    std::unique_ptr<RunLoop> impl_;  // the parts and the run loop (run_loop.h)
};

}  // namespace tdr71x::emu
