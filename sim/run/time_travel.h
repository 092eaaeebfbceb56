// Going back in time on a board that only runs forward: snapshots of the
// whole board kept in memory at intervals as the run goes on, and
// deterministic re-execution from the latest one before the moment asked
// for (the same state and the same inputs give the same run).
//
// A position is a count of instructions (EmuCore::instructions()): the
// board as it is after that many. Going to a position restores the latest
// snapshot at or before it and runs the core on to it exactly, through the
// breakpoints and watchpoints on the way. Going back to the previous hit of
// a breakpoint or watchpoint runs each interval again, from the latest back,
// noting the hits, and stops at the last one before the present.
//
// Snapshots come as the run goes, where it looks at the board (at events and
// after the core's writes: where stopping changes nothing), `spacing` of the
// host's time apart at least (more for a state that takes long to save: 50
// times what the last one took) and after `interval` instructions run (a wait
// the core skips counts for nothing): a step back re-executes about that
// much, and their cost stays a small share of the run's. A firmware that
// computes long without an event or a write gets fewer. They share what does
// not change between them (the flash, most blocks), and
// when they take more than `maxBytes` every other one of the older half is
// dropped, so the history reaches back to the start of the run with fewer
// stops the further back it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/emu_core.h"
#include "model/signal.h"
#include "model/snapshot.h"

namespace tdr71x::run {

class TimeTravel {
public:
    struct Options {
        std::uint64_t interval = 50'000;       // instructions run between two snapshots, at least
        double spacing = 0.005;                // seconds of the host's time between two snapshots, at least
        double spacingPerSaveTime = 50;        // and at least this many times what the last one took to take
        std::uint64_t maxBytes = 64ULL << 20;  // the snapshots' memory, at most
    };
    // The whole board, saved and put back (Session::save and Session::restore).
    using Save = std::function<void(model::Snapshot&)>;
    using Restore = std::function<void(const model::Snapshot&)>;
    // Runs the core at most `instructions` on and up to the virtual time
    // `untilPs` at most, as the run itself runs it (the script looked at
    // where the run looks at it), and returns its halt.
    using Run = std::function<emu::Halt(std::uint64_t instructions, std::uint64_t untilPs)>;

    TimeTravel(emu::EmuCore& core, Save save, Restore restore, Run run, Options options);
    TimeTravel(emu::EmuCore& core, Save save, Restore restore, Run run)
        : TimeTravel(core, std::move(save), std::move(restore), std::move(run), Options{}) {}
    ~TimeTravel();
    TimeTravel(const TimeTravel&) = delete;
    TimeTravel& operator=(const TimeTravel&) = delete;

    // ---- Going forward.
    // Takes a snapshot if the interval and the spacing have passed since the
    // last one (the first at once). The run calls it at each of its looks at
    // the board, where it may stop and go on unchanged.
    void checkpoint();
    // What lies ahead of the present is another future: a debugger changed
    // the registers, the memory or a peripheral. Snapshots after now go.
    void forgetAhead();
    // Something from outside the board came now (bytes typed at a console or
    // in the browser, the reset button): re-execution through this moment
    // does `input` again here. Called on the run's thread, as it happens.
    // Going back to before an input makes another future: the run goes on
    // from there without it (the user types again), and the history after
    // the moment gone back to is dropped.
    void noteInput(std::function<void()> input);

    // ---- Going back.
    std::uint64_t position() const;
    // The earliest position the history holds, and its time.
    std::optional<std::uint64_t> start() const;
    std::uint64_t startTimePs() const;

    enum class Arrival : std::uint8_t {
        There,            // the board is at the position asked for
        BeforeHistory,    // the history does not reach back so far: the board is at its start
        Stuck,            // the core halted on the way and cannot go on (a lockup): the board is there
    };
    // The board after `position` instructions, back or ahead (the run ahead
    // is the one the history holds, with the inputs it noted).
    Arrival goTo(std::uint64_t position);
    // The board at the first instruction boundary at or after `timePs` (the
    // browser board's events are times), or asleep at that time.
    Arrival goToTime(std::uint64_t timePs);

    struct Back {
        Arrival arrival = Arrival::There;
        emu::Halt halt;  // what to report: the step, the hit, or where the history starts
    };
    // One instruction back (reverse-stepi).
    Back stepBack();
    // Back to the last hit before now of the breakpoints and watchpoints the
    // core has (reverse-continue); with none, to the start of the history. A
    // watchpoint's hit is told after the access (the core halts before it,
    // going forward): a debugger steps back over the instruction itself.
    Back continueBack();
    // The last halt before now of which `hit` says true, the core's other
    // halts passed over, and the position the core halted at; the board is
    // there then.
    struct Found {
        emu::Halt halt;
        std::uint64_t position = 0;
    };
    std::optional<Found> findBack(const std::function<bool(const emu::Halt&)>& hit);

    // ---- Named snapshots (monitor snapshot save|load NAME), kept whole.
    void saveNamed(const std::string& name);
    // False if there is none of that name. The history after it is forgotten.
    bool loadNamed(const std::string& name);
    std::vector<std::string> names() const;

    // The board went elsewhere in time (once each goTo, goToTime, stepBack,
    // continueBack, findBack and loadNamed has arrived, even where it
    // was): a front end redraws.
    model::Signal<> jumped;

    // ---- Accounting.
    std::size_t snapshots() const;
    std::uint64_t bytes() const;

    // Whether a halt is one the history passes over when it re-executes.
    static bool passable(const emu::Halt& halt);

private:
    struct Stored;
    struct Input {
        std::uint64_t position;
        std::uint64_t timePs;
        std::function<void()> apply;
    };

    // After going back: an input noted ahead of now makes what lies ahead another future.
    void settle();
    const Stored* latestAtOrBefore(std::uint64_t position) const;
    const Stored* latestAtOrBeforeTime(std::uint64_t timePs) const;
    void put(const Stored& stored);
    void store(model::Snapshot snapshot);
    void thin();
    // From where the core stands on to `position` (or, with `timePs`, on to
    // that time without passing `position`), passing every halt and doing
    // the inputs noted on the way; `onHalt` sees each halt passed and may
    // end the run there by returning true. The last halt.
    struct Ran {
        emu::Halt halt;
        Arrival arrival = Arrival::There;
    };
    Ran runTo(std::uint64_t position, std::optional<std::uint64_t> timePs,
              const std::function<bool(const emu::Halt&)>& onHalt = {});
    // One run of the core to (position, time) at most, with no input on the way.
    emu::Halt runStretch(std::uint64_t position, std::optional<std::uint64_t> timePs);
    emu::Halt here(core::HaltReason reason) const;

    emu::EmuCore& core_;
    Save save_;
    Restore restore_;
    Run run_;
    Options options_;
    std::vector<std::unique_ptr<Stored>> history_;  // by position
    std::vector<std::pair<std::string, model::Snapshot>> named_;
    std::vector<Input> inputs_;  // by position and time
    std::uint64_t bytes_ = 0;
    double lastSnapshotSeconds_ = 0;  // the host's clock at the last snapshot
    double spacing_;                  // the host's time from it to the next, at least
};

std::string_view toString(TimeTravel::Arrival arrival);

}  // namespace tdr71x::run
