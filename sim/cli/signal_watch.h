// The signals that end a run before its end, SIGINT, SIGTERM, SIGHUP and
// SIGPIPE, caught so that the run ends as an interrupted run whose report,
// JUnit result and recording are written, instead of the process dying
// without them. The handler only notes the signal; a thread of the watch
// tells the run, outside the signal's context.
#pragma once

#include <functional>
#include <thread>

namespace tdr71x::cli {

class SignalWatch {
public:
    // Catches the signals from now on (one watch per process).
    SignalWatch();
    // Back to their default actions.
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // While it lives, `interrupted` is called on a thread of its own with the
    // first signal caught (at once if it came before); later ones are noted
    // only. Destroyed before what `interrupted` reaches.
    class Listener {
    public:
        explicit Listener(std::function<void(int)> interrupted);
        ~Listener();
        Listener(const Listener&) = delete;
        Listener& operator=(const Listener&) = delete;

    private:
        std::thread thread_;
        int stop_[2] = {-1, -1};
    };
    // The first signal caught; 0 while none came. From any thread, and from a signal handler.
    static int caught();
    // A descriptor that becomes readable when a signal is caught, for a
    // wait of one's own (poll); -1 without a watch.
    static int readableOnSignal();

};

}  // namespace tdr71x::cli
