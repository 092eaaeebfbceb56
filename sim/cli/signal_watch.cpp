/*
 * Catches the signals that would end the process and passes the first one on outside the handler.
 * The handler stores the number and writes a byte to a pipe; a Listener's thread polls that pipe
 * and a stop pipe of its own, then calls back. The pipe and the number are shared by the whole
 * process, so a SignalWatch must exist before a Listener starts.
 */
#include "cli/signal_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace tdr71x::cli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

std::atomic<int> g_caught{0};
int g_pipe[2] = {-1, -1};  // written by the handler, read by the watch's thread

extern "C" void onRunSignal(int signal) {
    const int saved = errno;
    int none = 0;
    // Succeeds only while the value is 0, so later signals do not replace the first.
    g_caught.compare_exchange_strong(none, signal);
    const char byte = 's';
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    // The interrupted code may be about to read errno, which the write can change.
    errno = saved;
}

}  // namespace

SignalWatch::SignalWatch() {
    if (g_pipe[0] >= 0) throw std::logic_error("one SignalWatch at a time");
    // Non-blocking, so a full pipe cannot hang the handler.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create a pipe for the signals");
    struct sigaction action{};
    action.sa_handler = onRunSignal;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    for (const int s : kSignals) ::sigaction(s, &action, nullptr);
}

SignalWatch::~SignalWatch() {
    for (const int s : kSignals) ::signal(s, SIG_DFL);
    for (int& fd : g_pipe) {
        ::close(fd);
        fd = -1;
    }
}

SignalWatch::Listener::Listener(std::function<void(int)> interrupted) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe for the signals");
    thread_ = std::thread([this, interrupted = std::move(interrupted)] {
        pollfd fds[2] = {{g_pipe[0], POLLIN, 0}, {stop_[0], POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            // Checked first, so a Listener being destroyed does not call back.
            if (fds[1].revents) return;
            // The byte is not read: the pipe stays readable for other waiters and for a later
            // Listener.
            if (fds[0].revents) break;
        }
        interrupted(g_caught.load());
    });
}

SignalWatch::Listener::~Listener() {
    const char byte = 'x';
    [[maybe_unused]] const ssize_t n = ::write(stop_[1], &byte, 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
}

int SignalWatch::caught() { return g_caught.load(); }

int SignalWatch::readableOnSignal() { return g_pipe[0]; }

}  // namespace tdr71x::cli
