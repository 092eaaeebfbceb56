// Where a session's console goes and where the board is shown: standard
// output for scripted runs, the user's terminal in raw mode, or a
// pseudo-terminal for a terminal program of the user's choice.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
    // A message for the user, on its own line.
    virtual void note(const std::string& line) = 0;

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

// Types `bytes` at the device's terminal and presses the board's reset
// button, on the emulator's thread, telling `options` (for a recording); from any thread.
void typeOnBoard(emu::EmuCore& core, model::Board& board, const FrontEndOptions& options, std::string bytes);
void resetBoard(emu::EmuCore& core, model::Board& board, const FrontEndOptions& options);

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

// When the RTC alarm will come (Rtc::alarmDuePs), in picoseconds from now;
// none while none is due.
std::optional<std::uint64_t> psUntilAlarm(model::Device& device);
// ", the alarm in 2.820 s"; empty while none is due.
std::string alarmIn(model::Device& device);

// "1.234 s" of virtual time.
std::string seconds(std::uint64_t ps);

}  // namespace tdr71x::cli
