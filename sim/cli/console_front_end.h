// Where a session's console goes and where the board is shown: standard
// output for scripted runs, the user's terminal in raw mode, or a
// pseudo-terminal for a terminal program of the user's choice.
#pragma once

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

// Throws std::runtime_error with a one-line message if the front end cannot be set up
// (no terminal to put in raw mode, no pseudo-terminal).
std::unique_ptr<ConsoleFrontEnd> makeConsoleFrontEnd(ConsoleKind kind, bool quiet, model::Board& board,
                                                     emu::EmuCore& core);

// "1.234 s" of virtual time.
std::string seconds(std::uint64_t ps);

}  // namespace tdr71x::cli
