/*
 * Reads JSON-RPC messages from a stream, one a line, and writes a line back for each one that
 * needs an answer. serve cuts the input into lines, handle checks a message's envelope and wraps
 * the outcome, and request carries out the method, passing tool calls on to the board's tools. A
 * fault that request finds travels up as an RpcError and becomes an error reply in handle, while a
 * tool's refusal is an ordinary result. The next line is read only once the last one has been
 * dealt with.
 */
#include "mcp/mcp_server.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <stdexcept>

namespace tdr71x::mcp {

namespace {

using nlohmann::json;

// JSON-RPC's error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

// Carries an error code out of request to handle, which adds the id, so request itself never needs
// to know whom it answers.
class RpcError : public std::runtime_error {
public:
    RpcError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// An indent of -1 puts the whole message on one line, and line feeds inside strings are escaped,
// so an answer cannot break the line framing. With the replace handler, bytes that are not UTF-8
// become U+FFFD; the default handler would throw on them.
std::string line(const json& message) { return message.dump(-1, ' ', false, json::error_handler_t::replace); }

// `id` is null when the fault came before an id could be read, as with text that does not parse.
json errorReply(const json& id, int code, const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

constexpr std::string_view kInstructions =
    "A virtual TDR71X evaluation board (Arm Cortex-M0+, segment LCD, serial console) running a firmware image "
    "in virtual time. load_image, then run (for_ms, until_text) and type to drive it; read_console, read_glass, "
    "read_power_mode, read_energy, read_registers and read_memory to look; reset to start it again. Virtual time "
    "stands still between calls.";

}  // namespace

// Only a reference to `tools` is kept, so the board must outlive the server.
McpServer::McpServer(BoardTools& tools, std::string version) : tools_(tools), version_(std::move(version)) {}

json McpServer::request(const std::string& method, const json& params) {
    if (method == "initialize") {
        const auto wanted = params.find("protocolVersion");
        // The list's first entry is the fallback, so the newest version has to stay in front: a
        // client asking for 2024-11-05 gets it back, one asking for an unlisted version gets
        // 2025-06-18.
        std::string version(kProtocolVersions.front());
        if (wanted != params.end() && wanted->is_string() &&
            std::find(kProtocolVersions.begin(), kProtocolVersions.end(), wanted->get<std::string>()) !=
                kProtocolVersions.end())
            version = wanted->get<std::string>();
        return {{"protocolVersion", version},
                {"capabilities", {{"tools", {{"listChanged", false}}}}},
                {"serverInfo", {{"name", "tdr71x-sim"}, {"version", version_}}},
                {"instructions", std::string(kInstructions)}};
    }
    if (method == "ping") return json::object();
    if (method == "tools/list") {
        json list = json::array();
        for (const ToolSpec& t : BoardTools::tools())
            list.push_back({{"name", t.name}, {"description", t.description}, {"inputSchema", t.inputSchema}});
        return {{"tools", list}};
    }
    if (method == "tools/call") {
        const auto name = params.find("name");
        if (name == params.end() || !name->is_string()) throw RpcError(kInvalidParams, "tools/call needs a tool's name");
        // Looked up here first, because an unknown tool has to be a JSON-RPC error;
        // BoardTools::call would make it a refused result.
        const bool known = std::any_of(BoardTools::tools().begin(), BoardTools::tools().end(),
                                       [&](const ToolSpec& t) { return t.name == name->get<std::string>(); });
        if (!known) throw RpcError(kInvalidParams, "no tool \"" + name->get<std::string>() + "\"");
        const auto arguments = params.find("arguments");
        const ToolResult result =
            tools_.call(name->get<std::string>(), arguments == params.end() || arguments->is_null() ? json::object() : *arguments);
        json reply = {{"content", json::array({{{"type", "text"}, {"text", result.text}}})}, {"isError", result.refused}};
        // A result whose data was left null, or is not an object, goes out with its text alone.
        if (result.data.is_object()) reply["structuredContent"] = result.data;
        return reply;
    }
    throw RpcError(kMethodNotFound, "no method \"" + method + "\"");
}

std::optional<std::string> McpServer::handle(std::string_view text) {
    if (text.size() > kMaxMessageBytes)
        return line(errorReply(nullptr, kParseError, "a message of more than " + std::to_string(kMaxMessageBytes) + " bytes"));
    json message;
    try {
        message = json::parse(text);
    } catch (const json::parse_error&) {
        return line(errorReply(nullptr, kParseError, "not JSON"));
    }
    if (!message.is_object()) return line(errorReply(nullptr, kInvalidRequest, "a message is one JSON object"));
    const auto method = message.find("method");
    const auto id = message.find("id");
    // A notification is a message with no id at all. An id of null is still a request, and the
    // type check below turns it down, as it does a fractional number.
    const bool notification = id == message.end();
    if (method == message.end()) return std::nullopt;  // an answer to a request of ours: we make none
    const json replyId = notification ? json(nullptr) : *id;
    if (!method->is_string() || message.value("jsonrpc", "") != "2.0" ||
        (!notification && !id->is_string() && !id->is_number_integer()))
        return notification ? std::nullopt : std::optional(line(errorReply(replyId, kInvalidRequest, "not a JSON-RPC 2.0 request")));
    // Returning before request means that a tools/call sent without an id runs nothing.
    if (notification) return std::nullopt;  // initialized, cancelled: nothing to answer
    const auto params = message.find("params");
    try {
        const json result = request(method->get<std::string>(), params == message.end() ? json::object() : *params);
        return line({{"jsonrpc", "2.0"}, {"id", replyId}, {"result", result}});
    } catch (const RpcError& e) {
        return line(errorReply(replyId, e.code(), e.what()));
    }
}

void McpServer::serve(std::istream& in, std::ostream& out) {
    std::string text;
    bool tooLong = false;  // the line's start is gone: the rest of it is skipped
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
        if (c != '\n') {
            // The text stops growing at kMaxMessageBytes + 1 bytes, which bounds the memory a line
            // can take yet leaves it long enough for handle's size check to refuse it.
            if (text.size() <= kMaxMessageBytes) text.push_back(static_cast<char>(c));
            else tooLong = true;
            continue;
        }
        if (!text.empty() && text.back() == '\r') text.pop_back();
        // Blank lines are passed over without an answer. `tooLong` lets an overlong line through
        // even when the part kept is all blanks.
        if (text.find_first_not_of(" \t") != std::string::npos || tooLong) {
            // Flushed after each answer, since the client may be waiting for it before it sends
            // more.
            if (const std::optional<std::string> answer = handle(text)) out << *answer << '\n' << std::flush;
        }
        text.clear();
        tooLong = false;
    }
    // A last message the input ended without its line feed.
    if (text.find_first_not_of(" \t\r") != std::string::npos || tooLong) {
        // A carriage return may still be at the end here; JSON counts it as white space, so the
        // parser accepts it.
        if (const std::optional<std::string> answer = handle(text)) out << *answer << '\n' << std::flush;
    }
}

}  // namespace tdr71x::mcp
