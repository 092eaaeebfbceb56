// The facade over the run loop, and the run loop itself (see run_loop.h).
#include "emu_core.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "run_loop.h"

namespace tdr71x::emu {

namespace {

using model::PowerMode;
using model::ResetKind;

// Runs firmware on Unicorn engines in step with a device model. A run is a chain of slices: each
// settles what is due (posted actions, stop requests, resets, faults, limits, the condition), then
// enters a preempting exception or runs an engine up to a stop cycle derived from the next device
// event, and afterSlice turns the way the engine came back into a halt or another slice. The
// account holds the cycles executed and those already given to the device; flushTo closes the gap,
// so it must run before device time is read as the core's time. The public class forwards to the
// run loop and packs its state into snapshots.
std::uint32_t word(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

std::string_view toString(Engine engine) {
    switch (engine) {
        case Engine::Fast: return "fast";
        case Engine::Reference: return "reference";
    }
    // Only a value that is none of the enumerators gets here.
    return "?";
}

// Picoseconds are printed as milliseconds with six decimals, so 1500000 ps reads "0.001500 ms".
// The largest 64-bit time gives 25 characters with its words around it, well inside the buffer.
std::string Halt::describe() const {
    char time[48];
    std::snprintf(time, sizeof time, " at %.6f ms", static_cast<double>(timePs) / static_cast<double>(model::kPsPerMs));
    const std::string pc = " at pc " + hex(registers[Reg::Pc]);
    switch (reason) {
        case HaltReason::Breakpoint: return "breakpoint: bkpt #" + std::to_string(breakpoint) + pc + time;
        case HaltReason::AddressBreakpoint: return "breakpoint" + pc + time;
        case HaltReason::Watchpoint:
            // A halt can carry the reason without the details of the access; the text then falls
            // back to pc and time.
            if (!watch) return "watchpoint" + pc + time;
            return "watchpoint: " + std::to_string(watch->size * 8U) + "-bit " + (watch->write ? "write" : "read") +
                   " at " + hex(watch->address) + " of " + hex(watch->value) + pc + time;
        // A fault's own text stands alone: neither pc nor time is appended, unlike for the other
        // reasons.
        case HaltReason::Fault: return fault ? fault->what : "fault";
        case HaltReason::Lockup: return "lockup: " + (fault ? fault->what : std::string("fault")) + " while in HardFault";
        case HaltReason::Idle: return "idle: the core waits for something nothing will bring" + pc + time;
        default: return std::string(toString(reason)) + pc + time;
    }
}

// ---------------------------------------------------------------------------
// The run loop.

RunLoop::RunLoop(EmuCore& owner, model::Device& device, EmuCore::Options options)
    : owner_(owner), device_(device), options_(options),
      pacer_(options_.wallClock ? *options_.wallClock : ownClock_, options_.speed), control_(pacer_),
      engines_(*this, options_.engine),
      code_([this](std::uint32_t address) { return halfwordAt(address); },
            [this](std::uint32_t address, std::uint32_t length) -> const std::uint8_t* {
                // Gives direct access to the bytes behind a range. A range that is not wholly
                // inside flash or wholly inside RAM gets a null pointer, even when its first byte
                // is in one of them.
                Memory& memory = engines_.memory();
                if (kFlash.contains(address, length)) return &memory.flash[address - kFlash.base];
                if (kRam.contains(address, length)) return &memory.ram[address - kRam.base];
                return nullptr;
            }),
      hooks_(engines_.blockEngine()), blocks_(*this), steps_(*this), waits_(*this), bridge_(*this),
      exceptions_(*this, device) {
    // The signal handlers share this cell instead of holding the loop itself. The destructor nulls
    // it, so a device that outlives the loop can still emit and the handlers do nothing.
    alive_ = std::make_shared<RunLoop*>(this);
    device_.resetDone.connect([alive = alive_](ResetKind kind) {
        if (*alive) (*alive)->exceptions_.onDeviceReset(kind);
    });
    device_.powerModeChanged.connect([alive = alive_](PowerMode mode) {
        if (*alive) (*alive)->owner_.powerChanged.emit(mode);
    });
    // Both sources of pending exceptions lead to the same notice to the exception model.
    for (model::Signal<>* pended : {&device_.nvic().pended, &device_.scb().pended})
        pended->connect([alive = alive_] {
            if (*alive) (*alive)->exceptions_.model().pended();
        });
    // This callback holds the loop directly, without the shared cell, so the destructor has to
    // take it back from the device.
    device_.setAccessPc([this]() -> std::optional<std::uint32_t> {
        if (bridge_.accessPc() == kNoInstruction) return std::nullopt;
        return bridge_.accessPc();
    });
}

// Disarms both ways the device can still reach the loop: the shared cell for signals, the callback
// for the access pc.
RunLoop::~RunLoop() {
    *alive_ = nullptr;
    device_.setAccessPc({});
}

// ---- Image and reset.

void RunLoop::load(const FirmwareImage& image) {
    Memory& memory = engines_.memory();
    // A reload must not leave bytes of the previous image between the new segments, so flash goes
    // back to 0xFF first. RAM is not filled: outside the segments it keeps what it held.
    if (!memory.flashErased) memory.flash.fill(0xFF);  // a fresh core's is (256 KiB, 64 pages)
    memory.flashErased = false;
    // Starts as an empty range (first above end), which any flash segment with bytes turns into a
    // real one.
    std::uint32_t first = kFlash.size, end = 0;
    for (const Segment& s : image.segments()) {
        // A segment that does not start in flash is placed in RAM, so this relies on every segment
        // of the image fitting one of the two.
        const bool flash = kFlash.contains(s.address);
        std::uint8_t* to = flash ? &memory.flash[s.address - kFlash.base] : &memory.ram[s.address - kRam.base];
        std::copy(s.bytes.begin(), s.bytes.end(), to);
        // The code range runs from the lowest flash byte to the highest, gaps included: segments
        // at 0x0 to 0x400 and 0x1000 to 0x1200 give 0x0 to 0x1200.
        if (flash && !s.bytes.empty()) {
            first = std::min(first, s.address);
            end = std::max(end, s.address + static_cast<std::uint32_t>(s.bytes.size()));
        }
    }
    // An image without bytes in flash gives the empty range 0 to 0.
    code_.load(first < end ? first : 0, first < end ? end : 0);
    blocks_.load(code_);  // before the translations are dropped: its hooks drop their own
    // Both memories are dropped whole, not only the segments, because the refill above may have
    // changed bytes anywhere in flash.
    engines_.forget(kFlash.base, kFlash.size);
    engines_.forget(kRam.base, kRam.size);
    waits_.forget();
    image_ = image;
}

void RunLoop::reset() {
    device_.reset(ResetKind::PowerOn);  // comes back through onDeviceReset
    // The device's signal only announces the reset to the exceptions; applying it here puts the
    // core in its reset state before this returns, not at the next slice.
    exceptions_.applyPendingReset();
}

// ---- The state as a value.

CoreState RunLoop::saveState() const {
    // Between runs, or at a look of the run's condition (a run's snapshots are taken there).
    if (control_.running() && !asking_) throw std::logic_error("the core's state is saved between runs or in the run's condition");
    CoreState state;
    state.registers = engines_.active().registers();
    state.ipsr = engines_.active().read(UC_ARM_REG_IPSR);
    const Memory& memory = engines_.memory();
    state.flash.assign(memory.flash.begin(), memory.flash.end());
    state.ram.assign(memory.ram.begin(), memory.ram.end());
    // Only the bounds of the code are saved. A restore builds the decoded code again from the
    // flash bytes.
    state.codeFirst = code_.first();
    state.codeEnd = code_.end();
    state.account = account_;
    exceptions_.saveTo(state);
    waits_.saveTo(state);
    blocks_.saveTo(state);
    steps_.saveTo(state);
    state.resumeOverBreakpoint = hooks_.haltedAt();
    state.resumeOverWatchpoint = hooks_.haltedAtWatch();
    return state;
}

// Puts a saved state back in an order that matters: memory is compared before it is overwritten,
// and the code is decoded only once the new flash bytes are in place.
void RunLoop::restoreState(const CoreState& state) {
    if (control_.running()) throw std::logic_error("the core's state is restored between runs");
    Memory& memory = engines_.memory();
    // Checked before anything is touched, so a state of the wrong size leaves the core as it was.
    if (state.flash.size() != memory.flash.size() || state.ram.size() != memory.ram.size())
        throw model::SnapshotError("the core's state has " + std::to_string(state.flash.size()) + " bytes of flash and " +
                                   std::to_string(state.ram.size()) + " of RAM, not " +
                                   std::to_string(memory.flash.size()) + " and " + std::to_string(memory.ram.size()));
    // Translations stay where the bytes do: a run put back on the image it
    // left runs at once on what was translated (forgetting costs more than
    // the restore), and only the RAM that changed is translated again.
    const bool flashChanged = !std::equal(state.flash.begin(), state.flash.end(), memory.flash.begin());
    // The same bytes can come with another code range, so the range is compared on its own.
    const bool codeMoved = state.codeFirst != code_.first() || state.codeEnd != code_.end();
    if (flashChanged || codeMoved) {
        std::copy(state.flash.begin(), state.flash.end(), memory.flash.begin());
        memory.flashErased = false;
        engines_.forget(kFlash.base, kFlash.size);
    }
    // Has to come before the copy: it finds the changed chunks by comparing the saved bytes with
    // those still in memory.
    forgetChangedRam(state.ram);
    std::copy(state.ram.begin(), state.ram.end(), memory.ram.begin());
    blocks_.restoreFrom(state);
    // A moved range needs a full load of the code and its blocks; with the range unchanged,
    // marking flash as changed is enough.
    if (codeMoved) {
        code_.load(state.codeFirst, state.codeEnd);
        blocks_.load(code_);
    } else if (flashChanged) {
        code_.changed(kFlash.base, kFlash.size);
    }
    engines_.active().restoreRegisters(state.registers, state.ipsr);
    account_ = state.account;
    steps_.restoreFrom(state);
    exceptions_.restoreFrom(state);
    waits_.restoreFrom(state);
    // The present halt is forgotten first, so that only the halts recorded in the state, if it has
    // them, count for the next run.
    hooks_.forgetHalt();
    if (state.resumeOverBreakpoint != kNoInstruction) hooks_.haltedAtBreakpoint(state.resumeOverBreakpoint);
    if (state.resumeOverWatchpoint != kNoInstruction) hooks_.haltedAtWatchpoint(state.resumeOverWatchpoint);
    // A program counter left over from before the restore would otherwise be written over the
    // restored one after the next engine start.
    pcAfterStop_ = kNoInstruction;
}

// Compares RAM in chunks of 1 KiB and drops neighbouring changed chunks in one call. If only
// chunks 2 and 3 differ, the scan reaches the equal chunk at 4096 with `from` at 2048 and drops
// 2048 bytes from there. The span must be as long as RAM, which restoreState has checked.
void RunLoop::forgetChangedRam(std::span<const std::uint8_t> ram) {
    const Memory& memory = engines_.memory();
    constexpr std::uint32_t kChunk = 1024;
    std::uint32_t from = 0;  // the start of a run of changed chunks; `at` when there is none
    for (std::uint32_t at = 0; at < kRam.size; at += kChunk) {
        const bool same = std::equal(ram.begin() + at, ram.begin() + at + kChunk, memory.ram.begin() + at);
        if (!same) continue;
        // With `from` equal to `at`, the chunk before was equal too and there is nothing to drop.
        if (from < at) engines_.forget(kRam.base + from, at - from);
        from = at + kChunk;
    }
    // Changed chunks that reach the end of RAM meet no equal chunk to close them, so they are
    // dropped here.
    if (from < kRam.size) engines_.forget(kRam.base + from, kRam.size - from);
}

// ---- Registers and memory.

void RunLoop::setReg(Reg r, std::uint32_t value) {
    // What is remembered of a spin or a counted loop may rest on the very register being changed.
    waits_.forgetSpin();
    waits_.forgetCounted();
    // The program counter takes its own way, because a jump also has to reach the account, the
    // blocks and the steps.
    if (r == Reg::Pc) {
        setPc(value);
        return;
    }
    engines_.active().setReg(r, value);
}

void RunLoop::setPc(std::uint32_t address) {
    write(UC_ARM_REG_PC, address | 1U);  // M-profile runs Thumb only; the T bit lives in xPSR
    // All three follow the flow of instructions and have to hear that the next one does not follow
    // from the last.
    account_.jumped();
    blocks_.flowMoved();
    steps_.flowMoved();
}

std::optional<std::uint8_t> RunLoop::byteAt(std::uint32_t address) const {
    const Memory& memory = engines_.memory();
    if (kFlash.contains(address)) return memory.flash[address - kFlash.base];
    if (kRam.contains(address)) return memory.ram[address - kRam.base];
    if (!inPeripherals(address)) return std::nullopt;
    // Asks for the single byte first, then for the aligned word around it. With 0x11223344 in the
    // word, the byte at offset 2 is the word shifted right by 16, so 0x22.
    if (auto v = device_.peek(address, 1)) return static_cast<std::uint8_t>(*v);
    if (auto v = device_.peek(address & ~3U, 4)) return static_cast<std::uint8_t>(*v >> (8 * (address & 3U)));
    return std::nullopt;
}

// Stops at the first byte that cannot be read; `out` then already holds the bytes before it. An
// empty span succeeds.
bool RunLoop::readMemory(std::uint32_t address, std::span<std::uint8_t> out) const {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto b = byteAt(address + static_cast<std::uint32_t>(i));
        if (!b) return false;
        out[i] = *b;
    }
    return true;
}

// Memory takes any length that fits wholly in flash or in RAM. Peripherals take one aligned byte
// or word, and the result is then the device's own answer.
bool RunLoop::writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    const bool flash = kFlash.contains(address, length);
    if (flash || kRam.contains(address, length)) {
        Memory& memory = engines_.memory();
        std::uint8_t* to = flash ? &memory.flash[address - kFlash.base] : &memory.ram[address - kRam.base];
        std::copy(bytes.begin(), bytes.end(), to);
        if (flash) memory.flashErased = false;
        // The bytes written may be code, so everything derived from the old ones has to go:
        // translations, decoded instructions, blocks and what is known of waits.
        engines_.forget(address, length);
        code_.changed(address, length);
        blocks_.codeChanged();
        waits_.forget();
        return true;
    }
    // The size less one is the alignment mask: a word at an address ending in 2 gives 2 & 3 = 2
    // and is refused, while a single byte has mask 0 and fits anywhere. Halfwords are refused too.
    if (!inPeripherals(address) || (bytes.size() != 1 && bytes.size() != 4) || (address & (bytes.size() - 1)) != 0)
        return false;
    const std::uint32_t value = bytes.size() == 1 ? bytes[0] : word(bytes.data());
    return device_.write(address, static_cast<unsigned>(bytes.size()), value).ok();
}

// Flash and RAM only. A peripheral address gives nothing here, whereas readWord of the facade goes
// through readMemory and can reach peripherals.
std::optional<std::uint32_t> RunLoop::memoryWord(std::uint32_t address) const {
    if (!kFlash.contains(address, 4) && !kRam.contains(address, 4)) return std::nullopt;
    std::array<std::uint8_t, 4> b{};
    if (!readMemory(address, b)) return std::nullopt;
    return word(b.data());
}

// Both bytes must lie in the same memory; a halfword that starts on the last byte of flash or RAM
// gives nothing.
std::optional<std::uint16_t> RunLoop::halfwordAt(std::uint32_t address) const {
    const Memory& memory = engines_.memory();
    const std::uint8_t* p = kFlash.contains(address, 2) ? &memory.flash[address - kFlash.base]
                            : kRam.contains(address, 2) ? &memory.ram[address - kRam.base]
                                                        : nullptr;
    if (!p) return std::nullopt;
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::string RunLoop::describeAddress(std::uint32_t address) const {
    return image_ ? image_->describe(address) : hex(address);
}

Halt RunLoop::makeHalt(HaltReason reason) const {
    Halt halt;
    halt.reason = reason;
    // This is the device's time, which may lag behind the core's cycles; run() sets it again after
    // its last flush.
    halt.timePs = device_.nowPs();
    halt.registers = registers();
    return halt;
}

// ---- Time.

void RunLoop::flushTo(std::uint64_t cycle) {
    // The start of the advance is kept for deviceAdvancedFrom(), so it has to be read before the
    // account is asked for the cycles and stored before the device runs them.
    const std::uint64_t from = account_.flushed;
    const std::uint64_t n = account_.unflushedUpTo(cycle);
    // With the core clock at 0 a cycle has no length in time, so the device cannot be advanced by
    // cycles.
    if (n == 0 || device_.clocks().core == 0) return;
    advancedFrom_ = from;
    device_.runCycles(n);
}

// Results stop at half of kNever, so that callers can add them to the cycles already flushed
// without wrapping round.
std::uint64_t RunLoop::cyclesUntil(std::uint64_t targetPs) const {
    if (targetPs == kNever) return kNever / 2;
    const std::uint32_t hz = device_.clocks().core;
    if (hz == 0) return kNever / 2;
    return std::min(device_.clock().cyclesUntil(targetPs, hz), kNever / 2);
}

// The grid of checks between events: for the run's condition (one that
// watches only the device needs it after the core wrote, see RunLimits) and
// for real-time pacing.
bool RunLoop::gridNeeded() const {
    if (options_.pacing == Pacing::RealTime) return true;
    if (!untilSet_) return false;
    // A condition that watches only the device cannot change its answer between events unless the
    // core wrote to the device.
    return !untilWatchesOnlyTheDevice_ || deviceWritten_;
}

// The next moment the core must look up from the instructions: an event (not
// a quiet one, see VirtualClock), the run's limit, the next point of the
// slice grid.
std::uint64_t RunLoop::sliceTarget(bool grid) const {
    std::uint64_t target = limitPs_;
    if (const auto next = device_.clock().nextLoudEventTime()) target = std::min(target, *next);
    if (grid && options_.slicePs != 0) {
        const std::uint64_t now = device_.nowPs();
        // The next multiple strictly after now: with a slice of 1000 ps, 2500 gives 3000, and 3000
        // gives 4000, so the target always lies ahead.
        target = std::min(target, (now / options_.slicePs + 1) * options_.slicePs);
    }
    return target;
}

void RunLoop::computeStop() {
    const std::uint64_t target = sliceTarget(gridNeeded() && !gridElided_);
    // Counted from the flushed cycle, because the device's clock stands there and not at the
    // core's cycle. With 1000 cycles flushed and a target 200 cycles away the stop is 1200, even
    // if the core is already at 1050.
    account_.stopCycle = target == kNever ? kNever : account_.flushed + cyclesUntil(target);
}

// A skipped wait must also end at quiet events, which the stop cycle looks past, so the next event
// of either kind bounds it.
std::uint64_t RunLoop::skipDeadline() const {
    const std::optional<std::uint64_t> next = device_.clock().nextEventTime();
    return next ? std::min(account_.stopCycle, account_.flushed + cyclesUntil(*next)) : account_.stopCycle;
}

// Takes the grid out of the current slice's stop, unless the run's condition still has to be asked
// there. The next runSlice puts the grid back.
void RunLoop::letSkippedWaitPaceItself() {
    if (untilSet_ && !(untilWatchesOnlyTheDevice_ && !deviceWritten_)) return;
    gridElided_ = true;
    computeStop();
}

void RunLoop::advanceToward(std::uint64_t targetPs) {
    flushTo(account_.cycles);
    // The flush can run device work that asks for a stop or posts an action; no further time
    // should pass before that is seen.
    if (control_.needsAttention()) return;
    // The pacer's answer replaces the target, so the device advances only to the time the pacer
    // returned.
    if (options_.pacing == Pacing::RealTime) targetPs = pacer_.waitUntil(targetPs);
    // After the flush the device may already be past the target, and its clock must not be sent
    // back.
    device_.advanceTo(std::max(targetPs, device_.nowPs()));
}

// Passes time for a core with nothing to execute: to the next event, else by what the idle hook
// brings, else to the run's limit. With none of the three, the caller learns that the wait has no
// end.
RunLoop::Waited RunLoop::waitForSomething() {
    if (const std::optional<std::uint64_t> next = device_.clock().nextEventTime()) {
        advanceToward(std::min(*next, limitPs_));
        return Waited::TimePassed;
    }
    if (idleHookBrings()) return Waited::TimePassed;
    if (limitPs_ == kNever) return Waited::NothingToWaitFor;
    advanceToward(limitPs_);
    return Waited::TimePassed;
}

// ---- The slice's stop.

void RunLoop::stopBeforeNext(SliceStop why) {
    // The first reason given stays; later ones do not replace it. The stop cycle of 0 makes any
    // cycle count due at the next check.
    if (sliceStop_ == SliceStop::None) sliceStop_ = why;
    account_.stopCycle = 0;
}

void RunLoop::stopHere(SliceStop why) {
    stopBeforeNext(why);
    engines_.active().stop();
}

// A stop request goes before a posted action, and both go before a reason recorded earlier. With
// no reason at all the slice simply used up its cycles, which is Budget.
Boundary RunLoop::stopNow() {
    SliceStop why = sliceStop_;
    if (control_.stopRequested()) why = SliceStop::Request;
    else if (control_.postPending()) why = SliceStop::Posted;
    else if (why == SliceStop::None) why = SliceStop::Budget;
    sliceStop_ = why;
    account_.stopCycle = 0;
    engines_.active().stop();
    return Boundary::Stops;
}

// Runs while the engine is still executing, so it only records the number and stops; afterSlice
// acts on it once the engine has returned.
void RunLoop::onInterrupt(std::uint32_t number) {
    interrupt_ = number;
    account_.stopCycle = 0;
    engines_.active().stop();
}

// ---- Running.

Halt RunLoop::run(const RunLimits& limits) {
    control_.begin();
    // Closes the run on every way out. The normal way has already called endRun before it emits
    // the halt, so the flag keeps it from being called twice; an exception leaves the flag unset.
    struct Done {
        RunControl& control;
        bool ended = false;
        ~Done() {
            if (!ended) control.endRun();  // thrown
            control.leave();
        }
    } done{control_};

    // The account counts over all runs, so the limit is made absolute: 100 instructions done and a
    // limit of 1 give 101. A sum that would overflow becomes kNever.
    const std::uint64_t instructionLimit =
        limits.instructions > kNever - account_.instructions ? kNever : account_.instructions + limits.instructions;
    limitPs_ = limits.untilPs;
    untilSet_ = static_cast<bool>(limits.until);
    untilWatchesOnlyTheDevice_ = limits.untilWatchesOnlyTheDevice && untilSet_;
    deviceWritten_ = true;  // the condition is asked at the start
    // A debugger may have changed the core since the last run.
    waits_.forgetPollRepeat();
    waits_.forgetSpin();
    waits_.forgetCounted();
    if (options_.pacing == Pacing::RealTime) pacer_.anchor(device_.nowPs());

    for (;;) {
        if (std::optional<Halt> halt = slice(limits, instructionLimit)) {
            // The run counts as ended before listeners hear of the halt. The flush then brings the
            // device up to the core, so the time reported belongs to the last instruction.
            control_.endRun();
            done.ended = true;
            flushTo(account_.cycles);
            halt->timePs = device_.nowPs();
            owner_.halted.emit(*halt);
            return std::move(*halt);
        }
    }
}

// One round of the run loop: returns a halt, or nothing when the run should go on with another
// round. Many branches return nothing on purpose, so that the checks at the top run again before
// the next instruction.
std::optional<Halt> RunLoop::slice(const RunLimits& limits, std::uint64_t instructionLimit) {
    // Posted actions come first because one of them may request a stop, which is looked at next.
    control_.runPosted();
    if (control_.stopRequested()) return makeHalt(HaltReason::StopRequested);
    exceptions_.applyPendingReset();
    if (exceptions_.lockedUp()) return exceptions_.lockupHalt();
    if (const std::optional<Fault> fault = exceptions_.takeCaughtFault()) {
        if (auto halt = exceptions_.takeHardFault(*fault)) return halt;
    }
    // The device at the core's cycle (an exception entry's are not yet run):
    // the boundary the core stands at may already be at or after the limit.
    // Events for the time now (scheduled by the last instruction for its own
    // time, or by the condition at the last look) come before the look.
    flushTo(account_.cycles);
    device_.advanceTo(device_.nowPs());
    if (device_.nowPs() >= limitPs_) return makeHalt(HaltReason::TimeLimit);
    if (account_.instructions >= instructionLimit) return makeHalt(HaltReason::InstructionLimit);
    if (limits.until) {
        struct Asking {
            bool& asking;
            ~Asking() { asking = false; }
        } asking{asking_ = true};
        if (limits.until()) return makeHalt(HaltReason::Condition);
        // Cleared only after the condition has answered: until the core writes to the device
        // again, a condition that watches only the device needs no grid.
        deviceWritten_ = false;
        // The condition reset the board (a scenario's reset step): the core
        // restarts now, not after the instructions up to its next access.
        if (exceptions_.resetPending()) return std::nullopt;
    }

    if (exceptions_.asleep()) return exceptions_.sleepStep();
    core::ExceptionModel& model = exceptions_.model();
    if (const auto taken = model.preempting(exceptions_.primask())) {
        exceptions_.setPrimaskWatch(false);
        // The entry itself can fail, and that failure is taken as a HardFault.
        if (auto failed = exceptions_.enter(taken->number, read(UC_ARM_REG_PC))) return exceptions_.takeHardFault(*failed);
        return std::nullopt;
    }
    // Nothing preempts with PRIMASK as it stands, so an answer for a clear PRIMASK means that the
    // mask alone holds an exception back. The watch is needed just then, to notice when the
    // firmware clears it.
    exceptions_.setPrimaskWatch(model.preempting(false).has_value());

    const uc_err err = runSlice(instructionLimit);
    // Comes before afterSlice, which would otherwise interpret a run that had failed.
    engines_.rethrowKept();
    std::optional<Halt> halt = afterSlice(err);
    if (!halt && options_.pacing == Pacing::RealTime && !control_.needsAttention()) pacer_.waitUntil(device_.nowPs());
    return halt;
}

// Runs the engines until something needs the run loop. Stops that stay within the slice, such as a
// handback between engines, restart the engine in the inner loop without a new look at limits or
// exceptions.
uc_err RunLoop::runSlice(std::uint64_t instructionLimit) {
    flushTo(account_.cycles);
    gridElided_ = false;
    computeStop();
    // At least one cycle ahead, so the core moves on even when the target is already reached: at
    // cycle 500 with a stop of 500, the stop becomes 501.
    account_.stopCycle = std::max(account_.stopCycle, account_.cycles + 1);
    account_.lastInstruction = kNoInstruction;
    account_.stopInstruction = instructionLimit;
    steps_.sliceStarts(waits_.takeSkippedLastSlice());
    waits_.endCheck(WaitSkipper::CheckEnd::Quietly);
    hooks_.sliceStartsAt(read(UC_ARM_REG_PC) & ~1U);
    uc_err err = UC_ERR_OK;
    for (;;) {
        // What the last engine start left behind is cleared before each start, since the checks
        // below read it as the outcome of this one.
        sliceStop_ = SliceStop::None;
        bridge_.engineStarts();
        interrupt_.reset();
        hooks_.clearHit();
        blocks_.engineStarts();
        waits_.dropPath();  // a path is of one engine's run
        const bool step = !blockEngineAllowed() || steps_.stepping();
        engines_.activate(step ? engines_.stepEngine() : *engines_.blockEngine());
        waits_.startPendingCheck();
        // Unicorn takes the instruction set from bit 0 of the start address, so the T bit of xPSR
        // is copied there as it stands, not forced to 1.
        const std::uint32_t thumb = (read(UC_ARM_REG_XPSR) & core::kXpsrThumb) ? 1U : 0U;
        err = engines_.active().start((read(UC_ARM_REG_PC) & ~1U) | thumb);
        engines_.alignStackPointersIfDue();
        // A program counter set aside during the run is written only now, after the engine has
        // returned, and is used once.
        if (pcAfterStop_ != kNoInstruction) write(UC_ARM_REG_PC, pcAfterStop_ | 1U);
        pcAfterStop_ = kNoInstruction;
        if (engines_.failed()) break;
        // Only protection errors can belong to an access the bridge is still completing; its
        // result then replaces the engine's error.
        if (bridge_.finishing() && (err == UC_ERR_READ_PROT || err == UC_ERR_WRITE_PROT)) err = bridge_.finish();
        if (err != UC_ERR_OK || interrupt_ || !withinSlice(sliceStop_)) break;
        if (sliceStop_ == SliceStop::Handback) steps_.handedBack();
        // The stop that ended this start may have left the stop cycle at 0, so it is worked out
        // again before the engine goes on.
        computeStop();
    }
    blocks_.sliceEnds();
    account_.stopCycle = kNever;
    // A block Unicorn left inside (a fault, an exception, WFI) has its whole
    // cost charged until afterSlice settles it at its instruction.
    if (!(engines_.inBlockEngine() && blocks_.running())) flushTo(account_.cycles);
    return err;
}

// Leaves the running block and hands its cycles to the device. A block left part way must be
// settled first, or the flush would charge the device for instructions that did not run.
void RunLoop::finishBlock() {
    blocks_.leave();
    flushTo(account_.cycles);
}

// Turns the way the engine came back into a halt, an exception or another slice. In each case the
// block is settled and finished before the exception code acts, so that the device stands at the
// right cycle.
std::optional<Halt> RunLoop::afterSlice(uc_err err) {
    const std::uint32_t pc = read(UC_ARM_REG_PC);
    // Read now, because finishBlock leaves the block and the answer would be lost.
    const bool block = engines_.inBlockEngine() && blocks_.running() != nullptr;
    switch (err) {
        case UC_ERR_OK: break;
        case UC_ERR_READ_PROT:
        case UC_ERR_WRITE_PROT:
        case UC_ERR_READ_UNMAPPED:
        case UC_ERR_WRITE_UNMAPPED: {
            const std::optional<AccessAt> faultAt = bridge_.faultAt();
            const std::uint32_t at = faultAt ? faultAt->pc : account_.lastInstruction;
            // The index counts from 0 and the faulting instruction is charged too: index 3 settles
            // four instructions.
            if (block && faultAt) blocks_.settleInBlock(faultAt->index + 1);
            finishBlock();
            account_.abandon();
            if (sliceStop_ == SliceStop::Reset) return std::nullopt;  // the reset restarts the core
            return exceptions_.raise(bridge_.accessFault(at));
        }
        case UC_ERR_FETCH_PROT:
        // No settling here: the fetch fails at the place the block went to, so the block itself
        // ran to its end.
        case UC_ERR_FETCH_UNMAPPED: finishBlock(); return exceptions_.fetchFault(pc);
        case UC_ERR_INSN_INVALID:
            if (block) blocks_.settleAt(pc);
            finishBlock();
            return exceptions_.invalidInstruction(pc);
        default: throw std::runtime_error("unicorn stopped at " + hex(pc) + ": " + uc_strerror(err));
    }
    if (interrupt_) {
        // The PC is exact here: on the instruction, or past the SVC.
        if (block) {
            switch (static_cast<UnicornInterrupt>(*interrupt_)) {
                // SVC is two bytes long and the PC is already past it: a PC of 0x1002 settles at
                // 0x1000.
                case UnicornInterrupt::SupervisorCall: blocks_.settleAt(pc - 2); break;
                case UnicornInterrupt::Breakpoint:
                case UnicornInterrupt::DataAbort:
                case UnicornInterrupt::Undefined: blocks_.settleAt(pc); break;
                default: break;  // a fetch at a branch's target: the block ran to its end
            }
        }
        finishBlock();
        return exceptions_.onInterrupt(*interrupt_, pc);
    }
    if (sliceStop_ != SliceStop::None) finishBlock();
    switch (sliceStop_) {
        case SliceStop::Breakpoint:
            // Recorded so that the next run can start at this instruction without halting on it
            // again.
            hooks_.haltedAtBreakpoint(pc & ~1U);
            return makeHalt(HaltReason::AddressBreakpoint);
        case SliceStop::Watchpoint: {
            hooks_.haltedAtWatchpoint(pc & ~1U);
            Halt halt = makeHalt(HaltReason::Watchpoint);
            halt.watch = hooks_.hit();
            return halt;
        }
        case SliceStop::Idle: return makeHalt(HaltReason::Idle);  // a wait nothing will end
        case SliceStop::WaitForEvent: exceptions_.waitForEvent(); return std::nullopt;
        case SliceStop::Request: return std::nullopt;  // the next slice halts
        case SliceStop::None: break;
        default: return std::nullopt;  // the next slice looks at what is due
    }
    // Unicorn returned by itself: WFI.
    if (block) blocks_.settleAt(pc - 2);
    finishBlock();
    // 0xBF30 is the Thumb encoding of WFI. An address outside flash and RAM reads as 0 and so
    // falls through to the error.
    if (halfwordAt(pc - 2).value_or(0) == 0xBF30U) {
        exceptions_.waitForInterrupt();
        return std::nullopt;
    }
    throw std::runtime_error("unicorn stopped at " + hex(pc) + " for no known reason");
}

// ---------------------------------------------------------------------------
// The facade.

EmuCore::EmuCore(model::Device& device, Options options) : impl_(std::make_unique<RunLoop>(*this, device, options)) {}

// Defined here, where RunLoop is a complete type, as the unique_ptr needs to delete it.
EmuCore::~EmuCore() = default;

void EmuCore::load(const FirmwareImage& image) { impl_->load(image); }
const FirmwareImage* EmuCore::image() const { return impl_->image(); }
void EmuCore::reset() { impl_->reset(); }
CoreState EmuCore::saveState() const { return impl_->saveState(); }
void EmuCore::restoreState(const CoreState& state) { impl_->restoreState(state); }
// Flash and RAM get sections of their own. They are moved out of the state before the rest is
// saved as "core", so the order of these lines matters.
void EmuCore::save(model::Snapshot& snapshot) const {
    CoreState state = impl_->saveState();
    snapshot.add("flash") = std::move(state.flash);
    snapshot.add("ram") = std::move(state.ram);
    snapshot.save("core", state);
}
void EmuCore::restore(const model::Snapshot& snapshot) {
    CoreState state;
    snapshot.restore("core", state);
    const std::span<const std::uint8_t> flash = snapshot.section("flash"), ram = snapshot.section("ram");
    // The two memories are put back by hand, since they have their own sections; restoreState then
    // checks their sizes.
    state.flash.assign(flash.begin(), flash.end());
    state.ram.assign(ram.begin(), ram.end());
    impl_->restoreState(state);
}
void EmuCore::setCycleObserver(CycleObserver* observer) { impl_->setObserver(observer); }
std::uint64_t EmuCore::deviceAdvancedFrom() const { return impl_->advancedFrom(); }
Halt EmuCore::run(const RunLimits& limits) { return impl_->run(limits); }
// The time is absolute device time, not a duration. A time already reached halts before another
// instruction runs.
Halt EmuCore::runUntil(std::uint64_t timePs) {
    RunLimits limits;
    limits.untilPs = timePs;
    return impl_->run(limits);
}
// Limits the run to one more instruction than the account holds now.
Halt EmuCore::step() {
    RunLimits limits;
    limits.instructions = 1;
    return impl_->run(limits);
}
void EmuCore::requestStop() { impl_->control().requestStop(); }
void EmuCore::requestStop(std::uint64_t run) { impl_->control().requestStop(run); }
std::uint64_t EmuCore::runsEnded() const { return impl_->control().runsEnded(); }
void EmuCore::post(std::function<void()> action) { impl_->control().post(std::move(action)); }
Registers EmuCore::registers() const { return impl_->registers(); }
std::uint32_t EmuCore::reg(Reg reg) const { return impl_->reg(reg); }
void EmuCore::setReg(Reg reg, std::uint32_t value) { impl_->setReg(reg, value); }
bool EmuCore::readMemory(std::uint32_t address, std::span<std::uint8_t> out) const {
    return impl_->readMemory(address, out);
}
std::optional<std::uint32_t> EmuCore::readWord(std::uint32_t address) const {
    std::array<std::uint8_t, 4> b{};
    if (!impl_->readMemory(address, b)) return std::nullopt;
    return word(b.data());
}
bool EmuCore::writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    return impl_->writeMemory(address, bytes);
}
void EmuCore::addBreakpoint(std::uint32_t address) { impl_->hooks().addBreakpoint(address); }
void EmuCore::removeBreakpoint(std::uint32_t address) { impl_->hooks().removeBreakpoint(address); }
bool EmuCore::addWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
    return impl_->hooks().addWatchpoint(address, length, kind);
}
void EmuCore::removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
    impl_->hooks().removeWatchpoint(address, length, kind);
}
void EmuCore::addCodeHook(std::uint32_t address, std::function<void()> hook) {
    impl_->hooks().addCodeHook(address, std::move(hook));
}
void EmuCore::removeCodeHook(std::uint32_t address) { impl_->hooks().removeCodeHook(address); }
void EmuCore::onIdle(IdleHook hook) { impl_->onIdle(std::move(hook)); }
std::uint64_t EmuCore::instructions() const { return impl_->account().instructions; }
std::uint64_t EmuCore::cycles() const { return impl_->account().cycles; }
std::uint64_t EmuCore::instructionsSkipped() const { return impl_->account().skipped; }
std::uint32_t EmuCore::accessPc() const { return impl_->bridge().accessPc(); }
const EmuCore::Options& EmuCore::options() const { return impl_->options(); }
bool EmuCore::asleep() const { return impl_->exceptions().asleep(); }
bool EmuCore::lockedUp() const { return impl_->exceptions().lockedUp(); }
std::string EmuCore::describeAddress(std::uint32_t address) const { return impl_->describeAddress(address); }
model::Device& EmuCore::device() { return impl_->device(); }

}  // namespace tdr71x::emu
