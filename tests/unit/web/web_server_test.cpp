// The browser board's server on the flash image, with clients of the test's
// own over loopback: the page, the WebSocket's messages both ways, several
// tabs, and everything it refuses without harm to the board.
#include "web_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include "model/glass.h"
#include "run/session.h"
#include "web_protocol.h"

namespace tdr71x::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

// The flash image on a board with the server beside it, run on a thread of its own.
class Board {
public:
    explicit Board(WebServer::Options options = {}, emu::Pacing pacing = emu::Pacing::AsFastAsPossible,
                   bool history = false) {
        run::SessionOptions o;
        o.keepHistory = history;  // as tdr71x-sim --web keeps it
        o.image = TDR71X_IMAGE;
        o.console = run::ConsoleKind::Stdio;
        o.quiet = true;
        o.pacing = pacing;
        o.webPort = 0;
        session_ = std::make_unique<run::Session>(o);
        options.statusPeriodMs = 20;
        server_ = std::make_unique<WebServer>(*session_, options);
        thread_ = std::thread([this] { session_->run(); });
    }
    ~Board() {
        if (thread_.joinable()) end("");
    }
    // The run ends with `summary`; the server goes as tdr71x-sim's end takes it down.
    void end(const std::string& summary) {
        session_->core().requestStop();
        thread_.join();
        if (!summary.empty()) server_->runEnded(summary);
        server_.reset();
    }
    WebServer& server() { return *server_; }
    run::Session& session() { return *session_; }
    std::uint16_t port() const { return server_->port(); }

private:
    std::unique_ptr<run::Session> session_;
    std::unique_ptr<WebServer> server_;
    std::thread thread_;
};

void readTimeout(tcp::socket& socket) {
    timeval tv{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// One HTTP request; the response. `origin`: a WebSocket upgrade from a page of that origin.
http::response<http::string_body> request(std::uint16_t port, http::verb verb, const std::string& target,
                                          const std::string& host = "", const std::string& origin = "") {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    readTimeout(socket);
    http::request<http::empty_body> req(verb, target, 11);
    req.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
    if (!origin.empty()) {
        req.set(http::field::connection, "Upgrade");
        req.set(http::field::upgrade, "websocket");
        req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        req.set(http::field::sec_websocket_version, "13");
        req.set(http::field::origin, origin);
    }
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.skip(verb == http::verb::head);
    parser.body_limit(8 * 1024 * 1024);
    http::read(socket, buffer, parser);
    return parser.release();
}

// A tab, as the test plays it: JSON messages, and the console's bytes as they come.
class Tab {
public:
    explicit Tab(std::uint16_t port, const std::string& origin = "") : ws_(ioc_) {
        ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        readTimeout(ws_.next_layer());
        if (!origin.empty())
            ws_.set_option(websocket::stream_base::decorator(
                [origin](websocket::request_type& r) { r.set(http::field::origin, origin); }));
        ws_.handshake(response_, "127.0.0.1:" + std::to_string(port), "/ws", error_);
    }

    bool open() const { return !error_; }
    const beast::error_code& error() const { return error_; }

    // The next JSON message not yet looked at; console bytes on the way are kept.
    json next() {
        while (cursor_ == log_.size()) read();
        return log_[cursor_++];
    }

    // The first message from the next one on for which `done` holds, reading as needed.
    json until(const std::function<bool(const json&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            while (cursor_ < log_.size())
                if (done(log_[cursor_++])) return log_[cursor_ - 1];
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("no such message within 20 s; the console: " + console_);
            read();
        }
    }

    // A message, among all received so far or still to come, for which `done` holds.
    json any(const std::function<bool(const json&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (std::size_t i = 0;; ++i) {
            while (i == log_.size()) {
                if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no such message within 20 s");
                read();
            }
            if (done(log_[i])) return log_[i];
        }
    }

    // Reads until the console has shown `text`; the messages on the way stay to be looked at.
    void waitConsole(const std::string& text) {
        while (console_.find(text) == std::string::npos) read();
    }

    void send(const std::string& text) {
        ws_.text(true);
        ws_.write(asio::buffer(text));
    }
    void sendBinary(const std::string& data) {
        ws_.binary(true);
        ws_.write(asio::buffer(data));
        ws_.text(true);
    }
    void close() { ws_.close(websocket::close_code::normal); }

    const std::string& console() const { return console_; }

    // One frame: console bytes, or a JSON message for the log.
    void read() {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        std::string data = beast::buffers_to_string(buffer.data());
        if (ws_.got_binary()) console_ += data;
        else log_.push_back(json::parse(data));
    }
    websocket::stream<tcp::socket>& ws() { return ws_; }

private:
    asio::io_context ioc_;
    websocket::stream<tcp::socket> ws_;
    websocket::response_type response_;
    beast::error_code error_;
    std::string console_;
    std::vector<json> log_;
    std::size_t cursor_ = 0;
};

bool hasGlass(const json& m, int digit) {
    if (!m.contains("glass")) return false;
    for (const auto& d : m["glass"]["digits"])
        if (d.get<int>() != model::GlassImage::segmentsOf(digit)) return false;
    return true;
}
// An event whose text starts with `text`.
bool hasEvent(const json& m, const std::string& text) {
    if (!m.contains("events")) return false;
    for (const auto& e : m["events"])
        if (e["text"].get<std::string>().starts_with(text)) return true;
    return false;
}

template <typename F>
bool eventually(F condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(WebServer, ServesThePageAndRefusesTheRest) {
    Board board;
    const auto page = request(board.port(), http::verb::get, "/");
    EXPECT_EQ(page.result(), http::status::ok);
    EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_NE(page.body().find("<svg id=\"glass\""), std::string::npos);
    EXPECT_NE(page["Content-Security-Policy"].find("default-src 'self'"), std::string::npos);

    const auto script = request(board.port(), http::verb::get, "/app.js?v=1");
    EXPECT_EQ(script.result(), http::status::ok);
    EXPECT_EQ(script[http::field::content_type], "text/javascript; charset=utf-8");
    EXPECT_GT(script.body().size(), 100'000U);  // the page with the terminal's package bundled in
    EXPECT_EQ(request(board.port(), http::verb::get, "/style.css").result(), http::status::ok);

    const auto head = request(board.port(), http::verb::head, "/");
    EXPECT_EQ(head.result(), http::status::ok);
    EXPECT_EQ(head[http::field::content_length], std::to_string(page.body().size()));

    EXPECT_EQ(request(board.port(), http::verb::get, "/../etc/passwd").result(), http::status::not_found);
    EXPECT_EQ(request(board.port(), http::verb::get, "/ws").result(), http::status::not_found);  // not an upgrade
    EXPECT_EQ(request(board.port(), http::verb::post, "/").result(), http::status::method_not_allowed);
    // A name that is not this server's: a page rebound to 127.0.0.1 by its DNS.
    EXPECT_EQ(request(board.port(), http::verb::get, "/", "rebound.example:80").result(), http::status::forbidden);
    EXPECT_EQ(request(board.port(), http::verb::get, "/", "localhost:" + std::to_string(board.port())).result(),
              http::status::ok);
}

TEST(WebServer, ListensOnLoopbackOnly) {
    Board board;
    // The kernel's table of TCP sockets: the listening one is bound to 127.0.0.1, not to any address.
    std::ifstream tcpTable("/proc/net/tcp");
    ASSERT_TRUE(tcpTable);
    char port[8];
    std::snprintf(port, sizeof port, ":%04X", board.port());
    std::string line, local;
    while (std::getline(tcpTable, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (address.size() > 5 && address.ends_with(port) && state == "0A") local = address;
    }
    EXPECT_EQ(local, std::string("0100007F") + port);

    EXPECT_THROW(
        {
            run::SessionOptions o;
            o.image = TDR71X_IMAGE;
            o.quiet = true;
            o.webPort = board.port();
            run::Session session(o);
            WebServer::Options options;
            options.port = board.port();
            WebServer second(session, options);
        },
        WebError);
}

TEST(WebServer, ATabSeesTheBoardLiveAndTypesAtItsConsole) {
    Board board;
    Tab tab(board.port());
    ASSERT_TRUE(tab.open());
    const json hello = tab.next();
    ASSERT_EQ(hello["type"], "hello");
    EXPECT_EQ(hello["board"]["image"], "slcd_low_power.elf");
    EXPECT_EQ(hello["board"]["wiring"].size(), 32U);  // 4 positions × 4 back planes × 2 front-plane lines
    EXPECT_EQ(hello["pace"]["fast"], true);
    for (const char* key : {"glass", "power", "status", "trace", "cycles", "events"}) EXPECT_TRUE(hello.contains(key)) << key;

    tab.waitConsole("input a number to show in SLCD: \r\n");
    tab.send(R"({"type": "input", "data": "5"})");
    tab.waitConsole("input a number to show in SLCD: \r\n5\r\n");
    tab.any([](const json& m) { return hasGlass(m, 5); });
    // A fast board may sleep and wake between two updates: each is looked for among all.
    tab.any([](const json& m) { return hasEvent(m, "VLLS3, the alarm in "); });
    tab.any([](const json& m) { return hasEvent(m, "reset (wakeup)"); });
    const json cycle = tab.any([](const json& m) { return m.contains("cycles") && !m["cycles"].empty(); });
    ASSERT_EQ(cycle["cycles"].size(), 1U);
    EXPECT_GT(cycle["cycles"][0]["charge"].get<double>(), 1e-3);  // millicoulombs: a second and more of RUN
    EXPECT_EQ(cycle["totals"]["cycles"], 1);
    EXPECT_EQ(cycle["totals"]["charge"], cycle["cycles"][0]["charge"]);
    EXPECT_EQ(tab.console().find("\x1b"), std::string::npos);  // the device's bytes, nothing added
}

TEST(WebServer, TabsShareOneBoardAndAClosedTabIsGone) {
    Board board;
    Tab first(board.port());
    first.waitConsole("input a number to show in SLCD: \r\n");
    {
        Tab second(board.port());
        ASSERT_EQ(second.next()["type"], "hello");
        EXPECT_TRUE(eventually([&] { return board.server().tabs() == 2; }));
        second.send(R"({"type": "input", "data": "3"})");
        second.any([](const json& m) { return hasEvent(m, "VLLS3"); });
        first.any([](const json& m) { return hasEvent(m, "VLLS3"); });
        // The second tab's backlog and its updates add up to what the first saw: nothing twice, nothing lost.
        second.waitConsole("3\r\n");
        first.waitConsole("3\r\n");
        EXPECT_EQ(second.console(), first.console());
        second.close();
    }
    EXPECT_TRUE(eventually([&] { return board.server().tabs() == 1; }));
    first.until([](const json& m) { return m.contains("status"); });  // the first goes on
}

TEST(WebServer, RefusesMalformedAndOversizedMessagesWithoutHarm) {
    Board board;
    Tab watcher(board.port());
    watcher.next();
    Tab sender(board.port());
    sender.next();
    for (const std::string text : {"{\"type\": \"input\", \"data\": ", "[1]", "{\"type\": \"jump\"}"}) {
        sender.send(text);
        const json reply = sender.until([](const json& m) { return m["type"] == "error"; });
        EXPECT_FALSE(reply["message"].get<std::string>().empty()) << text;
    }
    sender.sendBinary("\x01\x02");
    EXPECT_EQ(sender.until([](const json& m) { return m["type"] == "error"; })["message"],
              "binary messages are not read: send JSON text");

    {
        Tab big(board.port());
        big.next();
        beast::error_code ec;
        big.ws().text(true);
        big.ws().write(asio::buffer(std::string(kMaxMessageBytes + 1, ' ')), ec);
        beast::flat_buffer buffer;
        while (!ec) big.ws().read(buffer, ec);  // until the server closes it
        EXPECT_EQ(ec, websocket::error::closed);
        EXPECT_EQ(big.ws().reason().code, websocket::close_code::too_big);
    }
    EXPECT_TRUE(eventually([&] { return board.server().tabs() == 2; }));

    // The sender's connection is still good, and the board runs on for everyone.
    sender.send(R"({"type": "pause"})");
    EXPECT_TRUE(sender.until([](const json& m) { return m.contains("pace"); })["pace"]["paused"].get<bool>());
    EXPECT_TRUE(watcher.until([](const json& m) { return m.contains("pace"); })["pace"]["paused"].get<bool>());
    sender.send(R"({"type": "continue"})");
    const double t0 = watcher.until([](const json& m) { return m.contains("status"); })["status"]["t"];
    const double t1 = watcher.until([&](const json& m) { return m.contains("status") && m["status"]["t"] > t0; })["status"]["t"];
    EXPECT_GT(t1, t0);
}

TEST(WebServer, RefusesPagesOfOtherOriginsAndTooManyTabs) {
    WebServer::Options options;
    options.maxTabs = 2;
    Board board(options);
    Tab foreign(board.port(), "http://attacker.example");
    EXPECT_EQ(foreign.error(), websocket::error::upgrade_declined);
    EXPECT_EQ(request(board.port(), http::verb::get, "/ws", "", "http://attacker.example").result(),
              http::status::forbidden);
    Tab own(board.port(), "http://localhost:" + std::to_string(board.port()));
    EXPECT_TRUE(own.open());
    own.next();
    Tab second(board.port(), "http://127.0.0.1:" + std::to_string(board.port()));
    EXPECT_TRUE(second.open());
    second.next();
    EXPECT_TRUE(eventually([&] { return board.server().tabs() == 2; }));
    Tab third(board.port());
    EXPECT_EQ(third.error(), websocket::error::upgrade_declined);
    EXPECT_EQ(request(board.port(), http::verb::get, "/ws", "", "http://127.0.0.1:" + std::to_string(board.port()))
                  .result(),
              http::status::service_unavailable);
}

TEST(WebServer, PauseHoldsTheVirtualTimeAndSpeedChangesIt) {
    Board board({}, emu::Pacing::RealTime);
    Tab tab(board.port());
    EXPECT_EQ(tab.next()["pace"]["fast"], false);
    tab.until([](const json& m) { return m.contains("status"); });
    tab.send(R"({"type": "pause"})");
    tab.until([](const json& m) { return m.contains("pace") && m["pace"]["paused"] == true; });
    // The sample taken as it paused, then nothing moves, a new speed or not.
    const double held = tab.until([](const json& m) { return m.contains("status"); })["status"]["t"];
    tab.send(R"({"type": "speed", "speed": 4})");
    const json pace = tab.until([](const json& m) { return m.contains("pace"); })["pace"];
    EXPECT_EQ(pace["speed"], 4.0);
    EXPECT_EQ(pace["paused"], true);  // a new speed does not continue the board
    std::this_thread::sleep_for(200ms);
    tab.send(R"({"type": "continue"})");
    const json resumed = tab.until([](const json& m) { return m.contains("status"); });
    // The first sample after continue: at most one instruction slice (1 ms) past the held time.
    EXPECT_GE(resumed["status"]["t"].get<double>(), held);
    EXPECT_LT(resumed["status"]["t"].get<double>() - held, 0.05);
    tab.until([&](const json& m) { return m.contains("status") && m["status"]["t"] > held + 0.05; });
    tab.send(R"({"type": "speed", "speed": "fast"})");
    EXPECT_EQ(tab.until([](const json& m) { return m.contains("pace"); })["pace"]["fast"], true);
}

TEST(WebServer, TheResetButtonResetsTheBoard) {
    Board board;
    Tab tab(board.port());
    tab.waitConsole("input a number to show in SLCD: \r\n");
    tab.send(R"({"type": "reset"})");
    tab.any([](const json& m) { return hasEvent(m, "reset (power-on)"); });
    const std::size_t before = tab.console().size();
    while (tab.console().find("slcd low power example.", before) == std::string::npos) tab.next();
}


// What the server answers to bytes written as they are (a request no client
// library would send) before it closes the connection; "(still open)" if it
// keeps it open for five seconds.
std::string rawExchange(std::uint16_t port, const std::string& text) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    readTimeout(socket);
    asio::write(socket, asio::buffer(text));
    std::string answer;
    beast::error_code ec;
    char buffer[4096];
    while (!ec) {
        const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
        answer.append(buffer, n);
    }
    return ec == asio::error::eof || ec == asio::error::connection_reset ? answer : "(still open)";
}

TEST(WebServer, ARequestWithoutOneHostHeaderIsRefused) {
    Board board;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(board.port()) + "\r\n";
    const struct {
        std::string request;
        const char* status;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\n" + host + host + "\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\n" + host + "Host: rebound.example\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases) EXPECT_EQ(rawExchange(board.port(), c.request).rfind(c.status, 0), 0U) << c.request;
}

// The tab limit counts live WebSockets: a connection that never sends its
// request is closed soon, and tabs that stop answering the server's pings are
// dropped, which gives their places to real tabs.
TEST(WebServer, ConnectionsThatNeverAskAndTabsThatNeverAnswerLoseTheirPlace) {
    WebServer::Options options;
    options.maxTabs = 2;
    options.requestTimeout = 300ms;
    options.tabIdleTimeout = 1s;
    Board board(options, emu::Pacing::RealTime);
    EXPECT_EQ(rawExchange(board.port(), ""), "") << "closed without a word";

    std::vector<std::unique_ptr<Tab>> silent;  // upgraded, then never read: pings go unanswered
    for (int i = 0; i < 2; ++i) {
        silent.push_back(std::make_unique<Tab>(board.port()));
        ASSERT_TRUE(silent.back()->open());
    }
    EXPECT_TRUE(eventually([&] { return board.server().tabs() == 2; }));
    EXPECT_EQ(Tab(board.port()).error(), websocket::error::upgrade_declined) << "the places are taken";
    EXPECT_TRUE(eventually([&] { return board.server().tabs() == 0; })) << "dropped after a second without a pong";
    Tab real(board.port());
    ASSERT_TRUE(real.open());
    EXPECT_EQ(real.next()["type"], "hello");
}


// The run's end reaches every tab before the server goes: its last state, the
// summary to show across the page, then a close that says the server is going.
TEST(WebServer, TheRunsEndIsSentToEveryTabBeforeItCloses) {
    Board board;
    Tab tab(board.port());
    tab.waitConsole("input a number to show in SLCD: \r\n");
    board.end("tdr71x-sim: quit at 1.500 s of virtual time");
    const json ended = tab.until([](const json& m) { return m["type"] == "ended"; });
    EXPECT_EQ(ended["message"], "tdr71x-sim: quit at 1.500 s of virtual time");
    beast::error_code ec;
    beast::flat_buffer buffer;
    while (!ec) tab.ws().read(buffer, ec);
    // The close frame came (the client's side of the teardown may find the socket gone already).
    EXPECT_EQ(tab.ws().reason().code, websocket::close_code::going_away) << ec.message();
}


// Typing while the board is paused waits for the terminal's line; beyond what
// may wait it is dropped, and counted, rather than kept without end.
TEST(WebServer, TypingBeyondWhatMayWaitForTheLineIsDropped) {
    Board board;
    Tab tab(board.port());
    tab.waitConsole("input a number to show in SLCD: \r\n");
    tab.send(R"({"type": "pause"})");
    tab.until([](const json& m) { return m.contains("pace") && m["pace"]["paused"] == true; });
    const std::string kilobyte(kMaxInputBytes, 'x');
    constexpr std::size_t kMessages = 400;
    for (std::size_t i = 0; i < kMessages; ++i) tab.send(json{{"type", "input"}, {"data", kilobyte}}.dump());
    // What the terminal and the way to it may hold, twice kMaxTypeAhead, is all that is kept.
    const std::size_t typed = kMessages * kMaxInputBytes;
    EXPECT_TRUE(eventually([&] { return board.session().typingDroppedBytes() >= typed - 2 * run::kMaxTypeAhead; }))
        << board.session().typingDroppedBytes() << " of " << typed << " dropped";
    EXPECT_LE(board.session().typingDroppedBytes(), typed);
}


// A byte typed in the page that the firmware never reads is a board event of
// its own, shown as an error.
TEST(WebServer, AByteTypedAndLostIsABoardEvent) {
    Board board;
    Tab tab(board.port());
    tab.waitConsole("input a number to show in SLCD: \r\n");
    tab.send(R"({"type": "input", "data": "17"})");  // the 7 waits unread while the device goes to sleep
    const json lost = tab.any([](const json& m) { return hasEvent(m, "'7' typed at "); });
    for (const auto& e : lost["events"])
        if (e["text"].get<std::string>().starts_with("'7' typed at ")) {
            EXPECT_EQ(e["error"], true);
            EXPECT_NE(e["text"].get<std::string>().find("is lost: the device went into VLLS3"), std::string::npos) << e;
        }
    EXPECT_EQ(board.session().typedBytes().lostCount(), 1U);
}

}  // namespace
}  // namespace tdr71x::web

namespace tdr71x::web {
namespace {

// The first event whose text starts with `text`, among a message's.
std::optional<json> eventOf(const json& m, const std::string& text) {
    if (!m.contains("events")) return std::nullopt;
    for (const auto& e : m["events"])
        if (e["text"].get<std::string>().starts_with(text)) return e;
    return std::nullopt;
}

TEST(WebServer, ATabTakesTheBoardBackToAnEventAndItRunsOnFromThere) {
    Board board({}, emu::Pacing::AsFastAsPossible, true);
    Tab tab(board.port());
    const json hello = tab.next();
    EXPECT_TRUE(hello["board"]["history"].get<bool>());
    bool named = false;
    for (const auto& b : hello["board"]["blocks"])
        if (b["name"] == "RTC")
            for (const auto& r : b["registers"]) named = named || r == "TAR";
    EXPECT_TRUE(named) << "the register panel is offered RTC TAR";

    tab.waitConsole("input a number to show in SLCD: \r\n");
    tab.send(R"({"type": "input", "data": "5"})");
    const json shown = *eventOf(tab.any([](const json& m) { return eventOf(m, "the glass shows \"5555\"").has_value(); }),
                                "the glass shows \"5555\"");
    tab.any([](const json& m) { return hasEvent(m, "VLLS3, the alarm in "); });

    // Who set the alarm: the register's writes, with the instruction and its function.
    tab.send(R"({"type": "writes", "block": "RTC", "register": "TAR"})");
    const json writes = tab.until([](const json& m) { return m["type"] == "writes"; });
    EXPECT_GE(writes["count"].get<int>(), 1);
    ASSERT_FALSE(writes["writes"].empty());
    EXPECT_FALSE(writes["writes"].back()["where"].get<std::string>().empty());
    EXPECT_FALSE(writes["writes"].back()["instruction"].get<std::string>().empty());
    tab.send(R"({"type": "writes", "block": "RTC", "register": "NOPE"})");
    EXPECT_EQ(tab.until([](const json& m) { return m["type"] == "writes"; })["reason"], "no register RTC NOPE");

    // Back to the glass's change: the glass, the events up to then, the console as it was.
    // Paused, the board stays there until it continues (running on, the tab
    // would see it move on before the first message it is sent).
    tab.send(R"({"type": "pause"})");
    tab.until([](const json& m) { return m.contains("pace") && m["pace"]["paused"] == true; });
    const double t = shown["t"].get<double>();
    tab.send(json{{"type", "back"}, {"t", t}}.dump());
    const json back = tab.until([](const json& m) { return m.value("rewound", false); });
    EXPECT_TRUE(hasGlass(back, 5));
    EXPECT_EQ(back["status"]["t"].get<double>(), t);
    for (const auto& e : back["events"]) EXPECT_LE(e["t"].get<double>(), t) << e["text"];
    EXPECT_FALSE(hasEvent(back, "VLLS3"));
    const std::size_t from = tab.console().size();
    while (tab.console().find("input a number to show in SLCD: \r\n5", from) == std::string::npos) tab.read();
    // And on from there, into the sleep again.
    tab.send(R"({"type": "continue"})");
    tab.until([](const json& m) { return hasEvent(m, "VLLS3, the alarm in "); });
}

TEST(WebServer, EventsMadeAgainComeInTheOrderTheBoardToldThem) {
    Board board({}, emu::Pacing::AsFastAsPossible, true);
    Tab tab(board.port());
    tab.waitConsole("input a number to show in SLCD: \r\n");
    tab.send(R"({"type": "input", "data": "1"})");
    const json woke = *eventOf(tab.any([](const json& m) { return eventOf(m, "reset (wakeup)").has_value(); }),
                               "reset (wakeup)");
    // Back to the wake-up, paused there: the events made again from the run's records.
    tab.send(R"({"type": "pause"})");
    tab.until([](const json& m) { return m.contains("pace") && m["pace"]["paused"] == true; });
    tab.send(json{{"type", "back"}, {"t", woke["t"]}}.dump());
    const json remade = tab.until([](const json& m) { return m.value("rewound", false); });
    std::vector<std::string> atWakeup;
    for (const auto& e : remade["events"])
        if (e["t"] == woke["t"]) atWakeup.push_back(e["text"]);
    EXPECT_EQ(atWakeup, (std::vector<std::string>{"reset (wakeup)", "RUN"})) << "the reset, then the RUN after it";
}

TEST(WebServer, ABoardWithoutHistoryDoesNotGoBack) {
    Board board;
    Tab tab(board.port());
    EXPECT_FALSE(tab.next()["board"]["history"].get<bool>());
    tab.send(R"({"type": "back", "t": 0.5})");
    EXPECT_EQ(tab.until([](const json& m) { return m["type"] == "error"; })["message"],
              "this board keeps no history to go back in");
}

}  // namespace
}  // namespace tdr71x::web
