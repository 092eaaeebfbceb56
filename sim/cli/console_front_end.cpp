#include "cli/console_front_end.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "cli/board_view.h"
#include "cli/signal_watch.h"
#include "cli/telnet_com_port.h"
#include "run/alarm.h"
#include "text/numbers.h"

namespace tdr71x::cli {

using run::alarmIn;
using run::ConsoleFrontEnd;
using run::ConsoleKind;
using run::FrontEndOptions;
using run::resetBoard;
using run::typeOnBoard;
using text::seconds;

namespace {

// Hands keystrokes to the device, keeping the front end's own keys; false once the user quits.
class Keys {
public:
    Keys(model::Board& board, emu::EmuCore& core, const FrontEndOptions& options,
         std::function<void(const std::string&)> show, std::function<void()> quit)
        : board_(board), core_(core), options_(options), show_(std::move(show)), quit_(std::move(quit)) {}

    bool take(const unsigned char* buf, std::size_t n) {
        std::string bytes;
        for (std::size_t i = 0; i < n; ++i) {
            switch (buf[i]) {
                case kQuitKey:
                    send(bytes);
                    quit_();
                    return false;
                case kResetKey:
                    send(bytes);
                    bytes.clear();
                    resetBoard(core_, board_, options_);
                    break;
                case kKeysKey: show_(std::string(kKeysHelp) + "\n"); break;
                case kEnergyKey:
                    if (options_.energyTable) core_.post([this] { show_(options_.energyTable()); });
                    break;
                default: bytes += static_cast<char>(buf[i]);
            }
        }
        send(bytes);
        return true;
    }

private:
    void send(const std::string& bytes) { typeOnBoard(core_, board_, options_, bytes); }

    model::Board& board_;
    emu::EmuCore& core_;
    const FrontEndOptions options_;
    std::function<void(const std::string&)> show_;
    std::function<void()> quit_;
};

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Reads `fd` until `wakeFd` becomes readable or `fd` ends, handing each chunk
// to `onBytes`; a chunk for which it returns false ends the reading too.
void readUntilWoken(int fd, int wakeFd, const std::function<bool(const unsigned char*, std::size_t)>& onBytes,
                    const std::function<void()>& onEnd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        unsigned char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            onEnd();
            return;
        }
        if (!onBytes(buf, static_cast<std::size_t>(n))) return;
    }
}

// ---- Scripted: the console to standard output, the board to standard error.
class StdioConsole final : public ConsoleFrontEnd {
public:
    StdioConsole(const FrontEndOptions& options, model::Board& board) {
        if (options.quiet) return;
        std::FILE* const echo = options.echoOnStderr ? stderr : stdout;
        board.terminal().byteReceived.connect([echo](const model::TerminalByte& b) {
            const char c = static_cast<char>(b.value);
            std::fwrite(&c, 1, 1, echo);
            if (c == '\n') std::fflush(echo);
        });
        view_.emplace(
            board,
            [echo](const std::string& text) {
                std::fflush(echo);
                std::string out;
                std::size_t start = 0;
                while (start < text.size()) {
                    const std::size_t end = text.find('\n', start);
                    out += "[board] " + text.substr(start, end - start) + "\n";
                    start = end == std::string::npos ? text.size() : end + 1;
                }
                std::fputs(out.c_str(), stderr);
            },
            true);
    }
    void note(const std::string& line) override {
        flush();
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    void flush() override {
        if (view_) view_->flush();
    }
    void boardLine(const std::string& line) override {
        if (view_) view_->line(line);
    }

private:
    std::optional<BoardView> view_;
};

// ---- Interactive: the user's terminal in raw mode.
termios g_saved{};
termios g_raw{};
std::atomic<bool> g_rawActive{false};
void restoreTerminal() {
    if (g_rawActive.exchange(false)) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

extern "C" void onFatalSignal(int signal) {
    restoreTerminal();  // tcsetattr is async-signal-safe
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Raw again after a stop, once the job has the terminal: the shell puts its
// own settings back while the job is stopped. A job continued in the
// background leaves the terminal alone (it would be stopped for touching it)
// and takes it when it is brought to the foreground, which continues it again.
void resumeRawMode() {
    if (g_rawActive.load() && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp()) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_raw);
}

extern "C" void onContinue(int) {
    const int saved = errno;
    resumeRawMode();
    errno = saved;
}

// Ctrl-Z from the shell's side (kill -TSTP): the user's settings while the
// job is stopped, then stop as the default action would.
extern "C" void onTerminalStop(int signal) {
    const int saved = errno;
    if (g_rawActive.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    struct sigaction ours{};
    ::sigaction(signal, &dfl, &ours);
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, signal);
    ::raise(signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // the stop happens here
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::sigaction(signal, &ours, nullptr);
    // Also when nothing stopped it (a job without a shell to continue it).
    resumeRawMode();
    errno = saved;
}

void onSignal(int signal, void (*handler)(int)) {
    struct sigaction action{};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

class InteractiveConsole final : public ConsoleFrontEnd {
public:
    InteractiveConsole(model::Board& board, emu::EmuCore& core, const FrontEndOptions& options)
        : core_(core), keys_(board, core, options, [this](const std::string& text) { show(text); }, [this] { quit(); }) {
        if (!::isatty(STDIN_FILENO)) throw std::runtime_error("interactive mode needs a terminal on standard input");
        if (::tcgetattr(STDIN_FILENO, &g_saved) != 0)
            throw std::runtime_error(std::string("cannot read the terminal's settings: ") + std::strerror(errno));
        termios raw = g_saved;
        ::cfmakeraw(&raw);
        raw.c_oflag |= OPOST | ONLCR;  // our own lines end in \n; the device's already carry \r\n
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
            throw std::runtime_error(std::string("cannot put the terminal in raw mode: ") + std::strerror(errno));
        g_raw = raw;
        g_rawActive = true;
        std::atexit(restoreTerminal);
        // SIGINT, SIGTERM and SIGHUP end the run with its files (SignalWatch), and the destructor
        // restores the terminal; SIGQUIT asks for the default's end at once.
        ::signal(SIGQUIT, onFatalSignal);
        onSignal(SIGTSTP, onTerminalStop);
        onSignal(SIGCONT, onContinue);
        if (::pipe(wake_) != 0) throw std::runtime_error("cannot create a pipe");

        board.terminal().byteReceived.connect([this](const model::TerminalByte& b) {
            const char c = static_cast<char>(b.value);
            std::lock_guard lock(outMutex_);
            writeAll(STDOUT_FILENO, &c, 1);
            // A carriage return alone leaves the line's text standing: only a line feed clears it.
            column_ = c == '\n' ? 0 : column_ + 1;
        });
        view_.emplace(board, [this](const std::string& text) { show(text); }, true);
        show(std::string(kKeysHelp) + "\n");
        reader_ = std::thread([this] { readKeys(); });
    }

    ~InteractiveConsole() override {
        view_.reset();  // its last lines go out while the output is still there
        const char x = 'x';
        writeAll(wake_[1], &x, 1);
        if (reader_.joinable()) reader_.join();
        ::close(wake_[0]);
        ::close(wake_[1]);
        restoreTerminal();
    }

    bool quitRequested() const override { return quit_; }

    void note(const std::string& line) override {
        flush();
        show(line + "\n");
    }
    void flush() override { view_->flush(); }
    void boardLine(const std::string& line) override { view_->line(line); }

private:
    // A line of the board view, in dim cyan, starting on a fresh line.
    void show(const std::string& text) {
        std::lock_guard lock(outMutex_);
        std::string out = column_ != 0 ? "\n" : "";
        out += "\x1b[2;36m" + text + "\x1b[0m";
        writeAll(STDOUT_FILENO, out.data(), out.size());
        column_ = 0;
    }

    void readKeys() {
        readUntilWoken(
            STDIN_FILENO, wake_[0],
            [this](const unsigned char* buf, std::size_t n) {
                if (!keys_.take(buf, n)) return false;
                inputArrived();
                return true;
            },
            [this] { hungUp(); });
    }

    // No byte can end a raw terminal's input: its end is the terminal gone,
    // which is the hang-up the kernel signals too. The run ends as SIGHUP
    // ends it, whichever of the two comes first.
    void hungUp() {
        if (SignalWatch::readableOnSignal() >= 0) ::kill(::getpid(), SIGHUP);
        else quit();
    }

    void quit() {
        quit_ = true;
        core_.requestStop();
        inputArrived();
    }

    emu::EmuCore& core_;
    Keys keys_;
    std::optional<BoardView> view_;
    std::thread reader_;
    int wake_[2] = {-1, -1};
    std::mutex outMutex_;
    int column_ = 0;
    std::atomic<bool> quit_{false};
};

// ---- The console served to another program (a terminal program on a
// pseudo-terminal, a client on a TCP port): the board's lines and the notes
// on standard output, the console's keys typed there.
class ServedConsole : public ConsoleFrontEnd {
public:
    bool quitRequested() const override { return quit_; }
    void note(const std::string& line) override {
        flush();
        show(line + "\n");
    }
    void flush() override {
        if (view_) view_->flush();
    }
    void boardLine(const std::string& line) override {
        if (view_) view_->line(line);
    }

protected:
    ServedConsole(model::Board& board, emu::EmuCore& core, const FrontEndOptions& options)
        : core_(core), keys_(board, core, options, [this](const std::string& text) { show(text); }, [this] { quit(); }) {
        if (::pipe(wake_) != 0) throw std::runtime_error("cannot create a pipe");
    }
    ~ServedConsole() override { stopServing(); }

    // The board view, and `serve` on a thread of its own until wake_ is written.
    void startServing(model::Board& board, std::function<void()> serve) {
        view_.emplace(board, [this](const std::string& text) { show(text); }, false);
        reader_ = std::thread(std::move(serve));
    }
    // First in a subclass's destructor, while what `serve` uses is still there.
    void stopServing() {
        view_.reset();  // its last lines go out while the output is still there
        const char x = 'x';
        if (wake_[1] >= 0) writeAll(wake_[1], &x, 1);
        if (reader_.joinable()) reader_.join();
        if (wake_[0] < 0) return;
        for (int* fd : {&wake_[0], &wake_[1]}) {
            ::close(*fd);
            *fd = -1;
        }
    }

    void show(const std::string& text) {
        std::lock_guard lock(outMutex_);
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }

    void quit() {
        quit_ = true;
        core_.requestStop();
        inputArrived();
        const char x = 'x';
        writeAll(wake_[1], &x, 1);  // the readers end
    }

    emu::EmuCore& core_;
    Keys keys_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> quit_{false};

private:
    std::optional<BoardView> view_;
    std::mutex outMutex_;
    std::thread reader_;
};

// ---- A pseudo-terminal: the console for picocom, minicom or screen; the board on standard output.
class PtyConsole final : public ServedConsole {
public:
    PtyConsole(model::Board& board, emu::EmuCore& core, const FrontEndOptions& options)
        : ServedConsole(board, core, options) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
        const char* name = ::ptsname(master_);
        if (!name) throw std::runtime_error("cannot name the pseudo-terminal");
        path_ = name;
        // Held open so the line stays up between clients; raw, as a serial line is.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        if (slave_ < 0) throw std::runtime_error("cannot open " + path_ + ": " + std::strerror(errno));
        termios raw{};
        ::tcgetattr(slave_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

        std::printf("tdr71x-sim: console on %s\n", path_.c_str());
        if (options.serialWait) waitForClient();
        std::printf("%s (typed on the terminal)\n", std::string(kKeysHelp).c_str());
        std::fflush(stdout);
        board.terminal().byteReceived.connect([this](const model::TerminalByte& b) {
            const char c = static_cast<char>(b.value);
            // Nobody reading: the byte is lost, as on a serial line with no terminal.
            if (::write(master_, &c, 1) < 0) {
            }
        });
        startServing(board, [this] { readLine(); });
    }

    ~PtyConsole() override {
        stopServing();
        for (const int fd : {slave_, master_}) ::close(fd);
    }

private:
    // Until a client opens the terminal: while no one but us holds it open,
    // the master side reports a hang-up.
    void waitForClient() {
        std::printf("tdr71x-sim: the core waits until a terminal opens %s\n", path_.c_str());
        std::fflush(stdout);
        ::close(slave_);
        slave_ = -1;
        for (;;) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {SignalWatch::readableOnSignal(), POLLIN, 0}};
            if (::poll(fds, 2, 50) < 0 && errno != EINTR) break;
            if (fds[1].revents) throw std::runtime_error("interrupted while waiting for a terminal on " + path_);
            if (!(fds[0].revents & POLLHUP)) break;
        }
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        if (slave_ < 0) throw std::runtime_error("cannot open " + path_ + ": " + std::strerror(errno));
    }

    void readLine() {
        readUntilWoken(
            master_, wake_[0],
            [this](const unsigned char* buf, std::size_t n) {
                if (!keys_.take(buf, n)) return false;
                inputArrived();
                return true;
            },
            [] {});
    }

    std::string path_;
    int master_ = -1;
    int slave_ = -1;
};

// ---- A TCP port on 127.0.0.1: the console for pyserial's socket:// and
// rfc2217:// (the line settings over Telnet's com port option), nc or telnet;
// one client at a time, the board on standard output.
class TcpConsole final : public ServedConsole {
public:
    TcpConsole(model::Board& board, emu::EmuCore& core, const FrontEndOptions& options)
        : ServedConsole(board, core, options), board_(board), settings_(board.terminal().settings()) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_ < 0) throw std::runtime_error(std::string("cannot create a socket: ") + std::strerror(errno));
        const int on = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(options.serialPort);
        const std::string where = "127.0.0.1:" + std::to_string(options.serialPort);
        if (::bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_, 1) != 0)
            throw std::runtime_error("the console cannot listen on " + where + ": " + std::strerror(errno));
        socklen_t length = sizeof address;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
        const std::string at = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

        std::printf("tdr71x-sim: console on %s (socket://%s for raw bytes, rfc2217://%s with line settings)\n",
                    at.c_str(), at.c_str(), at.c_str());
        std::fflush(stdout);
        if (options.serialWait) {
            std::printf("tdr71x-sim: the core waits until a client connects to %s\n", at.c_str());
            std::fflush(stdout);
            pollfd fds[2] = {{listen_, POLLIN, 0}, {SignalWatch::readableOnSignal(), POLLIN, 0}};
            while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
            }
            if (fds[1].revents) throw std::runtime_error("interrupted while waiting for a client on " + at);
            accept();
        }
        std::printf("%s (typed by the client)\n", std::string(kKeysHelp).c_str());
        std::fflush(stdout);
        board.terminal().byteReceived.connect([this](const model::TerminalByte& b) { deviceSent(b); });
        startServing(board, [this] { serve(); });
    }

    ~TcpConsole() override {
        stopServing();
        for (const int fd : {listen_, client_}) ::close(fd);
    }

private:
    // A new client, with a connection of its own: raw until it speaks Telnet.
    void accept() {
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(clientMutex_);
        if (client_ >= 0) {
            const std::string busy = "tdr71x-sim: the console has a client already\r\n";
            [[maybe_unused]] const ssize_t n = ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
            ::close(fd);
            return;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        client_ = fd;
        connection_.emplace(settings_, TelnetComPort::Terminal{
            [this](const model::TerminalSettings& s) {
                settings_ = s;
                core_.post([&terminal = board_.terminal(), s] { terminal.setSettings(s); });
            },
            [this] { core_.post([&terminal = board_.terminal()] { terminal.type(0, model::FrameFault::Break); }); }});
    }

    // With clientMutex_ held. A client that takes too little loses bytes, as a serial line without flow control does.
    void sendToClient(const std::string& bytes) {
        if (client_ < 0 || bytes.empty()) return;
        [[maybe_unused]] const ssize_t n = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    void dropClient() {
        std::lock_guard lock(clientMutex_);
        ::close(client_);
        client_ = -1;
        connection_.reset();
    }

    // On the emulator's thread.
    void deviceSent(const model::TerminalByte& b) {
        std::lock_guard lock(clientMutex_);
        if (!connection_) return;  // nobody connected: the byte is lost, as on a line with no terminal
        sendToClient(connection_->toClient(std::string(1, static_cast<char>(b.value))) + connection_->lineState(b));
    }

    void serve() {
        for (;;) {
            int client = -1;
            {
                std::lock_guard lock(clientMutex_);
                client = client_;
            }
            pollfd fds[4] = {{wake_[0], POLLIN, 0}, {SignalWatch::readableOnSignal(), POLLIN, 0}, {listen_, POLLIN, 0},
                             {client, POLLIN, 0}};
            if (::poll(fds, client >= 0 ? 4 : 3, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents) return;
            if (fds[1].revents) return;  // a signal ends the run (SignalWatch): nothing more to serve
            if (fds[2].revents & POLLIN) accept();
            if (client < 0 || !fds[3].revents) continue;
            unsigned char buf[256];
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                dropClient();  // the board runs on; another client may come
                continue;
            }
            std::string data;
            {
                std::lock_guard lock(clientMutex_);
                TelnetComPort::FromClient in = connection_->fromClient(std::string_view(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n)));
                sendToClient(in.reply);
                data = std::move(in.data);
            }
            if (data.empty()) continue;
            if (!keys_.take(reinterpret_cast<const unsigned char*>(data.data()), data.size())) return;
            inputArrived();
        }
    }

    model::Board& board_;
    model::TerminalSettings settings_;  // the terminal's, as the clients set them; they outlast a connection
    int listen_ = -1;
    std::mutex clientMutex_;
    int client_ = -1;
    std::optional<TelnetComPort> connection_;
};

}  // namespace

std::unique_ptr<ConsoleFrontEnd> makeConsoleFrontEnd(ConsoleKind kind, const FrontEndOptions& options,
                                                     model::Board& board, emu::EmuCore& core) {
    switch (kind) {
        case ConsoleKind::Stdio: return std::make_unique<StdioConsole>(options, board);
        case ConsoleKind::Interactive: return std::make_unique<InteractiveConsole>(board, core, options);
        case ConsoleKind::Pty: return std::make_unique<PtyConsole>(board, core, options);
        case ConsoleKind::Tcp: return std::make_unique<TcpConsole>(board, core, options);
    }
    return nullptr;
}

}  // namespace tdr71x::cli
