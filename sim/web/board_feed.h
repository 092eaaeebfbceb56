// What the browser board shows, followed on the emulator's thread and handed
// to the web server's thread: the glass, the console's bytes, the power mode
// and the supply current, the wake cycles and their charge, the board's
// events, the virtual time and the time left until the RTC alarm.
//
// The feed keeps a bounded backlog of each, so a tab that opens late sees the
// recent past, and the changes since the last take(), for the tabs already
// open. Its slots are connected to the device's and the power model's signals
// and run on the emulator's thread; everything else may be called from any
// thread. The feed calls `notify` (on the emulator's thread, once until the
// next take()) when there is something new.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/board.h"
#include "model/power_model.h"
#include "run/recorder.h"

namespace tdr71x::web {

struct FeedLimits {
    std::size_t consoleBytes = 64 * 1024;      // the console's backlog
    std::uint64_t tracePs = 120 * model::kPsPerSecond;  // how far back the current trace goes
    std::size_t tracePoints = 100'000;
    std::uint64_t traceStepPs = 100 * model::kPsPerUs;  // changes closer than this share a point
    std::size_t cycles = 1000;
    std::size_t events = 200;
};

// One batch for the tabs: console bytes (raw, as the device sent them) and a
// JSON state message with only what changed (or everything, for a new tab).
// With the cycles come their totals since the run began ("totals": the number
// of cycles completed and their charge), which the bounded backlog cannot give.
struct FeedUpdate {
    std::string console;
    nlohmann::json state = nlohmann::json::object();
    bool rewound = false;  // the whole of it, after the board went elsewhere in time

    bool empty() const { return console.empty() && state.empty(); }
};

class BoardFeed {
public:
    BoardFeed(model::Board& board, model::PowerModel& power, FeedLimits limits = {});
    ~BoardFeed();
    BoardFeed(const BoardFeed&) = delete;
    BoardFeed& operator=(const BoardFeed&) = delete;

    // Called when something new is there to take (with the feed's lock held:
    // it may not call the feed); null for nobody. Once setNotify returns, the
    // previous one is not called any more.
    void setNotify(std::function<void()> notify);

    // What samples the things that change with time alone (the virtual time,
    // the alarm's countdown, the open cycle's charge), to be run on the
    // emulator's thread (EmuCore::post); null while one is on its way, so
    // requests never pile up while the core does not run. It stays safe to
    // run after the feed is gone.
    std::function<void()> statusRequest();

    // What adds a board event of another's (a byte typed and lost), shown as
    // an error; on the emulator's thread. It stays safe to call after the feed is gone.
    std::function<void(const std::string&)> errorEvents();

    // Samples the status at once; on the emulator's thread, while the core
    // does not run (at the end of the run, say).
    void sampleNow();
    // The board went elsewhere in time (the run's history): the feed is made
    // again from what the run recorded up to now and the power model's
    // changes, and the next take() is the whole of it, marked "rewound", for
    // every tab to start over with. On the emulator's thread.
    void rewind(const run::Recorder& recorder);
    // The board is about to go back: until rewind(), take() gives nothing,
    // so that no tab sees the stretch run over again on the way. Any thread.
    void hold();

    // What changed since the last take(); with `snapshot`, also everything a
    // new tab needs, up to the same moment, so that the tab, sent the
    // snapshot, goes on with the next take() and misses or repeats nothing.
    FeedUpdate take(FeedUpdate* snapshot = nullptr);

    struct State;  // the feed's own

private:
    std::shared_ptr<State> state_;  // shared with the slots, which may outlive the feed
    model::Board& board_;
    model::PowerModel& power_;
};

}  // namespace tdr71x::web
