/*
 * Collects what the board and the power model signal into one mutex-guarded State and hands it out
 * in batches of console bytes and JSON. The slots connected in the constructor change the State
 * through update(), which then calls changed() to notify the reader once. take() turns what is new
 * into a FeedUpdate, moves the read marks to the end and allows the next notification. Time that
 * passes without a signal reaches the State through sample(), run by statusRequest() or
 * sampleNow(). For a jump in time, hold() comes first, then rewind() rebuilds the State from the
 * recorder and the power model, and the next take() delivers all of it.
 */
#include "board_feed.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "run/alarm.h"

namespace tdr71x::web {

namespace {

// Picoseconds stay integers until they leave for the page, so sums and differences of times are
// exact. A double holds each whole picosecond only up to 2^53 of them, about 9007 s.
double toSeconds(std::uint64_t ps) { return static_cast<double>(ps) / static_cast<double>(model::kPsPerSecond); }
double toAmps(model::Attoamps a) { return static_cast<double>(a) * 1e-18; }

// Milliseconds since the epoch on the host's clock, which a page on the same host reads too.
double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct TracePoint {
    std::uint64_t timePs;
    model::Attoamps current;  // from timePs on
    model::SmcMode mode;      // from timePs on
    model::Attoamps peak;     // the highest of the changes merged into this point
};

// One completed wake cycle. The number counts from 1 and goes on when old rows are dropped: with
// 1200 cycles completed and 1000 kept, the rows run from 201 to 1200.
struct CycleRow {
    std::size_t number;
    std::uint64_t startPs;
    std::uint64_t endPs;
    double charge;   // coulombs
    double average;  // amperes
};

struct EventRow {
    std::uint64_t timePs;
    std::string text;
    bool error = false;
};

// A bounded log whose entries are numbered, so a reader can take what it has not seen.
template <typename T>
struct Backlog {
    // Row n sits at rows[n - first], and first <= taken <= end() holds throughout. With a limit of
    // 200 and 250 rows pushed, first is 50 and end() is 250; a reader whose mark stood at 30 is
    // moved to 50 and does not get the 20 rows dropped in between.
    std::deque<T> rows;
    std::uint64_t first = 0;  // the number of rows.front()
    std::uint64_t taken = 0;  // the number of the first row not yet taken

    std::uint64_t end() const { return first + rows.size(); }
    void push(T row, std::size_t limit) {
        rows.push_back(std::move(row));
        while (rows.size() > limit) dropFront();
    }
    void dropFront() {
        rows.pop_front();
        ++first;
        // Without this, taken could name a row that is gone.
        taken = std::max(taken, first);
    }
    // True once a reader has the newest row, which must then not be altered, since the reader
    // would not be sent it again.
    bool lastTaken() const { return !rows.empty() && taken >= end(); }
    template <typename F>
    void forEach(bool all, F f) const {
        for (std::uint64_t i = all ? first : std::max(taken, first); i < end(); ++i) f(rows[i - first]);
    }
};

}  // namespace

// Everything here is guarded by the mutex, and the member functions expect the caller to hold it.
// The slots and the functions handed out by the feed share ownership, so a State lives until the
// last of them is gone.
struct BoardFeed::State {
    mutable std::mutex mutex;
    FeedLimits limits;
    std::vector<std::string> phaseNames;
    std::function<void()> notify;
    // Set when notify has been called and cleared by take() or setNotify(), so a burst of changes
    // gives one call.
    bool notified = false;
    bool statusRequested = false;

    model::GlassImage glass;
    std::uint64_t glassPs = 0;
    double glassWallMs = 0;  // the host's time of the change, for the page's latency
    std::uint64_t powerPs = 0;
    model::SmcMode mode = model::SmcMode::Run;
    model::Attoamps current = 0;
    std::size_t phase = model::kNoPhase;
    std::uint64_t nowPs = 0;
    // The time left until the alarm, not the moment it is due; empty becomes null in the JSON.
    std::optional<std::uint64_t> alarmPs;
    std::uint64_t cycleStartPs = 0;
    double cycleCharge = 0;

    // Cut to the last consoleBytes bytes, for a new tab or a rewind.
    std::string console;         // the backlog
    // Not cut to that limit, so the open tabs get each byte received since the last take().
    std::string consolePending;  // not yet taken
    Backlog<TracePoint> trace;
    Backlog<CycleRow> cycles;
    double cyclesCharge = 0;  // of every cycle completed, the backlog's and those before it
    Backlog<EventRow> events;
    bool glassDirty = false, powerDirty = false, statusDirty = false;
    bool rewound = false;  // made again: the next take() is all of it
    bool held = false;     // going back: nothing is taken until it is made again
    model::PowerMode shownMode = model::PowerMode::Run;  // the last power mode listed as an event

    // With the mutex held, so that setNotify(nullptr) waits for a notification on its way.
    void changed() {
        if (!notify || notified) return;
        notified = true;
        notify();
    }

    // Adds a step to the current trace; times must not run backwards, because the differences are
    // unsigned.
    void addTracePoint(std::uint64_t t, model::Attoamps a, model::SmcMode m) {
        if (!trace.rows.empty()) {
            TracePoint& last = trace.rows.back();
            if (last.current == a && last.mode == m) return;  // a change of phase or of state that draws the same
            // Merges into the last point, which keeps its own time but takes the newest current
            // and mode. With a 100 us step, 5 mA at 0 us, 8 mA at 40 us and 2 mA at 90 us become
            // one point at 0 us with current 2 mA and peak 8 mA. A point already taken is left
            // alone and a new one is pushed, however close.
            if (t - last.timePs < limits.traceStepPs && !trace.lastTaken()) {
                last.current = a;
                last.mode = m;
                last.peak = std::max(last.peak, a);
                return;
            }
        }
        trace.push({t, a, m, a}, limits.tracePoints);
        // Drops points by age as well as by count. The newest point stays even after a long quiet
        // stretch, so the trace is not left empty.
        while (!trace.rows.empty() && trace.rows.size() > 1 && t - trace.rows.front().timePs > limits.tracePs)
            trace.dropFront();
    }

    void addEvent(std::uint64_t t, std::string text, bool error = false) {
        events.push({t, std::move(text), error}, limits.events);
    }

    // An index outside the names, as when no phase is open, gives an empty name.
    std::string phaseName() const { return phase < phaseNames.size() ? phaseNames[phase] : ""; }

    // Builds the state message from whole sections: with all, each section and the full backlogs;
    // otherwise just the sections marked dirty and the rows from taken on. It changes no marks, so
    // take() can call it twice for the same moment. With nothing new the result is an empty
    // object.
    nlohmann::json json(bool all) const {
        using nlohmann::json;
        json state = json::object();
        if (all || glassDirty) {
            json digits = json::array();
            for (const std::uint8_t d : glass.digits) digits.push_back(d);
            state["glass"] = {{"t", toSeconds(glassPs)}, {"digits", digits}, {"text", glass.text()}, {"wall_ms", glassWallMs}};
        }
        if (all || powerDirty)
            state["power"] = {{"t", toSeconds(powerPs)},
                              {"mode", std::string(model::toString(mode))},
                              {"current", toAmps(current)},
                              {"phase", phaseName()}};
        if (all || statusDirty)
            state["status"] = {{"t", toSeconds(nowPs)},
                               {"alarm_in", alarmPs ? json(toSeconds(*alarmPs)) : json(nullptr)},
                               {"cycle", {{"start", toSeconds(cycleStartPs)}, {"charge", cycleCharge}}}};
        if (all || trace.taken < trace.end()) {
            json points = json::array();
            trace.forEach(all, [&](const TracePoint& p) {
                // A point is a short array of seconds, amperes and mode number. The peak follows
                // as a fourth element when merging hid a current higher than the last one.
                json point = json::array({toSeconds(p.timePs), toAmps(p.current), static_cast<int>(p.mode)});
                if (p.peak != p.current) point.push_back(toAmps(p.peak));
                points.push_back(std::move(point));
            });
            state["trace"] = std::move(points);
        }
        if (all || cycles.taken < cycles.end()) {
            json rows = json::array();
            cycles.forEach(all, [&](const CycleRow& c) {
                rows.push_back({{"n", c.number},
                                {"start", toSeconds(c.startPs)},
                                {"end", toSeconds(c.endPs)},
                                {"charge", c.charge},
                                {"average", c.average}});
            });
            state["cycles"] = std::move(rows);
            // end() counts dropped rows too, so it is the number of cycles completed and matches
            // cyclesCharge, which is not reduced when a row leaves the backlog.
            state["totals"] = {{"cycles", cycles.end()}, {"charge", cyclesCharge}};
        }
        if (all || events.taken < events.end()) {
            json rows = json::array();
            events.forEach(all, [&](const EventRow& e) {
                json row{{"t", toSeconds(e.timePs)}, {"text", e.text}};
                if (e.error) row["error"] = true;
                rows.push_back(std::move(row));
            });
            state["events"] = std::move(rows);
        }
        return state;
    }
};

namespace {

// Runs `f` on the state with its mutex held, and tells the reader.
template <typename F>
void update(const std::shared_ptr<BoardFeed::State>& state, F f) {
    // The mutex is not recursive, so neither f nor the notification may take it again. changed()
    // runs even if f returned early, so a take() may find nothing new.
    std::lock_guard lock(state->mutex);
    f(*state);
    state->changed();
}

// Reads the values that move with time alone. It touches the device and the power model, so it
// belongs on the emulator's thread, with the mutex held for the State.
void sample(BoardFeed::State& s, model::Device& device, const model::PowerModel& power) {
    s.nowPs = device.nowPs();
    s.alarmPs = run::psUntilAlarm(device);
    const model::WakeCycle open = power.openCycle();
    s.cycleStartPs = open.startPs;
    s.cycleCharge = model::coulombs(open.energy.total.charge);
    s.statusDirty = true;
}

}  // namespace

BoardFeed::BoardFeed(model::Board& board, model::PowerModel& power, FeedLimits limits)
    : state_(std::make_shared<State>()), board_(board), power_(power) {
    model::Device& device = board.device();
    State& s = *state_;
    s.limits = limits;
    s.phaseNames.assign(power.phaseNames().begin(), power.phaseNames().end());
    s.glass = board.glass();
    s.glassPs = device.nowPs();
    s.powerPs = device.nowPs();
    s.mode = power.state().mode;
    s.current = power.current();
    s.phase = power.phase();
    // The trace starts with the present current, so that there is a level to draw before the first
    // change.
    s.trace.push({device.nowPs(), power.current(), power.state().mode, power.current()}, limits.tracePoints);
    sample(s, device, power);

    // The slots hold the state, not the feed: the device's signals cannot be disconnected.
    const std::shared_ptr<State> state = state_;
    // Each byte goes both to the open tabs' pending text and to the backlog.
    board.terminal().byteReceived.connect([state](const model::TerminalByte& b) {
        update(state, [&](State& st) {
            const char c = static_cast<char>(b.value);
            st.consolePending += c;
            st.console += c;
            if (st.console.size() > st.limits.consoleBytes)
                st.console.erase(0, st.console.size() - st.limits.consoleBytes);
        });
    });
    board.glassChanged.connect([state, &device](const model::GlassImage& g) {
        update(state, [&](State& st) {
            st.glass = g;
            st.glassPs = device.nowPs();
            st.glassWallMs = wallMs();
            st.glassDirty = true;
            st.addEvent(st.glassPs, g.dark() ? "the glass is dark" : "the glass shows \"" + g.text() + "\"");
        });
    });
    device.powerModeChanged.connect([state, &device](model::PowerMode m) {
        // WFI naps come and go: neither they nor the RUN after each are an event.
        if (m == model::PowerMode::Sleep || m == model::PowerMode::Stop) return;
        const std::string text =
            std::string(model::toString(m)) + (m == model::PowerMode::Vlls3 ? run::alarmIn(device) : "");
        update(state, [&](State& st) {
            // Since the naps return above, shownMode is still RUN when the core wakes from one:
            // RUN, SLEEP, RUN adds no event, while RUN, VLLS3, RUN adds two.
            if (m == st.shownMode) return;
            st.shownMode = m;
            st.addEvent(device.nowPs(), text);
        });
    });
    device.resetDone.connect([state, &device](model::ResetKind k) {
        update(state, [&](State& st) {
            st.addEvent(device.nowPs(), "reset (" + std::string(model::toString(k)) + ")");
        });
    });
    device.storedOnlyChanged.connect([state](const model::StoredOnlyChange& c) {
        update(state, [&](State& st) { st.addEvent(c.timePs, c.describe()); });
    });
    power.changed.connect([state](const model::PowerChange& c) {
        update(state, [&](State& st) {
            // The power section is sent even if addTracePoint() adds nothing, since a new phase
            // with the same current and mode still changes the phase's name.
            st.powerPs = c.timePs;
            st.mode = c.state.mode;
            st.current = c.current;
            st.phase = c.phase;
            st.powerDirty = true;
            st.addTracePoint(c.timePs, c.current, c.state.mode);
        });
    });
    power.cycleCompleted.connect([state](const model::WakeCycle& c) {
        update(state, [&](State& st) {
            const double charge = model::coulombs(c.energy.total.charge);
            st.cyclesCharge += charge;
            // end() is read before the push, so the first cycle gets number 1.
            st.cycles.push({static_cast<std::size_t>(st.cycles.end() + 1), c.startPs, c.endPs, charge,
                            c.energy.total.averageAmps()},
                           st.limits.cycles);
        });
    });
}

// Waits on the mutex for a notification in progress. The slots stay connected and go on filling
// the State, but changed() then has nobody to call.
BoardFeed::~BoardFeed() { setNotify(nullptr); }

void BoardFeed::setNotify(std::function<void()> notify) {
    std::lock_guard lock(state_->mutex);
    state_->notify = std::move(notify);
    // A new callback is told of the next change even if the previous one was notified and no
    // take() followed.
    state_->notified = false;
}

std::function<void()> BoardFeed::statusRequest() {
    {
        std::lock_guard lock(state_->mutex);
        // The mark is cleared only by the returned function itself, so the caller must run it: if
        // it is thrown away, later requests keep returning null.
        if (state_->statusRequested) return nullptr;
        state_->statusRequested = true;
    }
    // Shares the State but refers to the device and the power model, which must still exist when
    // it runs.
    return [state = state_, &device = board_.device(), &power = power_] {
        update(state, [&](State& st) {
            st.statusRequested = false;
            sample(st, device, power);
        });
    };
}

std::function<void(const std::string&)> BoardFeed::errorEvents() {
    return [state = state_, &device = board_.device()](const std::string& text) {
        update(state, [&](State& st) { st.addEvent(device.nowPs(), text, true); });
    };
}

void BoardFeed::sampleNow() { update(state_, [&](State& st) { sample(st, board_.device(), power_); }); }

void BoardFeed::rewind(const run::Recorder& recorder) {
    model::Device& device = board_.device();
    update(state_, [&](State& st) {
        const std::uint64_t now = device.nowPs();
        const std::string& console = recorder.console();
        // Keeps the tail: of 70000 bytes with a limit of 65536, the text starts at byte 4464.
        // Shorter text is kept whole.
        st.console = console.substr(console.size() - std::min(console.size(), st.limits.consoleBytes));
        st.consolePending.clear();
        st.glass = board_.glass();
        st.glassPs = recorder.glass().empty() ? 0 : recorder.glass().back().timePs;
        st.mode = power_.state().mode;
        st.current = power_.current();
        st.phase = power_.phase();
        // A fresh backlog numbers from 0 with nothing taken, so close changes merge again as the
        // trace is replayed.
        st.trace = {};
        const auto& changes = power_.changes();
        // Walks back from the newest change to the first one inside the window. With now at 300 s,
        // a window of 120 s and changes at 100, 170, 190 and 290 s, it stops at 190 s, and the
        // step after it takes in 170 s, whose current still held when the window began.
        std::size_t from = changes.size();
        while (from > 0 && now - changes[from - 1].timePs <= st.limits.tracePs) --from;
        if (from > 0) --from;  // the current from before the window's start
        for (std::size_t i = from; i < changes.size(); ++i)
            st.addTracePoint(changes[i].timePs, changes[i].current, changes[i].state.mode);
        st.powerPs = changes.empty() ? 0 : changes.back().timePs;
        st.cycles = {};
        st.cyclesCharge = 0;
        for (const model::WakeCycle& c : power_.cycles()) {
            const double charge = model::coulombs(c.energy.total.charge);
            st.cyclesCharge += charge;
            st.cycles.push({static_cast<std::size_t>(st.cycles.end() + 1), c.startPs, c.endPs, charge,
                            c.energy.total.averageAmps()},
                           st.limits.cycles);
        }
        // The events the run recorded, in time order (a board line of its own, such as a stored-only note, is not among them).
        st.events = {};
        // Gathered apart and sorted before the push, because the backlog drops from the front:
        // pushed kind by kind, the limit would discard by kind instead of by age. The stable sort
        // keeps the order of the loops below for rows of equal time.
        std::vector<EventRow> rows;
        // At one time, in the order the board tells them: the glass, a reset, the power mode after it.
        for (const run::GlassEvent& g : recorder.glass())
            rows.push_back({g.timePs, g.text.find_first_not_of(' ') == std::string::npos ? "the glass is dark"
                                                                                         : "the glass shows \"" + g.text + "\""});
        for (const run::ResetEvent& r : recorder.resets())
            rows.push_back({r.timePs, "reset (" + std::string(model::toString(r.cause)) + ")"});
        st.shownMode = model::PowerMode::Run;
        for (const run::PowerEvent& p : recorder.power()) {
            // The same filter as in the live slot: naps and a repeated mode give no row.
            if (p.mode == model::PowerMode::Sleep || p.mode == model::PowerMode::Stop || p.mode == st.shownMode) continue;
            st.shownMode = p.mode;
            rows.push_back({p.timePs, std::string(model::toString(p.mode))});
        }
        std::stable_sort(rows.begin(), rows.end(), [](const EventRow& a, const EventRow& b) { return a.timePs < b.timePs; });
        for (EventRow& row : rows) st.events.push(std::move(row), st.limits.events);
        sample(st, device, power_);
        // Both flags change under the one lock, so a take() sees either the hold or the complete
        // rebuilt state. The notification follows when this function returns.
        st.rewound = true;
        st.held = false;
    });
}

void BoardFeed::hold() {
    std::lock_guard lock(state_->mutex);
    // The slots go on recording meanwhile; rewind() replaces what they gathered.
    state_->held = true;
}

FeedUpdate BoardFeed::take(FeedUpdate* snapshot) {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    // Built under the same lock as the update and before the marks move, so the new tab's snapshot
    // ends exactly where the next take() begins.
    if (snapshot) {
        snapshot->console = s.console;
        snapshot->state = s.json(true);
    }
    FeedUpdate u;
    if (s.held) {
        // Were this left set, changed() would stay silent after rewind() and the rebuilt state
        // would wait for a notification that does not come.
        s.notified = false;  // rewind() notifies again
        return u;
    }
    if (s.rewound) {
        // Every tab starts over with the whole of it.
        u.console = s.console;
        u.state = s.json(true);
        u.state["rewound"] = true;
        u.rewound = true;
        s.rewound = false;
        // These bytes are already in the backlog just sent, and the next take() would repeat them.
        s.consolePending.clear();
    } else {
        u.console = std::exchange(s.consolePending, {});
        u.state = s.json(false);
    }
    // The marks move only after the JSON is built, and the flag is cleared under the same lock, so
    // a change that comes later is both new and notified.
    s.glassDirty = s.powerDirty = s.statusDirty = false;
    s.trace.taken = s.trace.end();
    s.cycles.taken = s.cycles.end();
    s.events.taken = s.events.end();
    s.notified = false;
    return u;
}

}  // namespace tdr71x::web
