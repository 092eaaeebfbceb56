// The browser board's server: the page and a WebSocket on 127.0.0.1 only,
// through Boost.Beast, on a thread of its own.
//
// GET / gives the page (its script and style sheet are compiled into the
// program, so running needs no network); /ws is the WebSocket every tab
// opens. A new tab is sent the console's backlog and the whole state, then
// every change as it comes: console bytes as binary frames, the rest as JSON
// text frames; at the run's end {"type": "ended", "message": the summary}. What a tab sends (web_protocol.h) goes to the session: typed
// bytes to the terminal, the reset button, the pace.
//
// Threads: the feed's slots run on the emulator's thread and only hand data
// over; the server's thread never touches the device, and reaches the core
// through EmuCore::post (typing, reset, status samples) and the session's
// SpeedControl. While no tab is open nothing is sampled or sent. A request
// whose Host is not this server's address, a WebSocket from a page of
// another origin, a message longer than kMaxMessageBytes and a tab that does
// not read what it is sent are refused or dropped, without harm to the board
// or the other tabs.
//
// Limits: the tab limit counts the WebSockets open and those being opened; a
// tab that stops answering the server's pings is dropped after
// tabIdleTimeout, a connection that does not send a whole request within
// requestTimeout is closed, and when no more connections can be accepted (no
// file handles left) the server says so once and tries again after a pause.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace tdr71x::run {
class Session;
}

namespace tdr71x::web {

// The server cannot listen (a port in use, say); one line, naming the address.
class WebError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WebServer {
public:
    struct Options {
        std::uint16_t port = 0;  // 0: any free port; port() tells which
        std::size_t maxTabs = 16;                   // WebSockets open at once; more are refused
        std::size_t maxQueuedBytes = 8 * 1024 * 1024;  // unsent to one tab before it is dropped
        unsigned statusPeriodMs = 100;                 // how often the virtual time is sampled while tabs are open
        std::chrono::milliseconds requestTimeout{5000};  // for a request, or the WebSocket handshake, to come
        std::chrono::milliseconds tabIdleTimeout{20000};  // without a pong or a message, a tab is gone
        // One line per thing worth telling (a tab refused or dropped).
        std::function<void(const std::string&)> log;
    };

    // Listens at once; throws WebError if it cannot. The session must have a
    // SpeedControl (SessionOptions::webPort) and outlive the server.
    WebServer(run::Session& session, Options options);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT/"
    std::string url() const;
    // The tabs connected now.
    std::size_t tabs() const;

    // The run has ended: the tabs are sent its last state and `line` (the
    // run's summary), which they show across the page. On the emulator's
    // thread, once the core no longer runs. Destroying the server then lets
    // each tab take what it was sent (for a second at most) before it closes.
    void runEnded(const std::string& line);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tdr71x::web
