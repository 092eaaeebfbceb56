// Run control across threads: stop requests, made for the run going on or
// for a given run (so that one that comes late does not end the next), and
// the mailbox of actions posted from any thread to run on the run's thread
// between two instructions. Each wakes a paced sleep.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "pacer.h"

namespace tdr71x::emu {

class RunControl {
public:
    explicit RunControl(Pacer& pacer) : pacer_(pacer) {}

    // A run begins, and leaves once it has returned or thrown; runs do not nest.
    void begin();
    void leave() { running_ = false; }
    bool running() const { return running_; }
    // The run has ended: a stop request made for it, or for no run in
    // particular, ends with it; one for it that comes later is dropped.
    void endRun();

    void requestStop();
    void requestStop(std::uint64_t run);
    std::uint64_t runsEnded() const;
    void post(std::function<void()> action);
    // On the run's thread: the actions posted so far, in order.
    void runPosted();

    bool stopRequested() const { return stopRequested_.load(std::memory_order_relaxed); }
    bool postPending() const { return postPending_.load(std::memory_order_relaxed); }
    // A stop request or a posted action waits to be seen.
    bool needsAttention() const { return stopRequested() || postPending(); }

private:
    Pacer& pacer_;
    bool running_ = false;
    std::atomic<bool> stopRequested_{false};
    mutable std::mutex stopMutex_;  // runsEnded_ with stopRequested_ for a run's stop
    std::uint64_t runsEnded_ = 0;
    std::atomic<bool> postPending_{false};
    std::mutex postMutex_;
    std::vector<std::function<void()>> posted_;
};

}  // namespace tdr71x::emu
