// What a session's console is shown on, as the session sees it: the command
// line's consoles (standard output, the user's terminal, a pseudo-terminal)
// and the quiet console of a session driven by a program are all one of these.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "emu/emu_core.h"
#include "model/board.h"

namespace tdr71x::run {

enum class ConsoleKind : std::uint8_t {
    Stdio,        // scripted: what the device sends goes to standard output
    Interactive,  // the user's terminal in raw mode, keystrokes to the device
    Pty,          // a pseudo-terminal for picocom, minicom, screen
    Tcp,          // a TCP port on 127.0.0.1: raw bytes, or RFC 2217 for the line settings
};

// The most bytes typed that may wait for the terminal's line (115200 baud
// sends some 11 KiB a second of virtual time): those on their way to the
// emulator's thread, and those the terminal has not sent yet, each. What is
// typed beyond is dropped, and said so: a client that floods the console, or
// typing while the board is paused, never grows the board without end.
inline constexpr std::size_t kMaxTypeAhead = 64 * 1024;

// What a front end is asked to do, and whom it tells what the user did.
struct FrontEndOptions {
    bool quiet = false;       // Stdio: no console echo and no board lines
    bool echoOnStderr = false;  // Stdio: the console's echo on standard error (standard output carries a report)
    bool serialWait = false;  // Pty, Tcp: hold the core until a client opens the terminal or connects
    std::uint16_t serialPort = 0;  // Tcp: the port (0: any free one)
    // On the emulator's thread, at the virtual time the user typed bytes or reset the board.
    std::function<void(const std::string& bytes)> typed;
    std::function<void()> resetPressed;
    // On the emulator's thread: the energy table of the run so far, shown on the energy key.
    std::function<std::string()> energyTable;
    // Bytes typed and on their way to the emulator's thread (typeOnBoard's count; none: unbounded).
    std::shared_ptr<std::atomic<std::size_t>> typeAhead;
    // From any thread: so many bytes typed were dropped, beyond kMaxTypeAhead.
    std::function<void(std::size_t bytes)> typingDropped;
};

class ConsoleFrontEnd {
public:
    virtual ~ConsoleFrontEnd() = default;

    // The user asked to quit (interactive).
    virtual bool quitRequested() const { return false; }
    // A message for the user, on its own line.
    virtual void note(const std::string& line) = 0;
    // A line about the board, where the front end shows the board's own
    // (glass, power modes, resets), with the virtual time; a quiet console shows none.
    virtual void boardLine(const std::string& line) { (void)line; }
    // Shows at once what it holds back (the board's lines waiting for the
    // console's line end): the run has ended, or something else is to be said.
    virtual void flush() {}

    // Blocks, with the device idle, until there may be something to do: input
    // from this front end or another one beside it, or a quit.
    void waitForInput();
    // Input came (or a quit): wakes waitForInput; from any thread.
    void inputArrived();

private:
    std::mutex inputMutex_;
    std::condition_variable inputCv_;
    int inputs_ = 0;
};

// Makes the console a session's options ask for, on the session's board and core;
// throws std::runtime_error with a one-line message if it cannot be set up.
using ConsoleFactory = std::function<std::unique_ptr<ConsoleFrontEnd>(
    ConsoleKind kind, const FrontEndOptions& options, model::Board& board, emu::EmuCore& core)>;

// A console that shows nothing of the device and puts notes on standard error:
// a session's own when no factory is given (Stdio only).
std::unique_ptr<ConsoleFrontEnd> makeQuietConsole(ConsoleKind kind, const FrontEndOptions& options,
                                                  model::Board& board, emu::EmuCore& core);

// Types `bytes` at the device's terminal and presses the board's reset
// button, on the emulator's thread, telling `options` (for a recording); from
// any thread. Typing beyond kMaxTypeAhead is dropped (options.typingDropped).
void typeOnBoard(emu::EmuCore& core, model::Board& board, const FrontEndOptions& options, std::string bytes);
void resetBoard(emu::EmuCore& core, model::Board& board, const FrontEndOptions& options);

}  // namespace tdr71x::run
