// The messages a tab sends the browser board, and their checking. Each is a
// JSON object in one text frame:
//
//   {"type": "input", "data": "7"}      bytes to type at the terminal (UTF-8)
//   {"type": "reset"}                   the board's reset button
//   {"type": "pause"}, {"type": "continue"}
//   {"type": "speed", "speed": 2}       virtual seconds per wall second; 1 is real time
//   {"type": "speed", "speed": "fast"}  as fast as possible
//   {"type": "functions", "from": 1.005, "to": 2.003}
//                                       which functions drew the charge between
//                                       these virtual times (seconds), answered
//                                       to that tab alone
//   {"type": "back", "t": 10.002405020} the board back to that virtual time (a
//                                       board event's), and on from there
//   {"type": "writes", "block": "RTC", "register": "TAR"}
//                                       the register's last writes, answered
//                                       to that tab alone
//
// Anything else is refused with a reason and changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tdr71x::web {

// The longest message a tab may send; a longer one ends its connection.
inline constexpr std::size_t kMaxMessageBytes = 4096;
// The most bytes one input message may type.
inline constexpr std::size_t kMaxInputBytes = 1024;

struct InputCommand {
    std::string bytes;
};
struct ResetCommand {};
struct PauseCommand {
    bool paused;
};
struct SpeedCommand {
    std::optional<double> speed;  // none: as fast as possible
};
struct FunctionsCommand {
    std::uint64_t fromPs, toPs;
};
struct BackCommand {
    std::uint64_t timePs;
};
struct WritesCommand {
    std::string block;
    std::string name;  // the register's, as the model names it: "TAR", "PCR[3]"
};
using Command =
    std::variant<InputCommand, ResetCommand, PauseCommand, SpeedCommand, FunctionsCommand, BackCommand, WritesCommand>;

struct Refusal {
    std::string reason;  // one line: what was wrong
};

std::variant<Command, Refusal> parseCommand(std::string_view text);

}  // namespace tdr71x::web
