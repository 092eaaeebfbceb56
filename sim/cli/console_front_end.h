// The command line's consoles: standard output for scripted runs, the user's
// terminal in raw mode, or a pseudo-terminal for a terminal program of the
// user's choice; each shows the board beside the console.
#pragma once

#include <memory>
#include <string_view>

#include "emu/emu_core.h"
#include "model/board.h"
#include "run/front_end.h"

namespace tdr71x::cli {

// The keys the interactive console and the pseudo-terminal keep for themselves.
inline constexpr unsigned char kQuitKey = 0x1D;   // Ctrl-]
inline constexpr unsigned char kResetKey = 0x12;  // Ctrl-R
inline constexpr unsigned char kKeysKey = 0x0B;   // Ctrl-K
inline constexpr unsigned char kEnergyKey = 0x05; // Ctrl-E
inline constexpr std::string_view kKeysHelp =
    "keys: Ctrl-] quit, Ctrl-R reset the board, Ctrl-E the energy table, Ctrl-K this list";

// A run::ConsoleFactory. Throws std::runtime_error with a one-line message if
// the front end cannot be set up (no terminal to put in raw mode, no pseudo-terminal).
std::unique_ptr<run::ConsoleFrontEnd> makeConsoleFrontEnd(run::ConsoleKind kind, const run::FrontEndOptions& options,
                                                          model::Board& board, emu::EmuCore& core);

}  // namespace tdr71x::cli
