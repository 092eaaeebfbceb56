// The Model Context Protocol server of the virtual board (tdr71x-sim --mcp):
// JSON-RPC 2.0 messages, one a line, on standard input and output, for an AI
// coding agent on the same machine; nothing leaves it.
//
// It answers initialize (the protocol versions below; an unknown one is
// answered with the newest), ping, tools/list and tools/call (the board's
// tools, board_tools.h); notifications need no answer. A tool that refuses
// is a result marked isError, as the protocol wants; an unknown method, an
// unknown tool or a malformed message is a JSON-RPC error. Standard output
// carries the protocol only: the board's notes go to standard error.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/board_tools.h"

namespace tdr71x::mcp {

inline constexpr std::array<std::string_view, 3> kProtocolVersions = {"2025-06-18", "2025-03-26", "2024-11-05"};
// The longest message taken; a longer line is answered with a parse error.
inline constexpr std::size_t kMaxMessageBytes = 1 << 20;

class McpServer {
public:
    McpServer(BoardTools& tools, std::string version);

    // One message (a line of JSON); the answer, if it has one (a notification has none).
    std::optional<std::string> handle(std::string_view line);
    // Answers `in` until it ends, each answer a line on `out`.
    void serve(std::istream& in, std::ostream& out);

private:
    nlohmann::json request(const std::string& method, const nlohmann::json& params);

    BoardTools& tools_;
    std::string version_;
};

}  // namespace tdr71x::mcp
