// The GDB remote stub on a loopback socket, with a client of the test's own:
// holding the core at reset, breakpoints, steps, Ctrl-C, the stops of a
// failed check and of a fault, the wake-up reset, detach, kill, attaching to
// a running core, and input that is broken or hostile.
#include "gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device_registers.h"
#include "programs.h"
#include "rsp_codec.h"

namespace tdr71x::gdb {
namespace {

using emu::Halt;
using emu::HaltReason;
using model::kPsPerMs;
using model::kPsPerSecond;

// Every wait of the test ends: a server that does not answer fails the test.
constexpr int kTimeoutMs = 20'000;

// Returns a connected descriptor that the caller must close. On failure it throws and leaves no
// descriptor open, which matters because Client calls it from its initializer list, where a throw
// means that ~Client never runs.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect to the server");
    }
    const int on = 1;  // as GDB does: an ack and the next request go out at once
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// A blocking client for one connection. Incoming bytes go through decoder_ into events_, and
// packet(), send() and what is built on them take events from there. raw() and closedByServer()
// read the socket directly, so they see nothing that next() has already queued; a test that mixes
// the two must have taken all its packets first.
class Client {
public:
    // What one resume or monitor command brought back: the text of each console packet, decoded
    // from hex, and the payload of the packet that ended the wait, as it came.
    struct Stop {
        std::vector<std::string> console;
        std::string reply;
    };

    explicit Client(std::uint16_t port) : fd_(connectTo(port)) {}
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // May be called more than once: a test hangs up early this way and the destructor then finds
    // fd_ at -1 and does nothing.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void sendRaw(std::string_view bytes) {
        while (!bytes.empty()) {
            // send() may take only a part of the bytes, so the loop drops what went out and goes
            // on with the rest. MSG_NOSIGNAL turns a write to a closed connection into an error
            // return; without it SIGPIPE would end the whole test process.
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("the server closed the connection");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Exactly `count` bytes as they come.
    std::string raw(std::size_t count) {
        std::string out;
        while (out.size() < count) {
            char buffer[256];
            // Never asks for more than is still missing, so bytes after the expected answer stay
            // in the socket for the next call. With 8 wanted and 3 received, at most 5 are read.
            const ssize_t n = receive(buffer, std::min(sizeof buffer, count - out.size()));
            if (n <= 0) throw std::runtime_error("the connection ended after \"" + out + "\"");
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

    // True once the server has closed the connection.
    bool closedByServer() {
        // Reads and throws away whatever still arrives. An orderly close (0) and a receive error
        // (negative) both count as closed, while a server that keeps the connection open and
        // silent makes receive() throw on its timeout.
        char buffer[256];
        for (;;) {
            const ssize_t n = receive(buffer, sizeof buffer);
            if (n <= 0) return true;
        }
    }

    // One read may bring several events or only a part of one, so decoded events wait in events_
    // and the loop reads on until there is at least one. The decoder is a member for the same
    // reason: the rest of a split packet may come with a later read.
    RspEvent next() {
        while (events_.empty()) {
            char buffer[4096];
            const ssize_t n = receive(buffer, sizeof buffer);
            if (n <= 0) throw std::runtime_error("the server closed the connection");
            std::vector<RspEvent> decoded;
            decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), decoded);
            events_.insert(events_.end(), decoded.begin(), decoded.end());
        }
        RspEvent e = std::move(events_.front());
        events_.pop_front();
        return e;
    }

    // The next packet from the server, acknowledged.
    std::string packet() {
        for (;;) {
            RspEvent e = next();
            // Acks and other events that are not packets are skipped here, so a test that awaits
            // an ack must use send(), which looks at the very next event.
            if (e.kind != RspEvent::Kind::Packet) continue;
            // The ack goes out before the payload is handed back; once noAck() has succeeded none
            // is sent.
            if (!noAck_) sendRaw("+");
            return e.payload;
        }
    }

    // Outside no-ack mode the next event has to be the ack. A packet of the server's that nobody
    // has read yet would be taken in its place and make this throw, so earlier replies must be
    // read first.
    void send(std::string_view payload) {
        sendRaw(encodePacket(payload));
        if (noAck_) return;
        const RspEvent ack = next();
        if (ack.kind != RspEvent::Kind::Ack) throw std::runtime_error("no ack for " + std::string(payload));
    }

    // Returns the first packet after the request, whatever it is. For a command that may print to
    // the console before it answers, use resume(), which collects that output.
    std::string request(std::string_view payload) {
        send(payload);
        return packet();
    }

    // Console output, then the stop reply.
    Stop stop() {
        Stop stop;
        for (;;) {
            std::string p = packet();
            // A console packet is "O" followed by hex digits, and the reply "OK" starts with the
            // same letter, so it is excluded by name. For example "O6869" adds the line "hi" and
            // the loop goes on, while "OK" or "T05..." ends it.
            if (p.size() > 1 && p[0] == 'O' && p != "OK") {
                const auto bytes = fromHex(std::string_view(p).substr(1));
                if (!bytes) throw std::runtime_error("a console packet that is not hex: " + p);
                stop.console.emplace_back(bytes->begin(), bytes->end());
                continue;
            }
            stop.reply = std::move(p);
            return stop;
        }
    }

    // Serves monitor commands as well as continue and step: their console output also comes first,
    // and their "OK" or error then lands in reply.
    Stop resume(std::string_view payload) {
        send(payload);
        return stop();
    }

    void noAck() {
        // The request and its "OK" are still acknowledged, because noAck_ is set only after the
        // reply has been read. Setting it earlier would leave the server's ack unread and the "OK"
        // without one.
        if (request("QStartNoAckMode") != "OK") throw std::runtime_error("no QStartNoAckMode");
        noAck_ = true;
    }

private:
    // The single place that reads the socket, and so the one that keeps every wait of the client
    // finite. The result is recv()'s: positive for bytes, 0 when the peer has closed, negative on
    // an error.
    ssize_t receive(char* buffer, std::size_t size) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, kTimeoutMs);
        if (ready == 0) throw std::runtime_error("no answer from the server in time");
        return ::recv(fd_, buffer, size, 0);
    }

    int fd_;
    PacketDecoder decoder_{1 << 16};
    std::deque<RspEvent> events_;
    bool noAck_ = false;
};

// Lower-case hex without leading zeros, the form of the address field in m and Z packets. Eight
// digits and the terminating zero fill the nine bytes. Register values do not use this but
// wordToHex.
std::string hexAddress(std::uint32_t address) {
    char text[9];
    std::snprintf(text, sizeof text, "%x", address);
    return text;
}

// The part must lie within one line; text that runs over two entries is not found.
bool contains(const std::vector<std::string>& lines, std::string_view part) {
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// A program on the core behind a server, run on an emulator thread of its own.
class Session {
public:
    // Prepares everything on the test's thread and starts the run last. From then on the core
    // belongs to the emulator thread, so tests use device() and core() only inside setup and
    // otherwise go through a client.
    explicit Session(std::string_view program, bool waitForClient = true, emu::RunLimits limits = {},
                     const std::function<void(Session&)>& setup = {})
        : image_(emu::FirmwareImage::load(test::programPath(program))), core_(device_) {
        // Wraps the caller's own end condition, which the capture copies before limits.until is
        // replaced, so that it still decides when the run ends. The wrapper is also how the
        // session learns that the core has started.
        limits.until = [this, until = limits.until] {
            // running_ lets the promise be set only once; a second set_value() would throw on the
            // emulator thread. The instruction count keeps calls made before the first instruction
            // from counting as a start.
            if (!running_ && core_.instructions() > 0) {
                running_ = true;
                started_.set_value();
            }
            return until && until();
        };
        // The image has to be in memory before the reset, because the core takes its stack pointer
        // and first pc from the vector table.
        core_.load(image_);
        core_.reset();
        // The watchdog off, as a start-up leaves it (a test may start the core elsewhere than at reset).
        device_.write(test::reg::SIM_COPC, 4, 0U);
        // Runs after the reset, so a pc set by a test is not overwritten by it, and before the
        // server and its thread exist, so it needs no lock.
        if (setup) setup(*this);
        GdbServer::Options options;
        options.waitForClient = waitForClient;
        // The server may log from the emulator thread while the test reads log(), hence the mutex
        // on both sides.
        options.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
        };
        // The server is built here and not on the emulator thread, so port() is valid and a client
        // can connect as soon as the constructor returns. A failure to listen also surfaces here
        // as an exception.
        server_.emplace(core_, options);
        result_ = std::async(std::launch::async, [this, limits] { return server_->run(limits); });
    }

    // Ends a run the test left going: whatever state the server is in, a new
    // client stops the core and kills it.
    ~Session() {
        // After finish() the future is no longer valid and there is nothing to end. Otherwise up
        // to three clients try in turn, since one may fail to connect or be turned away. Tests
        // declare their Client after the Session, so it is destroyed and its connection closed
        // before this runs.
        for (int attempt = 0; attempt < 3 && result_.valid(); ++attempt) {
            if (result_.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) break;
            try {
                Client killer(port());
                // The kill packet framed by hand: its checksum is the sum of the payload bytes,
                // here just 'k', which is 0x6b. sendRaw() does not wait for an ack, which might
                // not come from a server that is ending.
                killer.sendRaw("$k#6b");
            } catch (const std::exception&) {
            }
            if (result_.wait_for(std::chrono::milliseconds(kTimeoutMs)) == std::future_status::ready) break;
        }
    }

    std::uint16_t port() const { return server_->port(); }
    model::Device& device() { return device_; }
    emu::EmuCore& core() { return core_; }
    // The name must be a symbol of the loaded program; the result is used unchecked.
    std::uint32_t at(std::string_view name) const { return image_.symbol(name)->address; }
    std::string hex(std::string_view name) const { return hexAddress(at(name)); }
    // The pc field of a stop reply: register 15 is 0f in hex, then a colon, the value and a
    // semicolon. Tests search for it anywhere in the reply, so they do not depend on the fields
    // before it.
    std::string pcIs(std::string_view name) const { return "0f:" + wordToHex(at(name)) + ";"; }

    // The halt run() returned.
    Halt finish() {
        // May be called once per session, since get() empties the future; that also tells the
        // destructor that the run is over. An exception thrown by run() comes out here.
        if (result_.wait_for(std::chrono::milliseconds(kTimeoutMs)) != std::future_status::ready)
            throw std::runtime_error("the server's run did not end");
        return result_.get();
    }
    bool killed() const { return server_->killed(); }
    // Until the core has run a slice of its program.
    void waitRunning() {
        // Waiting does not use the future up, so this may be called again and then returns at
        // once.
        if (startedFuture_.wait_for(std::chrono::milliseconds(kTimeoutMs)) != std::future_status::ready)
            throw std::runtime_error("the core did not start");
    }
    std::vector<std::string> log() {
        // Returns a copy, so the caller can search it while the server goes on logging.
        std::lock_guard lock(logMutex_);
        return log_;
    }

private:
    model::Device device_;
    emu::FirmwareImage image_;
    emu::EmuCore core_;
    std::optional<GdbServer> server_;
    std::future<Halt> result_;
    // Read and written only in the wrapped end condition, so it needs no lock; the test's thread
    // learns of the start through the future.
    bool running_ = false;  // the emulator thread's
    std::promise<void> started_;
    // Must stay declared after started_, because members are initialised in order of declaration
    // and this one takes its future from that promise.
    std::future<void> startedFuture_ = started_.get_future();
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

// Walks the basic debugging cycle on one loop of the program: stop before the store, step over it,
// come round again. The counter's value shows at each stop whether the store has been carried out.
TEST(GdbServer, HoldsTheCoreAtItsResetVectorUntilTheClientContinuesIt) {
    Session session("debuggee");
    Client gdb(session.port());
    const std::string stop = gdb.request("?");
    EXPECT_EQ(stop.substr(0, 3), "T05") << stop;
    EXPECT_NE(stop.find(session.pcIs("reset_handler")), std::string::npos) << stop;
    EXPECT_EQ(gdb.request("m" + session.hex("counter") + ",4"), "00000000") << "nothing has run";

    // Kind 2 is a 16-bit Thumb breakpoint. It stops before the instruction at count_store runs, so
    // the counter is still unchanged at the hit.
    EXPECT_EQ(gdb.request("Z0," + session.hex("count_store") + ",2"), "OK");
    Client::Stop hit = gdb.resume("c");
    EXPECT_EQ(hit.reply.substr(0, 12), "T05swbreak:;") << hit.reply;
    EXPECT_NE(hit.reply.find(session.pcIs("count_store")), std::string::npos) << hit.reply;
    // Asking again must repeat the last stop and not make up a new one.
    EXPECT_EQ(gdb.request("?"), hit.reply);

    // The step starts on an address that has a breakpoint, and has to execute that instruction
    // instead of reporting the breakpoint again. The reply tells the two apart: after "T05" a
    // breakpoint has "swbreak", while a plain trap goes straight on to a register number that
    // starts with 0.
    const Client::Stop step = gdb.resume("vCont;s:1");
    EXPECT_EQ(step.reply.substr(0, 4), "T050") << "a step, no breakpoint: " << step.reply;
    EXPECT_NE(step.reply.find(session.pcIs("count_stored")), std::string::npos) << step.reply;
    EXPECT_EQ(gdb.request("m" + session.hex("counter") + ",4"), "01000000");

    // The counter reads 01000000, which is 1 with the low byte first: the second pass has reached
    // the store but not made it.
    hit = gdb.resume("c");
    EXPECT_NE(hit.reply.find(session.pcIs("count_store")), std::string::npos) << "round the loop again";
    EXPECT_EQ(gdb.request("m" + session.hex("counter") + ",4"), "01000000") << "the store not yet done";

    // Kill has no reply packet, so only the ack is awaited and the outcome is read from the run
    // itself.
    gdb.send("k");
    const Halt halt = session.finish();
    EXPECT_TRUE(session.killed());
    EXPECT_EQ(halt.reason, HaltReason::StopRequested);
    EXPECT_TRUE(gdb.closedByServer());
}

TEST(GdbServer, CtrlCStopsTheCoreWhetherItRunsOrWaits) {
    Session session("debuggee");
    Client gdb(session.port());
    // A stop reply to this byte would be the next event and make the following send("c") throw for
    // want of its ack.
    gdb.sendRaw("\x03");  // while stopped: nothing to interrupt
    gdb.send("c");
    gdb.sendRaw("\x03");
    const Client::Stop running = gdb.stop();
    EXPECT_EQ(running.reply.substr(0, 3), "T02") << running.reply;
    EXPECT_EQ(gdb.request("?"), running.reply);

    // Waiting for an interrupt nothing will raise: the stub waits with it.
    EXPECT_EQ(gdb.request("Pf=" + wordToHex(session.at("idle"))), "OK");
    gdb.send("c");
    EXPECT_EQ(gdb.packet(), "O" + toHex(std::string_view("the core waits for something nothing will bring: Ctrl-C stops it\n")));
    // The console line just read shows that the core is already asleep, so this Ctrl-C reaches the
    // waiting state and not a core that is still running.
    gdb.sendRaw("\x03");
    const Client::Stop waiting = gdb.stop();
    EXPECT_EQ(waiting.reply.substr(0, 3), "T02") << waiting.reply;
    EXPECT_TRUE(contains(waiting.console, "the core sleeps (SLEEP)"));
}

TEST(GdbServer, AFailedCheckAndAFaultStopTheCoreWithTheirStory) {
    Session session("debuggee");
    Client gdb(session.port());
    // Register f is the pc. Writing it sends the core straight into the routine under test, so one
    // program can serve for both the failed check and the fault.
    EXPECT_EQ(gdb.request("Pf=" + wordToHex(session.at("check_failed"))), "OK");
    const Client::Stop check = gdb.resume("c");
    EXPECT_EQ(check.reply.substr(0, 4), "T050") << "SIGTRAP, not one of GDB's breakpoints: " << check.reply;
    EXPECT_NE(check.reply.find(session.pcIs("__aeabi_assert")), std::string::npos);
    EXPECT_TRUE(contains(check.console, "bkpt #0 at ")) << (check.console.empty() ? "" : check.console[0]);
    EXPECT_TRUE(contains(check.console, "a check failed: \"x\" at main.cpp:7"))
        << (check.console.empty() ? "" : check.console[0]);

    // The same session goes on after the failed check: moving the pc takes the core off the bkpt
    // instruction it stopped at.
    EXPECT_EQ(gdb.request("Pf=" + wordToHex(session.at("bad_load"))), "OK");
    const Client::Stop fault = gdb.resume("c");
    // The two digits after T are the signal number in hex: 0b is 11, SIGSEGV, where a trap gives
    // 05.
    EXPECT_EQ(fault.reply.substr(0, 3), "T0b") << "SIGSEGV: " << fault.reply;
    EXPECT_NE(fault.reply.find(session.pcIs("hardfault_handler")), std::string::npos) << "in the handler";
    EXPECT_TRUE(contains(fault.console, "HardFault: bus fault: 32-bit read at 0x60000000"))
        << (fault.console.empty() ? "" : fault.console[0]);
}

TEST(GdbServer, TheWakeUpResetFromVlls3KeepsTheClientAttached) {
    Session session("vlls", true, {}, [](Session& s) {
        model::Device& device = s.device();
        // Both times are on the emulated clock, so the eight seconds asleep need not pass for
        // real. The callbacks run long after setup has returned; what they refer to is the
        // session's own device, which is still there.
        device.clock().at(1 * kPsPerSecond, [&device] { device.setPowerMode(model::PowerMode::Vlls3); });
        device.clock().at(9 * kPsPerSecond, [&device] { device.reset(model::ResetKind::VllsWakeup); });
    });
    Client gdb(session.port());
    EXPECT_EQ(gdb.request("Z0," + session.hex("second_boot") + ",2"), "OK");
    const Client::Stop stop = gdb.resume("c");
    EXPECT_EQ(stop.reply.substr(0, 12), "T05swbreak:;") << stop.reply;
    EXPECT_NE(stop.reply.find(session.pcIs("second_boot")), std::string::npos);
    // Exactly two lines, one for going to sleep and one for waking up. The assertion also guards
    // the indexing below.
    ASSERT_EQ(stop.console.size(), 2U);
    EXPECT_EQ(stop.console[0], "the core is powered down in VLLS3 until its wake-up reset (monitor catch reset stops "
                               "there, Ctrl-C stops it now)\n");
    EXPECT_EQ(stop.console[1], "wake-up reset from VLLS3: the core restarts from its vector table\n");
    // Two boots are counted in memory, so the count from before the power-down is still there
    // after the wake-up reset.
    EXPECT_EQ(gdb.request("m" + session.hex("boots") + ",4"), "02000000");
}

// The command text travels as hex digits after "qRcmd,", so spaces and other characters need no
// escaping.
std::string monitor(std::string_view command) { return "qRcmd," + toHex(command); }

// The debuggee's counter, read over and over for a second at most, changes: the core runs while the client asks.
bool counterMoves(Client& gdb, Session& session) {
    // Each answer must be a hex word: an error reply such as "E01" has no value to take. Two
    // hundred rounds of 5 ms make up the second, the time for the requests not counted.
    const auto counter = [&] { return *wordFromHex(gdb.request("m" + session.hex("counter") + ",4")); };
    const std::uint32_t first = counter();
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (counter() != first) return true;
    }
    return false;
}

TEST(GdbServer, MonitorCatchResetStopsAtTheVectorOfTheNextResetWhateverItsCause) {
    Session session("vlls", true, {}, [](Session& s) {
        model::Device& device = s.device();
        device.clock().at(1 * kPsPerSecond, [&device] { device.setPowerMode(model::PowerMode::Vlls3); });
        device.clock().at(9 * kPsPerSecond, [&device] { device.reset(model::ResetKind::VllsWakeup); });
        device.clock().at(20 * kPsPerSecond, [&device] { device.reset(model::ResetKind::PowerOn); });
    });
    Client gdb(session.port());
    // The catch is set while the core is still held at its first reset, and the wake-up at nine
    // emulated seconds is the next one.
    EXPECT_EQ(gdb.resume(monitor("catch reset")).reply, "OK");
    const Client::Stop wakeUp = gdb.resume("c");
    EXPECT_EQ(wakeUp.reply.substr(0, 4), "T050") << "SIGTRAP, no breakpoint of GDB's: " << wakeUp.reply;
    EXPECT_NE(wakeUp.reply.find(session.pcIs("reset_handler")), std::string::npos) << wakeUp.reply;
    EXPECT_TRUE(contains(wakeUp.console, "wake-up reset from VLLS3: the core stops at its reset vector (monitor catch reset)"));
    EXPECT_EQ(gdb.request("m" + session.hex("boots") + ",4"), "01000000") << "not one instruction after the reset";

    // Spent: the next reset goes by, until the catch is set again.
    EXPECT_EQ(gdb.request("Z0," + session.hex("second_boot") + ",2"), "OK");
    EXPECT_NE(gdb.resume("c").reply.find(session.pcIs("second_boot")), std::string::npos);
    // Without this the third boot could stop at second_boot before it ever reached the power-on
    // reset.
    EXPECT_EQ(gdb.request("z0," + session.hex("second_boot") + ",2"), "OK");
    // Booting a third time the program sleeps again, until the power-on reset.
    EXPECT_EQ(gdb.request("Pf=" + wordToHex(session.at("reset_handler"))), "OK");
    EXPECT_EQ(gdb.resume(monitor("catch reset")).reply, "OK");
    const Client::Stop powerOn = gdb.resume("c");
    EXPECT_TRUE(contains(powerOn.console, "power-on reset: the core stops at its reset vector")) << powerOn.reply;
    EXPECT_NE(powerOn.reply.find(session.pcIs("reset_handler")), std::string::npos) << powerOn.reply;
}

// NVIC_SystemReset's write is the last instruction before the caught stop;
// without the catch the client hears of each software reset and stays attached.
TEST(GdbServer, MonitorCatchResetStopsAtTheFirmwaresSoftwareReset) {
    Session session("software_reset");
    Client gdb(session.port());
    EXPECT_EQ(gdb.resume(monitor("catch reset")).reply, "OK");
    const Client::Stop caught = gdb.resume("c");
    EXPECT_EQ(caught.reply.substr(0, 4), "T050") << caught.reply;
    EXPECT_NE(caught.reply.find(session.pcIs("reset_handler")), std::string::npos) << caught.reply;
    EXPECT_TRUE(contains(caught.console, "software reset (SYSRESETREQ): the core stops at its reset vector (monitor catch reset)"));
    EXPECT_EQ(gdb.request("m" + session.hex("boots") + ",4"), "01000000") << "not one instruction after the reset";
    EXPECT_EQ(gdb.request("m" + session.hex("went_on") + ",4"), "01000000") << "nothing after the request's store";

    const Client::Stop end = gdb.resume("c");
    EXPECT_EQ(end.reply.substr(0, 3), "T05") << end.reply;
    EXPECT_NE(end.reply.find(session.pcIs("all_booted")), std::string::npos) << "bkpt #1 in the fourth boot: " << end.reply;
    // The fourth boot is reached through three resets. The first was caught and has a different
    // text, so two plain restart lines remain.
    EXPECT_EQ(std::count(end.console.begin(), end.console.end(),
                         "software reset (SYSRESETREQ): the core restarts from its vector table\n"),
              2);
    EXPECT_EQ(gdb.request("m" + session.hex("boots") + ",4"), "04000000");
}

TEST(GdbServer, MonitorHaltStopsACoreThatRunsWhileTheClientKeepsItsPrompt) {
    Session session("debuggee");
    Client gdb(session.port());
    // The reply to this command is "OK" and not a stop, so the client may go on asking while the
    // core runs.
    EXPECT_EQ(gdb.resume(monitor("reset run")).reply, "OK");
    ASSERT_TRUE(counterMoves(gdb, session)) << "the core runs";
    const auto counter = [&] { return *wordFromHex(gdb.request("m" + session.hex("counter") + ",4")); };
    const Client::Stop halt = gdb.resume(monitor("halt"));
    EXPECT_EQ(halt.reply, "OK");
    EXPECT_TRUE(contains(halt.console, "the core is halted at 0x")) << (halt.console.empty() ? "" : halt.console[0]);
    const std::uint32_t halted = counter();
    // Two equal readings at once would prove little, as the core might simply not have got round
    // its loop; 50 ms gives a running core time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(counter(), halted) << "the core stands still";
    EXPECT_EQ(gdb.request("?").substr(0, 3), "T05");
}

TEST(GdbServer, MonitorResetHaltsAtTheResetVectorOrRunsWhileTheClientKeepsItsPrompt) {
    Session session("debuggee");
    Client gdb(session.port());
    const Client::Stop help = gdb.resume(monitor("help"));
    EXPECT_EQ(help.reply, "OK");
    EXPECT_TRUE(contains(help.console, "monitor reset run")) << "the console lists the commands";

    EXPECT_EQ(gdb.request("Z0," + session.hex("count_stored") + ",2"), "OK");
    EXPECT_NE(gdb.resume("c").reply.find(session.pcIs("count_stored")), std::string::npos);
    // The two spaces are deliberate input: the words of a command may be separated by more than
    // one.
    const Client::Stop halt = gdb.resume(monitor("reset  halt"));
    EXPECT_EQ(halt.reply, "OK");
    EXPECT_TRUE(contains(halt.console, "the core waits at its reset vector"));
    EXPECT_EQ(gdb.request("pf"), wordToHex(session.at("reset_handler")));
    EXPECT_NE(gdb.request("?").find(session.pcIs("reset_handler")), std::string::npos) << "the stop is the reset's";
    EXPECT_EQ(gdb.resume(monitor("reset")).reply, "OK") << "plain reset halts too";
    EXPECT_EQ(gdb.request("pf"), wordToHex(session.at("reset_handler")));

    // Free running: every packet is answered at once, from a core that goes on counting.
    EXPECT_EQ(gdb.request("z0," + session.hex("count_stored") + ",2"), "OK");
    // The breakpoint was taken out just before, since the free-running core would otherwise stop
    // at it and the counter would stand still.
    EXPECT_EQ(gdb.resume(monitor("reset run")).reply, "OK");
    EXPECT_TRUE(counterMoves(gdb, session)) << "the core runs between the client's requests";
    // Set while the core is running. The continue that follows then waits for this breakpoint as
    // it would from a halted core.
    EXPECT_EQ(gdb.request("Z0," + session.hex("count_stored") + ",2"), "OK");
    EXPECT_NE(gdb.resume("c").reply.find(session.pcIs("count_stored")), std::string::npos) << "continue stops again";

    const Client::Stop unknown = gdb.resume(monitor("reset sideways"));
    EXPECT_EQ(unknown.reply, "E02");
    EXPECT_TRUE(contains(unknown.console, "unknown monitor command \"reset sideways\""));
    // An argument that is not hex gets the same error code as an unknown command.
    EXPECT_EQ(gdb.request("qRcmd,zz"), "E02");
}

TEST(GdbServer, ExtendedModeRestartsTheProgramAndAKillLeavesTheBoardUp) {
    Session session("debuggee");
    Client gdb(session.port());
    // The restart is refused until the client has sent "!", and the same kind of packet is
    // accepted further down.
    EXPECT_EQ(gdb.request("vRun;"), "E01") << "not without extended mode";
    EXPECT_EQ(gdb.request("!"), "OK");
    EXPECT_EQ(gdb.request("Z0," + session.hex("count_stored") + ",2"), "OK");
    EXPECT_NE(gdb.resume("c").reply.find(session.pcIs("count_stored")), std::string::npos);

    const std::string run = gdb.request("vRun;;");
    EXPECT_EQ(run.substr(0, 3), "T05") << run;
    EXPECT_NE(run.find(session.pcIs("reset_handler")), std::string::npos) << run;
    EXPECT_EQ(gdb.request("vAttach;1").substr(0, 3), "T05");

    // Unlike a plain "k", this leaves the server running and the client connected, so killed()
    // stays false and the next request is answered.
    EXPECT_EQ(gdb.request("vKill;1"), "OK");
    EXPECT_FALSE(session.killed());
    EXPECT_EQ(gdb.request("pf"), wordToHex(session.at("reset_handler"))) << "the killed program waits at its reset";
    // send() takes just the ack. If the server did reply, the next request would read that reply
    // as its own answer and fail.
    gdb.send("R00");  // no reply
    EXPECT_EQ(gdb.request("pf"), wordToHex(session.at("reset_handler")));
    // The breakpoint set at the start still hits: it has outlived the restart, the kill and the
    // second reset.
    EXPECT_NE(gdb.resume("c").reply.find(session.pcIs("count_stored")), std::string::npos) << "and runs again";
    EXPECT_TRUE(contains(session.log(), "killed the program: the core waits at its reset vector"));
    EXPECT_TRUE(contains(session.log(), "restarted the program"));
}

// A scripted run with a timeout and a debugger that kills the program over
// extended-remote and goes: the board runs on from its reset vector to the
// run's limit, as after a detach, instead of waiting there for ever.
TEST(GdbServer, AfterAKillAndADisconnectTheRunStillEndsAtItsLimit) {
    emu::RunLimits limits;
    limits.untilPs = 20 * kPsPerMs;
    // The client leaves in both possible ways, by a plain hang-up and by a detach first; only the
    // log line differs, and the run must reach its limit either way.
    for (const bool detach : {false, true}) {
        Session session("debuggee", true, limits);
        Client gdb(session.port());
        EXPECT_EQ(gdb.request("!"), "OK");
        EXPECT_EQ(gdb.request("vKill;1"), "OK");
        if (detach) {
            EXPECT_EQ(gdb.request("D"), "OK");
        }
        gdb.close();
        const Halt halt = session.finish();
        EXPECT_EQ(halt.reason, HaltReason::TimeLimit) << halt.describe();
        // The run may end somewhat past its limit, so the time is checked as a lower bound.
        EXPECT_GE(halt.timePs, 20 * kPsPerMs);
        EXPECT_FALSE(session.killed());
        EXPECT_TRUE(contains(session.log(), detach ? "detached: the core runs on" : "disconnected: the core runs on from its reset vector"));
    }
}

TEST(GdbServer, DetachLeavesTheCoreRunningWithoutTheClientsBreakpoints) {
    emu::RunLimits limits;
    limits.untilPs = 20 * kPsPerMs;
    Session session("debuggee", true, limits);
    Client gdb(session.port());
    EXPECT_EQ(gdb.request("Z0," + session.hex("count_store") + ",2"), "OK");
    // A write watchpoint on the four bytes of the counter. The loop writes there on each pass, so
    // either this or the breakpoint, if left behind, would end the run long before its limit.
    EXPECT_EQ(gdb.request("Z2," + session.hex("counter") + ",4"), "OK");
    EXPECT_EQ(gdb.resume("c").reply.substr(0, 12), "T05swbreak:;");
    EXPECT_EQ(gdb.request("D"), "OK");
    EXPECT_TRUE(gdb.closedByServer());

    const Halt halt = session.finish();
    EXPECT_EQ(halt.reason, HaltReason::TimeLimit) << "no breakpoint or watchpoint on the way: " << halt.describe();
    EXPECT_GE(halt.timePs, 20 * kPsPerMs);
    EXPECT_FALSE(session.killed());
}

TEST(GdbServer, TheRunsOwnLimitEndsTheSessionAsAnExit) {
    emu::RunLimits limits;
    limits.untilPs = 5 * kPsPerMs;
    Session session("debuggee", true, limits);
    Client gdb(session.port());
    const Client::Stop end = gdb.resume("c");
    // W00 tells GDB that the program has exited with status 0, so it ends the session instead of
    // waiting for another stop.
    EXPECT_EQ(end.reply, "W00");
    EXPECT_TRUE(contains(end.console, "the run ends: time limit"));
    EXPECT_EQ(session.finish().reason, HaltReason::TimeLimit);
    EXPECT_TRUE(gdb.closedByServer());
}

TEST(GdbServer, AClientAttachingWhileTheCoreRunsStopsItAndASecondIsRefused) {
    Session session("debuggee", false);
    // Makes sure the core has executed something before the client connects and stops it.
    session.waitRunning();
    Client gdb(session.port());
    EXPECT_EQ(gdb.request("?").substr(0, 3), "T05");
    EXPECT_NE(gdb.request("m" + session.hex("counter") + ",4"), "00000000") << "it ran before the client came";

    // Connecting succeeds even for a client that will be refused, because the kernel completes the
    // handshake on a listening socket. The refusal therefore shows as a close, not as an exception
    // from the constructor.
    Client second(session.port());
    EXPECT_TRUE(second.closedByServer());
    EXPECT_EQ(gdb.request("qC"), "QC1") << "the first goes on";
    EXPECT_TRUE(contains(session.log(), "refused client 127.0.0.1:"));
}

TEST(GdbServer, AClientMayAttachToACoreThatWaitsForNothing) {
    // The pc is moved in setup because this server does not wait for a client: once it starts, the
    // core runs.
    Session session("debuggee", false, {}, [](Session& s) { s.core().setReg(emu::Reg::Pc, s.at("idle")); });
    session.waitRunning();
    Client gdb(session.port());
    const std::string stop = gdb.request("?");
    EXPECT_EQ(stop.substr(0, 3), "T05") << stop;
    // WFI is a 16-bit instruction, so a core asleep in it reports the address two bytes further
    // on.
    EXPECT_NE(stop.find("0f:" + wordToHex(session.at("idle") + 2) + ";"), std::string::npos) << "after the WFI: " << stop;
}

TEST(GdbServer, BadInputIsAnsweredTheWayGdbExpects) {
    Session session("debuggee");
    Client gdb(session.port());
    // The cases share one connection and are compared byte for byte, acks and naks included, so
    // their order matters: the nak has the server repeat the answer of the case before it, and the
    // retransmission follows its own broken packet. A good checksum is the byte sum modulo 256:
    // for "m0,4" it is 6d+30+2c+34 = fd.
    const struct {
        const char* what;
        std::string sent;
        std::string answer;  // byte for byte
    } cases[] = {
        {"a bad checksum", "$m0,4#00", "-"},
        {"its retransmission", "$m0,4#fd", "+" + encodePacket("00600020")},
        {"an unknown packet", encodePacket("qNoSuchThing"), "+$#00"},
        {"malformed arguments", encodePacket("mzz,4"), "+$E02#a7"},
        {"memory outside every region", encodePacket("m60000000,4"), "+$E01#a6"},
        {"a packet cut short by the next", "$m0,4" + encodePacket("qC"), "-+$QC1#c5"},
        {"line noise", "hello" + encodePacket("qC"), "+$QC1#c5"},
        {"a stray Ctrl-C while stopped", "\x03" + encodePacket("qC"), "+$QC1#c5"},
        {"a nak", "-", "$QC1#c5"},
        {"a packet too long to take", encodePacket(std::string(9000, 'm')), "+$E02#a7"},
        {"a command cut short", encodePacket("Z0"), "+$E02#a7"},
    };
    for (const auto& c : cases) {
        gdb.sendRaw(c.sent);
        EXPECT_EQ(gdb.raw(c.answer.size()), c.answer) << c.what;
    }
    // One more exchange shows that no case left bytes behind: they would arrive ahead of this ack
    // and shift the eight characters compared.
    gdb.sendRaw(encodePacket("qC"));
    EXPECT_EQ(gdb.raw(8), "+$QC1#c5") << "nothing more came";

    // Without acknowledgements a broken packet is dropped in silence.
    gdb.noAck();
    // The answer must begin with '$' at once, which shows that neither a nak for the broken packet
    // nor an ack for the good one was sent.
    gdb.sendRaw("$m0,4#00" + encodePacket("qC"));
    EXPECT_EQ(gdb.raw(7), "$QC1#c5");
}

// A client that floods the stub while the core runs: what it queues is
// bounded, Ctrl-C behind the flood still stops the core, and the stub answers
// the packets it kept and then the next request.
TEST(GdbServer, PacketsSentWhileTheCoreRunsAreBoundedAndCtrlCStillStopsIt) {
    Session session("debuggee");
    Client gdb(session.port());
    gdb.noAck();
    const std::string word0 = gdb.request("m0,4");
    const std::string word4 = gdb.request("m4,4");
    // The second word serves as the end marker in the count below, so it has to differ from the
    // answer to the flooded request.
    ASSERT_NE(word0, word4);
    gdb.send("c");
    session.waitRunning();
    std::string flood;
    for (int i = 0; i < 100'000; ++i) flood += encodePacket("m0,4");
    // The first Ctrl-C that is taken stops the core. Those after it find it halted and must not
    // produce further stop replies, or the loop below would meet one among the answers.
    gdb.sendRaw(flood + std::string(1000, '\x03'));
    const Client::Stop stop = gdb.stop();
    EXPECT_EQ(stop.reply.substr(0, 3), "T02") << stop.reply;
    // Sent after the stop, so its answer comes behind those to the flooded packets that were kept,
    // and the loop can count them until it appears.
    gdb.send("m4,4");
    std::size_t answered = 0;
    for (std::string reply = gdb.packet(); reply != word4; reply = gdb.packet()) {
        ASSERT_EQ(reply, word0);
        ++answered;
    }
    EXPECT_GT(answered, 0U);
    EXPECT_LE(answered, 256U) << "kept while the core ran";
    EXPECT_EQ(gdb.request("?"), stop.reply) << "and the stub goes on as before";
    const auto log = session.log();
    EXPECT_TRUE(contains(log, " dropped, the first 256 kept")) << (log.empty() ? "" : log.back());
}

// While the core is halted nothing is dropped: a client that sends far ahead
// is held back until the stub has answered.
TEST(GdbServer, PacketsSentAheadWhileTheCoreIsHaltedAreAllAnswered) {
    Session session("debuggee");
    Client gdb(session.port());
    gdb.noAck();
    constexpr int kPackets = 5'000;
    std::string burst;
    for (int i = 0; i < kPackets; ++i) burst += encodePacket("m0,4");
    // Sending needs its own thread: the server holds back a client that is too far ahead, so
    // sendRaw() may block until answers are read. Reading at the same time is sound only in no-ack
    // mode, where packet() writes nothing to the socket.
    auto sending = std::async(std::launch::async, [&] { gdb.sendRaw(burst); });
    const std::string word0 = "00600020";
    for (int i = 0; i < kPackets; ++i) ASSERT_EQ(gdb.packet(), word0) << "answer " << i;
    // Passes on an exception from the sending thread and makes sure it is done before the main
    // thread sends again.
    sending.get();
    EXPECT_EQ(gdb.request("qC"), "QC1");
}

TEST(GdbServer, ALostClientEndsItsSessionAndTheCoreRunsOnWithoutIt) {
    emu::RunLimits limits;
    limits.untilPs = 20 * kPsPerMs;
    Session session("debuggee", true, limits);
    {
        Client gone(session.port());
        // Leaves half a packet in the server's decoder. Leaving the scope closes the connection,
        // and the next client's first request must not be read as its continuation.
        gone.sendRaw("$m0,");  // and no more
    }
    Client gdb(session.port());
    const std::string held = gdb.request("?");
    EXPECT_NE(held.find(session.pcIs("reset_handler")), std::string::npos) << "never continued: still held " << held;

    // Lost while running: the core runs on without the client's breakpoint,
    // or the run would have ended at it.
    EXPECT_EQ(gdb.request("Z0," + session.hex("count_store") + ",2"), "OK");
    EXPECT_EQ(gdb.resume("c").reply.substr(0, 12), "T05swbreak:;");
    // The client goes without waiting for a stop. The loop comes back to count_store at once, so
    // only a run without the breakpoint can reach the time limit.
    gdb.send("c");
    gdb.close();
    const Halt halt = session.finish();
    EXPECT_EQ(halt.reason, HaltReason::TimeLimit) << halt.describe();
    EXPECT_TRUE(contains(session.log(), "disconnected"));
}

TEST(GdbServer, APortInUseIsAClearError) {
    const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays zero from the initialisation, so the kernel picks a free one and the test
    // cannot clash with another program; getsockname() then tells which it was.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(busy, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);
    const unsigned port = ntohs(address.sin_port);

    model::Device device;
    emu::EmuCore core(device);
    GdbServer::Options options;
    options.port = static_cast<std::uint16_t>(port);
    try {
        // The listening happens in the constructor, so the error has to come from here. Reaching
        // the next line means that no exception was thrown.
        GdbServer server(core, options);
        ADD_FAILURE() << "listening on a port in use";
    } catch (const GdbError& e) {
        // The text is compared in full, with the address, the port and the system's own reason,
        // since this is what a user gets to see.
        EXPECT_EQ(std::string(e.what()), "gdb: cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use");
    }
    ::close(busy);
}

}  // namespace
}  // namespace tdr71x::gdb
