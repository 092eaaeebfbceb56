#include "web_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cctype>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "board_feed.h"
#include "page_assets.h"
#include "run/last_write.h"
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

double toSeconds(std::uint64_t ps) { return static_cast<double>(ps) / static_cast<double>(model::kPsPerSecond); }
constexpr std::size_t kHeaderLimit = 8 * 1024;
// After a failed accept (no file handle left, say): the first pause, and the longest.
constexpr auto kAcceptPauseMin = std::chrono::milliseconds(50);
constexpr auto kAcceptPauseMax = std::chrono::milliseconds(2000);
// The longest the server's end waits for its tabs to take what they were sent.
constexpr auto kFarewell = std::chrono::seconds(1);
constexpr char kServerName[] = "tdr71x-sim";
constexpr char kSecurityPolicy[] =
    "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "frame-ancestors 'none'";

// The lambda takes an unsigned char because std::tolower is undefined for the negative values a
// plain char may hold. "LocalHost:8080" becomes "localhost:8080".
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

json paceJson(const run::Pace& pace) {
    return {{"paused", pace.paused}, {"fast", pace.fast}, {"speed", pace.speed}};
}

// The name at index m belongs to the mode whose numeric value is m, so the order of the array
// carries meaning.
json modeNames() {
    json names = json::array();
    for (std::size_t m = 0; m < model::kSmcModes; ++m) names.push_back(model::toString(static_cast<model::SmcMode>(m)));
    return names;
}

// The glass's wiring as the model has it: for each position and segment, its front-plane and back-plane pins.
json wiringJson() {
    using model::GlassWiring;
    constexpr std::string_view kSegments = "abcdefg";
    json rows = json::array();
    for (std::size_t pos = 0; pos < GlassWiring::frontPins.size(); ++pos)
        for (std::size_t com = 0; com < GlassWiring::comPins.size(); ++com)
            for (std::size_t line = 0; line < 2; ++line) {
                const std::uint8_t bit = GlassWiring::segments[com][line];
                const auto index = static_cast<std::size_t>(std::countr_zero(bit));  // 0 to 8: never negative
                const std::string name = bit == model::segment::dp ? "dp" : std::string(1, kSegments[index]);
                rows.push_back({{"position", pos}, {"segment", name}, {"bit", bit},
                                {"front_pin", GlassWiring::frontPins[pos][line]}, {"com_pin", GlassWiring::comPins[com]},
                                {"com", com}});
            }
    return rows;
}

// Bytes that are not valid UTF-8 are replaced; the default handler would throw, and a text frame
// has to be UTF-8.
std::string dump(const json& message) { return message.dump(-1, ' ', false, json::error_handler_t::replace); }

// Every block and its registers by name, for the page's register panel.
json blocksJson(const model::Device& device) {
    json blocks = json::array();
    for (const model::RegisterBlock* b : device.blocks()) {
        json names = json::array();
        for (std::uint16_t i = 0; i < b->registers().size(); ++i)
            for (std::uint16_t e = 0; e < b->registers()[i].count; ++e) names.push_back(b->registerName({i, e}));
        blocks.push_back({{"name", std::string(b->name())}, {"registers", std::move(names)}});
    }
    return blocks;
}

}  // namespace

class WebServer::Impl {
public:
    Impl(run::Session& session, Options options)
        : session_(session),
          speed_(*session.speedControl()),
          options_(std::move(options)),
          feed_(session.board(), session.power()),
          acceptor_(ioc_),
          timer_(ioc_),
          acceptPause_(ioc_) {
        beast::error_code ec;
        const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), options_.port);
        const std::string where = "127.0.0.1:" + std::to_string(options_.port);
        if (acceptor_.open(endpoint.protocol(), ec); ec) throw WebError("cannot open a socket for " + where + ": " + ec.message());
        acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (acceptor_.bind(endpoint, ec); ec) throw WebError("cannot listen on " + where + ": " + ec.message());
        if (acceptor_.listen(asio::socket_base::max_listen_connections, ec); ec)
            throw WebError("cannot listen on " + where + ": " + ec.message());
        port_ = acceptor_.local_endpoint().port();
        feed_.setNotify([this] { asio::post(ioc_, [this] { flush(); }); });
        session_.boardLineSaid.connect(feed_.errorEvents());
        // The board went back in time (on the emulator's thread): every tab starts over.
        session_.restored.connect([this, alive = alive_] {
            const std::lock_guard lock(alive->mutex);
            if (alive->open) feed_.rewind(session_.recorder());
        });
        accept();
        thread_ = std::thread([this] { ioc_.run(); });
    }

    ~Impl() {
        {
            const std::lock_guard lock(alive_->mutex);
            alive_->open = false;  // an answer on its way from the emulator's thread is dropped
        }
        feed_.setNotify(nullptr);
        asio::post(ioc_, [this] {
            beast::error_code ec;
            acceptor_.close(ec);
            timer_.cancel();
            acceptPause_.cancel();
            closing_ = true;
            if (tabs_.empty()) return ioc_.stop();
            // What each tab was sent goes out first; one that does not take it in time is dropped.
            for (const auto& tab : tabs_) tab->closeWhenSent();
            timer_.expires_after(kFarewell);
            timer_.async_wait([this](beast::error_code) { ioc_.stop(); });
        });
        thread_.join();  // connections still open are dropped with the context
    }

    void runEnded(const std::string& line) {
        feed_.sampleNow();
        FeedUpdate last = feed_.take();
        asio::post(ioc_, [this, last = std::move(last), line] {
            broadcast(last);
            ended_ = std::make_shared<const std::string>(dump({{"type", "ended"}, {"message", line}}));
            broadcast(nullptr, ended_);
        });
    }

    std::uint16_t port() const { return port_; }
    std::size_t tabs() const { return tabCount_.load(); }

private:
    class Tab;
    class Connection;

    // ---- Tabs.

    // A WebSocket open from a tab: what it is sent waits in a queue, one write at a time.
    class Tab : public std::enable_shared_from_this<Tab> {
    public:
        Tab(Impl& server, tcp::socket socket) : server_(server), ws_(std::move(socket)) {}

        // Counted against the tab limit from now on, until it fails or the tab leaves.
        void accept(http::request<http::empty_body> request) {
            request_ = std::move(request);
            // A tab answers the pings sent after half the idle time; one that does not is dropped.
            websocket::stream_base::timeout timeout{};
            timeout.handshake_timeout = server_.options_.requestTimeout;
            timeout.idle_timeout = server_.options_.tabIdleTimeout;
            timeout.keep_alive_pings = true;
            ws_.set_option(timeout);
            ws_.set_option(websocket::stream_base::decorator(
                [](websocket::response_type& res) { res.set(http::field::server, kServerName); }));
            ws_.read_message_max(kMaxMessageBytes);
            ++server_.opening_;
            ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) {
                --self->server_.opening_;
                if (ec) return;
                self->server_.join(self);
                self->read();
            });
        }

        // queued_ counts the frames behind the one being written, not that one, so a single large
        // frame to an idle tab is never refused. With 100 bytes on their way, a frame of 50 makes
        // queued_ 50; when the first is done, onWrite subtracts 50 and starts the second. A tab
        // whose waiting bytes pass maxQueuedBytes is dropped, which bounds the memory a slow
        // reader can hold.
        void send(std::shared_ptr<const std::string> data, bool binary) {
            if (closed_) return;
            if (writing_) queued_ += data->size();  // what waits behind the frame on its way
            if (queued_ > server_.options_.maxQueuedBytes) {
                server_.log("web: a tab that does not read what it is sent is dropped");
                close();
                return;
            }
            queue_.push_back({std::move(data), binary});
            if (!writing_) writeNext();
        }

        // Closes the WebSocket once what waits in the queue is sent.
        void closeWhenSent() {
            closing_ = true;
            if (!writing_) closeNow();
        }

        // Drops the connection: the read and any write end with an error, and the tab leaves.
        void close() {
            // From here on send() does nothing and onWrite starts no further frame. The tab stays
            // in the server's list until its pending read fails and onRead calls leave().
            closed_ = true;
            queue_.clear();
            beast::error_code ec;
            beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
            beast::get_lowest_layer(ws_).close();
        }

        void sendError(const std::string& reason) {
            send(std::make_shared<const std::string>(dump({{"type", "error"}, {"message", reason}})), false);
        }

    private:
        struct Frame {
            std::shared_ptr<const std::string> data;
            bool binary;
        };

        void read() {
            ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
        }

        void onRead(beast::error_code ec) {
            if (ec) {
                if (ec == websocket::error::message_too_big)
                    server_.log("web: a tab sent a message longer than " + std::to_string(kMaxMessageBytes) +
                                " bytes and is dropped");
                else if (ec == beast::error::timeout)
                    server_.log("web: a tab that stopped answering is dropped");
                closed_ = true;
                server_.leave(this);
                return;
            }
            const std::string text = beast::buffers_to_string(buffer_.data());
            buffer_.consume(buffer_.size());
            if (!ws_.got_text()) {
                sendError("binary messages are not read: send JSON text");
            } else {
                auto parsed = parseCommand(text);
                if (const Refusal* refusal = std::get_if<Refusal>(&parsed)) sendError(refusal->reason);
                else server_.apply(std::get<Command>(parsed), shared_from_this());
            }
            read();
        }

        void writeNext() {
            writing_ = true;
            // The binary flag belongs to the stream and not to the frame, so it is set anew before
            // each write.
            ws_.binary(queue_.front().binary);
            ws_.async_write(asio::buffer(*queue_.front().data),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWrite(ec); });
        }

        void onWrite(beast::error_code ec) {
            writing_ = false;
            if (ec || closed_) {
                close();
                return;
            }
            queue_.pop_front();
            if (!queue_.empty()) {
                queued_ -= queue_.front().data->size();
                writeNext();
            } else if (closing_) {
                closeNow();
            }
        }

        void closeNow() {
            if (closed_) return;
            closed_ = true;
            ws_.async_close(websocket::close_code::going_away,
                            [self = shared_from_this()](beast::error_code) { self->close(); });
        }

        Impl& server_;
        websocket::stream<beast::tcp_stream> ws_;
        http::request<http::empty_body> request_;  // the upgrade, until it is answered
        beast::flat_buffer buffer_;
        std::deque<Frame> queue_;
        std::size_t queued_ = 0;
        bool writing_ = false;
        bool closed_ = false;
        bool closing_ = false;  // to be closed once its queue is sent
    };

    void join(const std::shared_ptr<Tab>& tab) {
        FeedUpdate snapshot;
        broadcast(feed_.take(&snapshot));  // the tabs already open are brought up to the snapshot
        json hello = std::move(snapshot.state);
        hello["type"] = "hello";
        hello["board"] = {{"image", session_.options().image.filename().string()},
                          {"profile", session_.power().profile().name},
                          {"speeds", {run::Pace::kMinSpeed, run::Pace::kMaxSpeed}},
                          {"modes", modeNames()},
                          {"wiring", wiringJson()},
                          {"blocks", blocksJson(session_.device())},
                          {"history", session_.history() != nullptr}};
        hello["pace"] = paceJson(speed_.pace());
        tab->send(std::make_shared<const std::string>(dump(hello)), false);
        if (!snapshot.console.empty()) tab->send(std::make_shared<const std::string>(snapshot.console), true);
        if (ended_) tab->send(ended_, false);
        tabs_.push_back(tab);
        tabCount_ = tabs_.size();
        if (tabs_.size() == 1) tick();
    }

    void leave(const Tab* tab) {
        std::erase_if(tabs_, [tab](const std::shared_ptr<Tab>& t) { return t.get() == tab; });
        tabCount_ = tabs_.size();
        if (tabs_.empty()) timer_.cancel();  // while closing, that ends the wait for the last tabs
    }

    // Takes even when no tab is open. The batch is then discarded, but the feed is ready to notify
    // again, and a later tab gets its past from the snapshot.
    void flush() { broadcast(feed_.take()); }

    void broadcast(const FeedUpdate& update) {
        if (tabs_.empty() || update.empty()) return;
        std::shared_ptr<const std::string> console, state;
        if (!update.console.empty()) console = std::make_shared<const std::string>(update.console);
        if (!update.state.empty()) {
            json message = update.state;
            message["type"] = "state";
            state = std::make_shared<const std::string>(dump(message));
        }
        // Gone back in time, a tab clears its views first, then takes the console again.
        broadcast(console, state, update.rewound);
    }

    void broadcast(const std::shared_ptr<const std::string>& console, const std::shared_ptr<const std::string>& state,
                   bool stateFirst = false) {
        // A tab that is dropped while sending leaves the list: go over a copy.
        const std::vector<std::shared_ptr<Tab>> tabs = tabs_;
        for (const auto& tab : tabs) {
            if (state && stateFirst) tab->send(state, false);
            if (console) tab->send(console, true);
            if (state && !stateFirst) tab->send(state, false);
        }
    }

    // While tabs are open: the virtual time and the alarm's countdown, sampled on the emulator's thread.
    void tick() {
        if (tabs_.empty() || closing_) return;
        if (!speed_.pace().paused) requestStatus();
        timer_.expires_after(std::chrono::milliseconds(options_.statusPeriodMs));
        timer_.async_wait([this](beast::error_code ec) {
            if (!ec) tick();
        });
    }

    void requestStatus() {
        // The sampler is null while an earlier one is still on its way. What it finds comes back
        // through the feed's notification and flush(), not from this call.
        if (auto sample = feed_.statusRequest()) session_.core().post(std::move(sample));
    }

    void apply(const Command& command, const std::shared_ptr<Tab>& from) {
        std::visit(
            [this, &from](const auto& c) {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, InputCommand>) {
                    session_.type(c.bytes);
                } else if constexpr (std::is_same_v<T, ResetCommand>) {
                    session_.pressReset();
                } else if constexpr (std::is_same_v<T, PauseCommand>) {
                    speed_.setPaused(c.paused);
                    paceChanged();
                } else if constexpr (std::is_same_v<T, SpeedCommand>) {
                    if (c.speed) speed_.setSpeed(*c.speed);
                    else speed_.setFast();
                    paceChanged();
                } else if constexpr (std::is_same_v<T, FunctionsCommand>) {
                    askFunctions(c, from);
                } else if constexpr (std::is_same_v<T, BackCommand>) {
                    if (!session_.history()) {
                        from->sendError("this board keeps no history to go back in");
                    } else {
                        feed_.hold();
                        session_.goBack(c.timePs);
                    }
                } else if constexpr (std::is_same_v<T, WritesCommand>) {
                    askWrites(c, from);
                }
            },
            command);
    }

    // The profiler is the emulator thread's: the question goes there, and the
    // answer comes back to this thread for the tab that asked, if it is still
    // open and the server still there.
    void askFunctions(const FunctionsCommand& c, const std::shared_ptr<Tab>& from) {
        std::weak_ptr<Tab> tab = from;
        session_.core().post([this, c, tab, alive = alive_] {
            const std::lock_guard lock(alive->mutex);
            if (!alive->open) return;
            auto reply = std::make_shared<const std::string>(dump(functionsJson(c)));
            asio::post(ioc_, [tab, reply] {
                if (const auto t = tab.lock()) t->send(reply, false);
            });
        });
    }

    // The history of writes is the emulator thread's, as the profiler is.
    void askWrites(const WritesCommand& c, const std::shared_ptr<Tab>& from) {
        std::weak_ptr<Tab> tab = from;
        session_.core().post([this, c, tab, alive = alive_] {
            const std::lock_guard lock(alive->mutex);
            if (!alive->open) return;
            auto reply = std::make_shared<const std::string>(dump(writesJson(c)));
            asio::post(ioc_, [tab, reply] {
                if (const auto t = tab.lock()) t->send(reply, false);
            });
        });
    }

    json writesJson(const WritesCommand& c) const {
        json reply{{"type", "writes"}, {"block", c.block}, {"register", c.name}};
        for (const model::RegisterBlock* b : session_.device().blocks()) {
            if (b->name() != c.block) continue;
            for (std::uint16_t i = 0; i < b->registers().size(); ++i)
                for (std::uint16_t e = 0; e < b->registers()[i].count; ++e) {
                    const model::RegisterRef ref{i, e};
                    if (b->registerName(ref) != c.name) continue;
                    const std::uint32_t address = b->addressOf(ref);
                    const run::RegisterHistory& h = session_.writes().of(address);
                    reply["address"] = address;
                    reply["count"] = h.writes;
                    json rows = json::array();
                    for (const run::RegisterWrite& w : h.last) {
                        json row{{"t", toSeconds(w.timePs)}, {"value", w.value}};
                        if (w.pc) {
                            row["pc"] = *w.pc;
                            row["where"] = session_.core().describeAddress(*w.pc);
                            row["instruction"] = run::storeText(session_.core(), *w.pc);
                        }
                        rows.push_back(std::move(row));
                    }
                    reply["writes"] = std::move(rows);
                    return reply;
                }
        }
        reply["writes"] = nullptr;
        reply["reason"] = "no register " + c.block + " " + c.name;
        return reply;
    }

    json functionsJson(const FunctionsCommand& c) const {
        json reply{{"type", "functions"}, {"from", toSeconds(c.fromPs)}, {"to", toSeconds(c.toPs)}};
        const profile::BoardProfiler* profiler = session_.profiler();
        if (!profiler) {
            reply["functions"] = nullptr;
            reply["reason"] = "this run does not follow its functions";
            return reply;
        }
        const profile::Profiler& p = profiler->profiler();
        const profile::Drawing d = p.drawing(c.fromPs, c.toPs, session_.device().nowPs());
        const double charge = model::coulombs(d.charge);
        reply["to"] = toSeconds(d.toPs);
        reply["charge"] = charge;
        reply["cycles"] = d.cycles;
        json list = json::array();
        for (const profile::FunctionShare& f : d.functions) {
            const std::string name = f.function == profile::kNoFunction ? "(the others)" : p.functions()[f.function].readable;
            list.push_back({{"name", name}, {"charge", model::coulombs(f.charge)}, {"cycles", f.cycles},
                            {"share", charge > 0 ? model::coulombs(f.charge) / charge : 0.0}});
        }
        reply["functions"] = std::move(list);
        return reply;
    }

    void paceChanged() {
        // The time the pace changed at. A paused core is left alone: each post
        // lets it finish an instruction slice.
        if (!speed_.pace().paused || !pausedSampled_) requestStatus();
        // For pause, pause, continue, the first and the third request a sample and the second does
        // not; a speed change during the pause requests none either.
        pausedSampled_ = speed_.pace().paused;
        broadcast(nullptr, std::make_shared<const std::string>(
                               dump({{"type", "state"}, {"pace", paceJson(speed_.pace())}})));
    }

    // ---- HTTP: the page, and the upgrade to a WebSocket.

    class Connection : public std::enable_shared_from_this<Connection> {
    public:
        // Owned only by the handlers of its pending operations: when a handler returns without
        // starting another, the connection is destroyed and its socket closes.
        Connection(Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

        void read() {
            parser_.emplace();
            parser_->header_limit(kHeaderLimit);
            parser_->body_limit(0);
            // A browser sends its request at once: a connection that does not is let go soon.
            stream_.expires_after(server_.options_.requestTimeout);
            http::async_read(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
        }

    private:
        void onRead(beast::error_code ec) {
            if (ec) {
                beast::error_code ignored;
                stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                return;
            }
            const http::request<http::empty_body>& request = parser_->get();
            if (request.count(http::field::host) != 1)
                return respond(http::status::bad_request, "a request names its host in one Host header\n");
            if (!server_.hostAllowed(request[http::field::host]))
                return respond(http::status::forbidden, "this server answers to " + server_.hostName() + " only\n");
            if (websocket::is_upgrade(request)) {
                if (request.target() != "/ws") return respond(http::status::not_found, "no WebSocket here: /ws\n");
                if (!server_.originAllowed(request[http::field::origin]))
                    return respond(http::status::forbidden, "WebSockets from pages of other origins are refused\n");
                if (server_.tabs_.size() + server_.opening_ >= server_.options_.maxTabs)
                    return respond(http::status::service_unavailable, "too many tabs are open\n");
                stream_.expires_never();
                std::make_shared<Tab>(server_, stream_.release_socket())->accept(parser_->release());
                return;
            }
            if (request.method() != http::verb::get && request.method() != http::verb::head)
                return respond(http::status::method_not_allowed, "GET or HEAD only\n");
            std::string_view target = request.target();
            target = target.substr(0, target.find('?'));
            for (const PageAsset& asset : pageAssets())
                if (asset.path == target) return respond(http::status::ok, std::string(asset.body), asset.contentType);
            respond(http::status::not_found, "not found\n");
        }

        void respond(http::status status, std::string body, std::string_view type = "text/plain; charset=utf-8") {
            const http::request<http::empty_body>& request = parser_->get();
            auto res = std::make_shared<http::response<http::string_body>>(status, request.version());
            res->set(http::field::server, kServerName);
            res->set(http::field::content_type, type);
            res->set(http::field::cache_control, "no-store");
            res->set("X-Content-Type-Options", "nosniff");
            res->set("Content-Security-Policy", kSecurityPolicy);
            if (status == http::status::method_not_allowed) res->set(http::field::allow, "GET, HEAD");
            // Only a 200 keeps the connection open, and only if the client wants that; other
            // responses end it.
            const bool keepAlive = request.keep_alive() && status == http::status::ok;
            res->keep_alive(keepAlive);
            const bool head = request.method() == http::verb::head;
            res->body() = std::move(body);
            // Sets Content-Length from the body, so it must run after the body is set and before a
            // HEAD response clears it. A body of 10 bytes gives a length of 10 with GET and HEAD
            // alike.
            res->prepare_payload();
            if (head) res->body().clear();  // the length stays that of the body not sent
            // Capturing `res` keeps the message alive until the write is done, since async_write
            // only refers to it.
            http::async_write(stream_, *res, [self = shared_from_this(), res, keepAlive](beast::error_code ec, std::size_t) {
                if (ec || !keepAlive) {
                    beast::error_code ignored;
                    self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                    return;
                }
                self->read();
            });
        }

        Impl& server_;
        beast::tcp_stream stream_;
        beast::flat_buffer buffer_;
        std::optional<http::request_parser<http::empty_body>> parser_;
    };

    void accept() {
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) return;
            if (ec) {
                // Out of file handles, say: accepting again at once would fail at once, for ever.
                // Told once, tried again after a pause that grows while the failures last.
                if (!acceptFailing_)
                    log("web: cannot accept a connection (" + ec.message() + "): trying again in a while");
                acceptFailing_ = true;
                pause_ = std::clamp(pause_ * 2, kAcceptPauseMin, kAcceptPauseMax);
                acceptPause_.expires_after(pause_);
                acceptPause_.async_wait([this](beast::error_code waited) {
                    if (!waited) accept();
                });
                return;
            }
            if (acceptFailing_) log("web: accepting connections again");
            acceptFailing_ = false;
            pause_ = {};
            // Small frames go out at once: Nagle's wait for an acknowledgement would hold a glass change back.
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Connection>(*this, std::move(socket))->read();
            accept();
        });
    }

    std::string hostName() const { return "127.0.0.1:" + std::to_string(port_); }

    // The page's own address only: another name for this port is a page rebound to it.
    bool hostAllowed(std::string_view host) const {
        // The name is compared in lower case and together with the port: on port 8080,
        // "LOCALHOST:8080" passes and "localhost:8081" does not.
        const std::string h = lower(host);
        return h.empty() || h == hostName() || h == "localhost:" + std::to_string(port_);
    }

    // Browsers send the page's origin with a WebSocket: only this server's own pages may open one.
    bool originAllowed(std::string_view origin) const {
        const std::string o = lower(origin);
        return o.empty() || o == "http://" + hostName() || o == "http://localhost:" + std::to_string(port_);
    }

    void log(const std::string& line) const {
        if (options_.log) options_.log(line);
    }

    // Declared first: it outlives everything that runs on it.
    asio::io_context ioc_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
    run::Session& session_;
    run::SpeedControl& speed_;
    Options options_;
    BoardFeed feed_;
    tcp::acceptor acceptor_;
    asio::steady_timer timer_;
    asio::steady_timer acceptPause_;
    std::chrono::milliseconds pause_{};  // the pause after the last failed accept
    bool acceptFailing_ = false;
    std::uint16_t port_ = 0;
    std::vector<std::shared_ptr<Tab>> tabs_;  // the server's thread only
    std::size_t opening_ = 0;                 // WebSockets in their handshake (the server's thread)
    bool closing_ = false;                    // the server is going: the tabs are being closed
    std::shared_ptr<const std::string> ended_;  // the run's end, for the tabs that come after it
    bool pausedSampled_ = false;              // the time of the pause has been sampled
    std::atomic<std::size_t> tabCount_{0};
    // Whether the server still takes answers from the emulator's thread.
    struct Alive {
        std::mutex mutex;
        bool open = true;
    };
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
    std::thread thread_;
};

WebServer::WebServer(run::Session& session, Options options) {
    if (!session.speedControl()) throw std::logic_error("WebServer needs a session with a SpeedControl");
    impl_ = std::make_unique<Impl>(session, std::move(options));
}

// Defined here, where Impl is a complete type, as destroying impl_ requires.
WebServer::~WebServer() = default;

std::uint16_t WebServer::port() const { return impl_->port(); }
std::string WebServer::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port()) + "/"; }
std::size_t WebServer::tabs() const { return impl_->tabs(); }
void WebServer::runEnded(const std::string& line) { impl_->runEnded(line); }

}  // namespace tdr71x::web
