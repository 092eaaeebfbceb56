#include "gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "gdb_commands.h"
#include "rsp_codec.h"

namespace tdr71x::gdb {

namespace {

using emu::Halt;
using emu::HaltReason;

// While the core waits for something nothing will bring, a client's core is
// run again this often, so that actions posted to it (typed input) are seen.
constexpr auto kIdleRecheck = std::chrono::milliseconds(50);
// A client that takes no data for this long is taken as lost.
constexpr int kSendTimeoutSeconds = 10;
// Console text goes in pieces that fit a packet as hex.
constexpr std::size_t kConsoleChunk = GdbCommands::kPacketSize / 2 - 8;
// Packets a client sends ahead of the stub's answers, at most this many each
// waiting for the emulator's thread and waiting for the core to stop. While
// the core is halted the socket thread stops reading when the first queue is
// full (the client waits, as TCP makes it); while the core runs it goes on
// reading, so that Ctrl-C is seen, and drops what does not fit.
constexpr std::size_t kMaxQueued = 256;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

struct Client {
    Fd fd;
    std::string peer;
};

struct Event {
    enum class Kind : std::uint8_t { Attached, Refused, Rsp, Closed, EndRun };
    Kind kind;
    unsigned client = 0;  // which connection, counted from 1
    RspEvent rsp{RspEvent::Kind::Ack, {}};
    std::shared_ptr<Client> attached;
    std::string peer;
};

bool needsStop(const Event& e) {
    return e.kind == Event::Kind::Attached || e.kind == Event::Kind::Closed || e.kind == Event::Kind::EndRun ||
           (e.kind == Event::Kind::Rsp && e.rsp.kind == RspEvent::Kind::Interrupt);
}

bool isInterrupt(const Event& e) { return e.kind == Event::Kind::Rsp && e.rsp.kind == RspEvent::Kind::Interrupt; }

std::string peerName(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

bool sameFault(const emu::Fault& a, const emu::Fault& b) {
    return a.kind == b.kind && a.pc == b.pc && a.address == b.address && a.what == b.what;
}

}  // namespace

class GdbServer::Impl {
public:
    Impl(emu::EmuCore& core, Options options) : core_(core), options_(std::move(options)), commands_(core, options_.checks, options_.controls) {
        listen();
        wake_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (wake_.get() < 0) throw GdbError(std::string("gdb: cannot create an event descriptor: ") + std::strerror(errno));
        holding_ = options_.waitForClient;

        alive_ = std::make_shared<Impl*>(this);
        core_.resetDone.connect([alive = alive_](model::ResetKind kind) {
            if (*alive) (*alive)->onReset(kind);
        });
        core_.powerChanged.connect([alive = alive_](model::PowerMode mode) {
            if (*alive) (*alive)->onPowerMode(mode);
        });
        core_.faulted.connect([alive = alive_](const emu::Fault& fault) {
            if (*alive) (*alive)->onFault(fault);
        });
        socketThread_ = std::thread([this] { serveSocket(); });
    }

    ~Impl() {
        *alive_ = nullptr;
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        space_.notify_all();
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
        socketThread_.join();
    }

    std::uint16_t port() const { return port_; }
    bool killed() const { return killed_; }
    void endRun() { push(Event{Event::Kind::EndRun, 0, {}, nullptr, {}}); }

    Halt run(const emu::RunLimits& limits) {
        const std::uint64_t start = core_.instructions();
        const auto remaining = [&] {
            const std::uint64_t used = core_.instructions() - start;
            return limits.instructions > used ? limits.instructions - used : 0;
        };
        for (;;) {
            if (killed_ || runEnded_) return haltNow(HaltReason::StopRequested);
            if (!client_) {
                if (holding_) {
                    handle(waitEvent());
                    continue;
                }
                emu::RunLimits free = limits;
                free.instructions = remaining();
                const Ran ran = runCore(free);
                drainEvents();
                if (client_ || ran.ours) continue;  // a client sees the core stopped, or nothing to answer
                if (ran.halt.reason == HaltReason::Idle) {
                    // Nothing will happen by itself: a debugger may still come and look.
                    waitWhileIdle();
                    continue;
                }
                return ran.halt;
            }
            if (mode_ == Mode::Halted) {
                handle(waitEvent());
                continue;
            }
            if (mode_ == Mode::Free) {
                // The client keeps its prompt while the core runs: each packet stops the core for its answer.
                emu::RunLimits free = limits;
                free.instructions = remaining();
                const Ran ran = runCore(free);
                drainEvents();
                if (!client_ || mode_ != Mode::Free || ran.ours) continue;
                if (ran.halt.reason == HaltReason::Idle) {
                    waitWhileIdle();
                    continue;
                }
                if (endsTheRun(ran.halt)) {
                    endSession("the run ended");
                    return ran.halt;
                }
                // A halt of its own (a bkpt, a fault): the client sees it at its next look.
                commands_.stop(ran.halt, StopCause::Halt);
                mode_ = Mode::Halted;
                continue;
            }

            // The client has resumed the core.
            const bool stepping = mode_ == Mode::Stepping;
            emu::RunLimits resumed = limits;
            resumed.instructions = stepping ? std::min<std::uint64_t>(1, remaining()) : remaining();
            const Ran ran = runCore(resumed);
            const Halt& halt = ran.halt;
            const bool stepDone = stepping && resumed.instructions == 1 && halt.reason == HaltReason::InstructionLimit;
            if (!stepDone && !ran.ours && endsTheRun(halt)) {
                sendConsole("the run ends: " + halt.describe() + "\n");
                sendPacket("W00");
                endSession("the run ended");
                return halt;
            }
            drainEvents();
            if (!client_ || mode_ == Mode::Halted) continue;  // lost: the core runs on; or a new client
            if (halt.reason == HaltReason::Idle) {
                if (!idleNoted_) sendConsole("the core waits for something nothing will bring: Ctrl-C stops it\n");
                idleNoted_ = true;
                waitWhileIdle();
                continue;
            }
            if (halt.reason == HaltReason::StopRequested) {
                if (pendingFault_) {
                    report(halt, StopCause::Fault);
                } else if (caughtReset_) {
                    report(halt, StopCause::Reset);
                } else if (interruptPending_) {
                    report(halt, StopCause::Interrupt);
                }
                continue;  // otherwise nothing for the client: go on
            }
            report(halt, StopCause::Halt);
        }
    }

private:
    // Free: the core runs while the client believes it halted (monitor reset run); its packets stop it.
    enum class Mode : std::uint8_t { Halted, Running, Stepping, Free };

    // ---- The core.

    struct Ran {
        Halt halt;
        bool ours;  // a stop request of the server's: the client or a fault
    };

    // Runs the core with the socket thread allowed to stop it. Its requests
    // name this run: one that comes after the run has ended for another reason
    // is dropped (its event waits in the queue all the same), so that it never
    // ends the next run.
    Ran runCore(const emu::RunLimits& limits) {
        {
            std::lock_guard lock(mutex_);
            coreRunning_ = true;
            freeRunning_ = mode_ == Mode::Free;
            run_ = core_.runsEnded() + 1;
            if (std::any_of(events_.begin(), events_.end(), [this](const Event& e) { return stops(e); })) {
                core_.requestStop(run_);
                stopRequestedByUs_ = true;
            }
        }
        space_.notify_all();  // a socket thread held back by a full queue reads again, for Ctrl-C
        Halt halt = core_.run(limits);
        bool requested = false;
        {
            std::lock_guard lock(mutex_);
            coreRunning_ = false;
            requested = std::exchange(stopRequestedByUs_, false);
        }
        const bool ours =
            halt.reason == HaltReason::StopRequested && (requested || pendingFault_.has_value() || caughtReset_);
        return {std::move(halt), ours};
    }

    Halt haltNow(HaltReason reason) const {
        Halt halt;
        halt.reason = reason;
        halt.timePs = core_.device().nowPs();
        halt.registers = core_.registers();
        return halt;
    }

    bool endsTheRun(const Halt& halt) const {
        switch (halt.reason) {
            case HaltReason::TimeLimit:
            case HaltReason::InstructionLimit:
            case HaltReason::Condition: return true;
            case HaltReason::StopRequested: return true;  // not ours: someone else ends the run
            default: return false;
        }
    }

    // Console text only while the client waits for the core to stop.
    bool clientWaits() const { return client_ && (mode_ == Mode::Running || mode_ == Mode::Stepping); }

    void onReset(model::ResetKind kind) {
        if (!clientWaits()) return;
        const bool caught = commands_.takeResetCatch();
        const char* then = caught ? "the core stops at its reset vector (monitor catch reset)\n"
                                  : "the core restarts from its vector table\n";
        switch (kind) {
            case model::ResetKind::VllsWakeup: sendConsole(std::string("wake-up reset from VLLS3: ") + then); break;
            case model::ResetKind::Watchdog: sendConsole(std::string("COP watchdog reset: ") + then); break;
            case model::ResetKind::Software: sendConsole(std::string("software reset (SYSRESETREQ): ") + then); break;
            case model::ResetKind::PowerOn: sendConsole(std::string("power-on reset: ") + then); break;
        }
        if (!caught) return;
        caughtReset_ = true;
        core_.requestStop();
    }

    void onPowerMode(model::PowerMode mode) {
        if (!clientWaits() || mode != model::PowerMode::Vlls3) return;
        // A step or a call that enters VLLS3 does not return: the next the core does is its wake-up reset.
        sendConsole("the core is powered down in VLLS3 until its wake-up reset (monitor catch reset stops there, "
                    "Ctrl-C stops it now)\n");
    }

    void onFault(const emu::Fault& fault) {
        if (!clientWaits()) return;
        if (reportedFault_ && sameFault(*reportedFault_, fault)) {
            reportedFault_.reset();  // the one the client saw halted: now taken
            return;
        }
        pendingFault_ = fault;
        core_.requestStop();
    }

    // ---- Sessions.

    void handle(const Event& e) {
        switch (e.kind) {
            case Event::Kind::Attached:
                if (client_) return;  // the socket thread refuses a second one
                client_ = e.attached;
                clientId_ = e.client;
                commands_.newSession();
                lastSent_.clear();
                mode_ = Mode::Halted;
                commands_.stop(haltNow(HaltReason::StopRequested), StopCause::Attach);
                log("gdb: client " + client_->peer + " attached");
                return;
            case Event::Kind::Refused: log("gdb: refused client " + e.peer + ": a client is attached"); return;
            case Event::Kind::EndRun:
                runEnded_ = true;
                if (!client_) return;
                sendConsole("the run ends\n");
                sendPacket("W00");
                endSession("the run ended");
                return;
            case Event::Kind::Closed:
                if (!client_ || e.client != clientId_) return;
                endSession("client " + client_->peer + " disconnected");
                return;
            case Event::Kind::Rsp:
                if (!client_ || e.client != clientId_) return;
                handleRsp(e.rsp);
                return;
        }
    }

    void handleRsp(const RspEvent& rsp) {
        switch (rsp.kind) {
            case RspEvent::Kind::Ack: return;
            case RspEvent::Kind::Nak:
                if (!commands_.noAck() && !lastSent_.empty()) sendRaw(lastSent_);
                return;
            case RspEvent::Kind::BadChecksum:
            case RspEvent::Kind::Truncated:
                if (!commands_.noAck()) sendRaw("-");
                return;
            case RspEvent::Kind::Interrupt:
                if (clientWaits()) interruptPending_ = true;
                return;
            case RspEvent::Kind::TooLong:
                if (!commands_.noAck()) sendRaw("+");
                if (!clientWaits()) sendPacket("E02");
                return;
            case RspEvent::Kind::Packet: break;
        }
        if (!commands_.noAck()) sendRaw("+");
        if (clientWaits()) {
            // A client that does not wait for the stop: answered then, as far as they fit.
            if (deferred_.size() < kMaxQueued) deferred_.push_back(rsp.payload);
            else ++deferredDropped_;
            return;
        }
        packet(rsp.payload);
    }

    void packet(const std::string& payload) {
        const GdbCommands::Outcome outcome = commands_.handle(payload);
        for (const std::string& text : outcome.console) sendConsole(text);
        switch (outcome.action) {
            case GdbCommands::Action::Reply: sendPacket(outcome.reply); return;
            case GdbCommands::Action::Restart:
                if (!outcome.reply.empty()) sendPacket(outcome.reply);
                mode_ = Mode::Halted;
                log("gdb: client " + client_->peer + " restarted the program: the core waits at its reset vector");
                return;
            case GdbCommands::Action::RunFree:
                sendPacket(outcome.reply);
                mode_ = Mode::Free;
                holding_ = false;
                return;
            case GdbCommands::Action::Halt:
                sendPacket(outcome.reply);
                mode_ = Mode::Halted;
                return;
            case GdbCommands::Action::Continue:
            case GdbCommands::Action::Step:
                mode_ = outcome.action == GdbCommands::Action::Step ? Mode::Stepping : Mode::Running;
                holding_ = false;
                interruptPending_ = false;
                idleNoted_ = false;
                pendingFault_.reset();
                caughtReset_ = false;
                return;
            case GdbCommands::Action::Detach:
                sendPacket(outcome.reply);
                holding_ = false;
                endSession("client " + client_->peer + " detached: the core runs on");
                return;
            case GdbCommands::Action::Kill:
                if (!outcome.reply.empty()) sendPacket(outcome.reply);
                if (commands_.extended()) {
                    // The program ends, the board stays: at its reset vector until a client runs it
                    // again, or, once this client has gone, on from there as after a detach.
                    commands_.resetForNewRun();
                    holding_ = true;
                    holdEndsWithSession_ = true;
                    mode_ = Mode::Halted;
                    log("gdb: client " + client_->peer + " killed the program: the core waits at its reset vector");
                    return;
                }
                killed_ = true;
                endSession("killed by client " + client_->peer);
                return;
        }
    }

    void report(const Halt& halt, StopCause cause) {
        const StopReport stop = commands_.stop(halt, cause, pendingFault_);
        if (cause == StopCause::Halt && halt.reason == HaltReason::Fault) reportedFault_ = halt.fault;
        for (const std::string& text : stop.console) sendConsole(text);
        sendPacket(stop.reply);
        mode_ = Mode::Halted;
        interruptPending_ = false;
        pendingFault_.reset();
        caughtReset_ = false;
        std::deque<std::string> waiting;
        waiting.swap(deferred_);
        noteDropped();
        for (const std::string& payload : waiting) {
            if (!client_ || mode_ != Mode::Halted) break;
            packet(payload);
        }
    }

    // Says once per stop how many packets went unanswered.
    void noteDropped() {
        std::size_t dropped = std::exchange(deferredDropped_, 0);
        {
            std::lock_guard lock(mutex_);
            dropped += std::exchange(dropped_, 0);
        }
        if (dropped > 0 && client_)
            log("gdb: client " + client_->peer + " sent packets while the core ran: " + std::to_string(dropped) +
                " dropped, the first " + std::to_string(kMaxQueued) + " kept");
    }

    void endSession(const std::string& why) {
        commands_.releaseAll();
        // Nobody is left to run the killed program: a run with a time limit still ends by it.
        const bool released = std::exchange(holdEndsWithSession_, false) && holding_;
        if (released) holding_ = false;
        // The last replies still go out; the socket thread lets go when the client closes.
        if (client_) ::shutdown(client_->fd.get(), SHUT_WR);
        client_.reset();
        deferred_.clear();
        interruptPending_ = false;
        pendingFault_.reset();
        caughtReset_ = false;
        reportedFault_.reset();
        mode_ = Mode::Halted;
        log("gdb: " + why + (released ? ": the core runs on from its reset vector" : ""));
    }

    // The core waits for something nothing will bring: wait for a client or
    // its Ctrl-C, and run the core again now and then for actions posted to
    // it (typed input) and stop requests from elsewhere.
    void waitWhileIdle() {
        {
            std::unique_lock lock(mutex_);
            cv_.wait_for(lock, kIdleRecheck, [&] { return !events_.empty(); });
        }
        drainEvents();
        if (clientWaits() && interruptPending_) report(haltNow(HaltReason::Idle), StopCause::Interrupt);
    }

    void log(const std::string& line) const {
        if (options_.log) options_.log(line);
    }

    // ---- Output, on the emulator's thread only.

    void sendRaw(std::string_view bytes) {
        if (!client_) return;
        while (!bytes.empty()) {
            const ssize_t n = ::send(client_->fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Lost: the socket thread reports the end, and the session ends then.
                ::shutdown(client_->fd.get(), SHUT_RDWR);
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void sendPacket(std::string_view payload) {
        std::string framed = encodePacket(payload);
        sendRaw(framed);
        if (!commands_.noAck()) lastSent_ = std::move(framed);
    }

    void sendConsole(std::string_view text) {
        while (!text.empty()) {
            const std::string_view piece = text.substr(0, kConsoleChunk);
            sendPacket("O" + toHex(piece));
            text.remove_prefix(piece.size());
        }
    }

    // ---- Events from the socket thread.

    Event waitEvent() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !events_.empty(); });
        return pop();
    }

    void drainEvents() {
        for (;;) {
            std::optional<Event> e;
            {
                std::lock_guard lock(mutex_);
                if (events_.empty()) return;
                e = pop();
            }
            handle(*e);
        }
    }

    // With the mutex held.
    Event pop() {
        Event e = std::move(events_.front());
        events_.pop_front();
        if (isInterrupt(e)) interruptQueued_ = false;
        space_.notify_all();
        return e;
    }

    // With mutex_ held: the event needs the core stopped to be handled.
    bool stops(const Event& e) const { return needsStop(e) || (freeRunning_ && e.kind == Event::Kind::Rsp); }

    // On the socket thread.
    void push(Event e) {
        std::unique_lock lock(mutex_);
        if (isInterrupt(e)) {
            if (interruptQueued_) return;  // one Ctrl-C waiting says all that a thousand would
            interruptQueued_ = true;
        } else if (e.kind == Event::Kind::Rsp || e.kind == Event::Kind::Refused) {
            space_.wait(lock, [&] { return events_.size() < kMaxQueued || coreRunning_ || quit_; });
            if (events_.size() >= kMaxQueued) {
                ++dropped_;
                return;
            }
        }
        if (stops(e) && coreRunning_) {
            core_.requestStop(run_);
            stopRequestedByUs_ = true;
        }
        events_.push_back(std::move(e));
        cv_.notify_all();
    }

    // ---- The socket thread: accepts, reads, decodes.

    void listen() {
        Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) throw GdbError(std::string("gdb: cannot create a socket: ") + std::strerror(errno));
        const int on = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(options_.port);
        const std::string where = "127.0.0.1:" + std::to_string(options_.port);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw GdbError("gdb: cannot listen on " + where + ": " + std::strerror(errno));
        if (::listen(fd.get(), 1) != 0) throw GdbError("gdb: cannot listen on " + where + ": " + std::strerror(errno));
        socklen_t length = sizeof address;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen_ = std::move(fd);
    }

    void serveSocket() {
        std::shared_ptr<Client> client;
        unsigned id = 0;
        unsigned clients = 0;
        PacketDecoder decoder(2 * GdbCommands::kPacketSize);
        for (;;) {
            pollfd fds[3] = {{wake_.get(), POLLIN, 0}, {listen_.get(), POLLIN, 0}, {-1, POLLIN, 0}};
            if (client) fds[2].fd = client->fd.get();
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof count);
                std::lock_guard lock(mutex_);
                if (quit_) return;
            }
            if (client && fds[2].revents) readClient(client, id, decoder);
            if (fds[1].revents & POLLIN) {
                sockaddr_in address{};
                socklen_t length = sizeof address;
                const int accepted = ::accept4(listen_.get(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
                if (accepted >= 0) {
                    Fd fd(accepted);
                    // The old client may have gone just before: its end comes first.
                    if (client) readClient(client, id, decoder);
                    if (client) {
                        push(Event{Event::Kind::Refused, 0, {}, nullptr, peerName(address)});
                    } else {
                        const int on = 1;
                        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                        const timeval timeout{kSendTimeoutSeconds, 0};
                        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
                        client = std::make_shared<Client>(Client{std::move(fd), peerName(address)});
                        id = ++clients;
                        decoder = PacketDecoder(2 * GdbCommands::kPacketSize);
                        push(Event{Event::Kind::Attached, id, {}, client, {}});
                    }
                }
            }
        }
    }

    // Takes what the client has sent; drops it at its end.
    void readClient(std::shared_ptr<Client>& client, unsigned id, PacketDecoder& decoder) {
        char buffer[4096];
        std::vector<RspEvent> decoded;
        for (;;) {
            const ssize_t n = ::recv(client->fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                push(Event{Event::Kind::Closed, id, {}, nullptr, {}});
                client.reset();
                return;
            }
            decoded.clear();
            decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)), decoded);
            for (RspEvent& rsp : decoded) push(Event{Event::Kind::Rsp, id, std::move(rsp), nullptr, {}});
        }
    }

    emu::EmuCore& core_;
    Options options_;
    GdbCommands commands_;
    Fd listen_;
    Fd wake_;
    std::uint16_t port_ = 0;
    std::shared_ptr<Impl*> alive_;

    // The emulator thread's.
    std::shared_ptr<Client> client_;
    unsigned clientId_ = 0;
    Mode mode_ = Mode::Halted;
    bool holding_ = false;
    bool holdEndsWithSession_ = false;  // the hold is a kill's, in extended mode
    bool killed_ = false;
    bool runEnded_ = false;  // endRun() came
    bool interruptPending_ = false;
    bool idleNoted_ = false;
    std::optional<emu::Fault> pendingFault_;
    std::optional<emu::Fault> reportedFault_;
    bool caughtReset_ = false;  // monitor catch reset: the core stops at the reset that came
    std::deque<std::string> deferred_;
    std::size_t deferredDropped_ = 0;
    std::string lastSent_;

    // Shared with the socket thread.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable space_;  // the queue has room again, the core runs, or the server ends
    std::deque<Event> events_;
    bool interruptQueued_ = false;
    std::size_t dropped_ = 0;
    bool coreRunning_ = false;
    bool freeRunning_ = false;
    bool stopRequestedByUs_ = false;
    std::uint64_t run_ = 0;  // the core's run that coreRunning_ stands for
    bool quit_ = false;
    std::thread socketThread_;
};

GdbServer::GdbServer(emu::EmuCore& core, Options options) : impl_(std::make_unique<Impl>(core, std::move(options))) {}
GdbServer::~GdbServer() = default;
std::uint16_t GdbServer::port() const { return impl_->port(); }
emu::Halt GdbServer::run(const emu::RunLimits& limits) { return impl_->run(limits); }
bool GdbServer::killed() const { return impl_->killed(); }
void GdbServer::endRun() { impl_->endRun(); }

}  // namespace tdr71x::gdb
