// Where a session's console goes and where the board is shown: standard
// output for scripted runs, the user's terminal in raw mode, or a
// pseudo-terminal for a terminal program of the user's choice.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "emu/emu_core.h"
#include "model/board.h"
#include "session.h"

namespace tdr71x::cli {

class ConsoleFrontEnd {
public:
    virtual ~ConsoleFrontEnd() = default;

    // The user asked to quit (interactive).
    virtual bool quitRequested() const { return false; }
    // Blocks until there may be something to do: a keystroke, or a quit (interactive, with the device idle).
    virtual void waitForInput() {}
    // A message for the user, on its own line.
    virtual void note(const std::string& line) = 0;
};

// What a front end is asked to do, and whom it tells what the user did.
struct FrontEndOptions {
    bool quiet = false;       // Stdio: no console echo and no board lines
    bool serialWait = false;  // Pty: hold the core until a client opens the terminal
    // On the emulator's thread, at the virtual time the user typed bytes or reset the board.
    std::function<void(const std::string& bytes)> typed;
    std::function<void()> resetPressed;
    // On the emulator's thread: the energy table of the run so far, shown on the energy key.
    std::function<std::string()> energyTable;
};

// The keys the interactive console and the pseudo-terminal keep for themselves.
inline constexpr unsigned char kQuitKey = 0x1D;   // Ctrl-]
inline constexpr unsigned char kResetKey = 0x12;  // Ctrl-R
inline constexpr unsigned char kKeysKey = 0x0B;   // Ctrl-K
inline constexpr unsigned char kEnergyKey = 0x05; // Ctrl-E
inline constexpr std::string_view kKeysHelp =
    "keys: Ctrl-] quit, Ctrl-R reset the board, Ctrl-E the energy table, Ctrl-K this list";

// Throws std::runtime_error with a one-line message if the front end cannot be set up
// (no terminal to put in raw mode, no pseudo-terminal).
std::unique_ptr<ConsoleFrontEnd> makeConsoleFrontEnd(ConsoleKind kind, const FrontEndOptions& options,
                                                     model::Board& board, emu::EmuCore& core);

// ", the alarm in 2.820 s": when the RTC alarm will come, from its counter, its
// prescaler and its alarm register; empty while none is due.
std::string alarmIn(model::Device& device);

// "1.234 s" of virtual time.
std::string seconds(std::uint64_t ps);

}  // namespace tdr71x::cli
