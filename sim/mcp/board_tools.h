// The virtual board as tools for an AI coding agent (the MCP server's): load
// an image, run for a virtual time or until the console shows a text, type
// at the terminal, read the console, the glass, the power mode, the energy,
// the core's registers, a peripheral block's registers and memory, reset.
//
// A thin front end over the run library: each loaded image is a
// run::Session of its own, driven by Session::runWithin between the agent's
// calls; virtual time stands still while the agent thinks. A tool's refusal
// (no image yet, a bad argument, a file that is not an image) is a result
// marked as an error, with one line saying why.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/session.h"

namespace tdr71x::mcp {

struct ToolSpec {
    std::string name;
    std::string description;
    nlohmann::json inputSchema;  // a JSON Schema of the arguments
};

struct ToolResult {
    std::string text;          // what the agent reads
    nlohmann::json data;       // the same as values (the result's structured content)
    bool refused = false;      // the tool did not do it: `text` says why
};

class BoardTools {
public:
    // `base`: the options every board is made with (the engine, the power
    // profile, the battery); with an image, it is loaded at once.
    explicit BoardTools(run::SessionOptions base);
    ~BoardTools();
    BoardTools(const BoardTools&) = delete;
    BoardTools& operator=(const BoardTools&) = delete;

    static const std::vector<ToolSpec>& tools();
    // Refused when no tool has that name, or its arguments do not fit it.
    ToolResult call(std::string_view name, const nlohmann::json& arguments);

    // The longest a single run may go, in virtual time.
    static constexpr std::uint64_t kMaxRunMs = 1'000'000'000ULL;

private:
    ToolResult loadImage(const nlohmann::json& arguments);
    ToolResult runBoard(const nlohmann::json& arguments);
    ToolResult type(const nlohmann::json& arguments);
    ToolResult readConsole(const nlohmann::json& arguments);
    ToolResult readGlass() const;
    ToolResult readPowerMode();
    ToolResult readEnergy() const;
    ToolResult readRegisters(const nlohmann::json& arguments) const;
    ToolResult readMemory(const nlohmann::json& arguments) const;
    ToolResult reset();
    nlohmann::json boardState() const;

    run::SessionOptions base_;
    std::unique_ptr<run::Session> session_;
    std::size_t readUpTo_ = 0;   // of the console: what read_console has given
    std::size_t matchedTo_ = 0;  // of the console: where run's until_text looks from
};

}  // namespace tdr71x::mcp
