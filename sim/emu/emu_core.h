// The emulated core: the flash image runs as machine code on Unicorn's
// Cortex-M0 model, with flash and RAM as memory of the emulator and the
// peripheral and private peripheral ranges decoded by the device model.
//
// Unicorn executes the instructions; this layer adds what its M-class model
// lacks: exception entry and return with the Armv6-M stack frame, PRIMASK and
// the NVIC's priorities, WFI and the sleep modes the device model selects,
// BKPT, HardFault and lockup, reset from the vector table and the wake-up
// reset from VLLS3. It also keeps the model's virtual time: every instruction
// is charged its cycles, the model's clock is brought up to date before every
// peripheral access, polling that sees nothing change skips to the next
// event, and sleep goes from event to event.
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

#include "elf_image.h"
#include "model/device.h"
#include "pacer.h"

namespace tdr71x::emu {

enum class Reg : std::uint8_t {
    R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12,
    Sp, Lr, Pc, Xpsr, Msp, Psp, Primask, Control,
};
inline constexpr std::size_t kRegCount = static_cast<std::size_t>(Reg::Control) + 1;
std::string_view toString(Reg reg);

struct Registers {
    std::array<std::uint32_t, kRegCount> values{};

    std::uint32_t operator[](Reg reg) const { return values[static_cast<std::size_t>(reg)]; }
    std::uint32_t& operator[](Reg reg) { return values[static_cast<std::size_t>(reg)]; }
    bool operator==(const Registers&) const = default;
    // Every register, "r0=00000000 r1=..." on two lines.
    std::string describe() const;
};

enum class FaultKind : std::uint8_t {
    Bus,                     // the device model refused a peripheral access
    Unmapped,                // a data access where nothing is mapped
    FlashWrite,              // a store to flash
    Fetch,                   // an instruction fetch where nothing executable is
    Unaligned,               // an unaligned load or store
    UndefinedInstruction,
    InvalidState,            // execution with the Thumb bit clear
    InvalidExceptionReturn,  // a branch to an EXC_RETURN value that does not fit the active exceptions
    VectorFetch,             // a vector that cannot be read or lacks the Thumb bit
    Stacking,                // an exception frame outside RAM
    SvcEscalation,           // SVC where the execution priority does not allow it
};
std::string_view toString(FaultKind kind);

// What faulted and where. On the core it becomes a HardFault.
struct Fault {
    FaultKind kind;
    std::uint32_t pc;                      // the instruction that faulted (or the branch target)
    std::optional<std::uint32_t> address;  // the address accessed, EXC_RETURN value or vector address
    std::optional<model::BusFault> bus;    // Bus: the model's report
    std::string what;                      // one line, with the symbol of the PC
};

enum class HaltReason : std::uint8_t {
    TimeLimit,          // the run's virtual time limit was reached
    InstructionLimit,   // the run executed its number of instructions (a single step, for one)
    Condition,          // the run's condition became true
    StopRequested,      // requestStop()
    Breakpoint,         // a BKPT instruction
    AddressBreakpoint,  // a breakpoint set with addBreakpoint(), before the instruction there
    Watchpoint,         // a watched RAM location was accessed; the core stopped right after the access
    Fault,              // a fault, before the HardFault is taken (Options::haltOnFault)
    Lockup,             // a fault while in HardFault: the core cannot go on
    Idle,               // the core waits for something nothing will bring, and the run has no time limit
};
std::string_view toString(HaltReason reason);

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
    // Checked between slices of execution, at least once per Options::slicePs
    // of virtual time while the core runs; while it sleeps, at each event (a
    // caller that needs a look at a given time schedules an event for it).
    std::function<bool()> until;
};

enum class Pacing : std::uint8_t {
    AsFastAsPossible,
    RealTime,  // virtual time follows the wall clock at Options::speed
};

class EmuCore {
public:
    struct Options {
        Pacing pacing = Pacing::AsFastAsPossible;
        double speed = 1.0;                      // RealTime: virtual seconds per wall second
        WallClock* wallClock = nullptr;          // RealTime: the host's clock when null
        std::uint64_t slicePs = 1'000'000'000;   // longest stretch between checks (1 ms)
        std::uint32_t quietReadsBeforeSkip = 8;  // reads of one register from one instruction with nothing changing
        std::uint32_t pollSpan = 16;             // at most this many instructions between the reads of a poll loop
        bool haltOnFault = false;                // halt at a fault before the HardFault is taken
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
    void load(const ElfImage& image);
    const ElfImage* image() const;

    // Power-on reset of the device and the core.
    void reset();

    Halt run(const RunLimits& limits);
    Halt runUntil(std::uint64_t timePs);
    Halt step();
    // Ends run() soon, from any thread or from a callback.
    void requestStop();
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
    // Calls `hook` on the run thread just before the instruction at `address`
    // executes, with the registers readable through the core; the hook may
    // call requestStop(). One hook per address: another replaces it.
    // Execution is slower while any is set.
    void addCodeHook(std::uint32_t address, std::function<void()> hook);
    void removeCodeHook(std::uint32_t address);
    // RAM only: false for a range outside RAM. Execution is slower while any is set.
    bool addWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
    void removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);

    void onIdle(IdleHook hook);

    // Observability.
    std::uint64_t instructions() const;  // executed since construction
    std::uint64_t cycles() const;        // core cycles charged since construction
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
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tdr71x::emu
