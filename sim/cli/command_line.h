// The command line of tdr71x-sim.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "run/session.h"

namespace tdr71x::cli {

// What to do instead of a run: print `text` (help, version, an error) and exit with `code`.
struct Exit {
    int code;
    std::string text;
    bool error;
};

// `stdinIsTerminal` picks the default mode: interactive on a terminal unless
// anything scripted is asked for.
std::variant<run::SessionOptions, Exit> parseCommandLine(const std::vector<std::string>& args, bool stdinIsTerminal);

}  // namespace tdr71x::cli
