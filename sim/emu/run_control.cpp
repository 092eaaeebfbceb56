/*
 * Passes stop requests and actions to the run's thread by setting a flag first and waking the
 * pacer second, so a sleeper that wakes finds it set.
 */
#include "run_control.h"

#include <stdexcept>

namespace tdr71x::emu {

void RunControl::begin() {
    if (running_) throw std::logic_error("EmuCore::run does not nest");
    running_ = true;
}

void RunControl::endRun() {
    std::lock_guard lock(stopMutex_);
    ++runsEnded_;
    stopRequested_ = false;
}

void RunControl::requestStop() {
    stopRequested_ = true;
    pacer_.wake();
}

void RunControl::requestStop(std::uint64_t run) {
    {
        std::lock_guard lock(stopMutex_);
        // With 2 runs ended, a request for run 2 is dropped; the lock keeps endRun from coming
        // between this test and the store.
        if (run <= runsEnded_) return;
        stopRequested_ = true;
    }
    pacer_.wake();
}

std::uint64_t RunControl::runsEnded() const {
    std::lock_guard lock(stopMutex_);
    return runsEnded_;
}

void RunControl::post(std::function<void()> action) {
    {
        std::lock_guard lock(postMutex_);
        posted_.push_back(std::move(action));
    }
    postPending_ = true;
    pacer_.wake();
}

void RunControl::runPosted() {
    if (!postPending()) return;
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(postMutex_);
        actions.swap(posted_);
        postPending_ = false;
    }
    // Run with the lock released, so an action may itself post; that one waits for the next call.
    for (auto& action : actions) action();
}

}  // namespace tdr71x::emu
