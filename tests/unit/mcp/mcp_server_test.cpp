// The MCP server's protocol: the handshake and its versions, the tool list,
// calls and their refusals, notifications, and every malformed message
// answered as JSON-RPC wants, one line each.
#include "mcp/mcp_server.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tdr71x::mcp {
namespace {

using nlohmann::json;

// Feeds JSON-RPC text to an McpServer and checks the exact replies, without a client or a
// transport. Most checks go through request, which builds a well-formed message, and answer, which
// passes raw text to handle and parses the reply. Messages that must stay unanswered call handle
// directly, since answer treats a missing reply as a failure. The last test runs serve over string
// streams, where splitting the input into lines matters too.
struct Server {
    // Has to stay declared before server: members are built in this order, and server is
    // constructed from tools.
    BoardTools tools{run::SessionOptions{}};
    McpServer server{tools, "1.2.3"};

    json answer(const std::string& line) {
        const std::optional<std::string> reply = server.handle(line);
        // An empty optional means that the server chose not to reply. Throwing ends the test here
        // instead of dereferencing nothing.
        if (!reply) throw std::runtime_error("no answer to " + line);
        // A newline inside a reply would split it in two for a client that reads line by line.
        EXPECT_EQ(reply->find('\n'), std::string::npos) << "one line: " << *reply;
        return json::parse(*reply);
    }
    // The id is a json value, not a number, so that tests can send strings as well; 7 is what the
    // handshake test expects back.
    json request(const std::string& method, const json& params = json::object(), const json& id = 7) {
        return answer(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
    }
};

TEST(McpServer, TheHandshakeAnswersWithTheClientsVersionIfItIsOneOfOurs) {
    Server s;
    const struct {
        json asked;
        const char* answered;
    } cases[] = {
        {"2025-06-18", "2025-06-18"},
        {"2025-03-26", "2025-03-26"},
        {"2024-11-05", "2024-11-05"},
        {"2099-01-01", "2025-06-18"},  // a newer one: ours, and the client decides
        {nullptr, "2025-06-18"},
    };
    for (const auto& c : cases) {
        // For the last case this sends protocolVersion as an explicit null, which gets the same
        // fallback as an unknown version.
        const json reply = s.request("initialize", {{"protocolVersion", c.asked}, {"capabilities", json::object()}});
        EXPECT_EQ(reply["jsonrpc"], "2.0");
        EXPECT_EQ(reply["id"], 7);
        EXPECT_EQ(reply["result"]["protocolVersion"], c.answered) << c.asked;
        EXPECT_EQ(reply["result"]["serverInfo"], (json{{"name", "tdr71x-sim"}, {"version", "1.2.3"}}));
        EXPECT_EQ(reply["result"]["capabilities"], (json{{"tools", {{"listChanged", false}}}}));
    }
    EXPECT_EQ(s.request("ping", json::object(), "a string id")["result"], json::object());
    // The id comes back with its type kept, a string here and a number above.
    EXPECT_EQ(s.request("ping", json::object(), "a string id")["id"], "a string id");
}

TEST(McpServer, ListsTheBoardsToolsAndAnswersACallWithTextAndValues) {
    Server s;
    const json list = s.request("tools/list")["result"]["tools"];
    // An ASSERT, because the loop indexes both lists with the same i. Names are compared by
    // position, so the order of the tools counts too.
    ASSERT_EQ(list.size(), BoardTools::tools().size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]["name"], BoardTools::tools()[i].name);
        EXPECT_EQ(list[i]["inputSchema"]["type"], "object") << list[i]["name"];
        EXPECT_FALSE(list[i]["description"].get<std::string>().empty());
    }
    // No image yet: a refusal is a result marked as an error, not a protocol error.
    const json refused = s.request("tools/call", {{"name", "read_glass"}, {"arguments", json::object()}});
    EXPECT_EQ(refused["result"]["isError"], true);
    EXPECT_EQ(refused["result"]["content"][0]["text"], "read_glass: no image on the board: load_image first");
    const json noArguments = s.request("tools/call", {{"name", "reset"}});
    // The reply still has a result, so missing arguments are no protocol error, unlike the missing
    // tool name in the next test, which gives -32602.
    EXPECT_EQ(noArguments["result"]["isError"], true) << "arguments may be left out";
    const json badArguments = s.request("tools/call", {{"name", "reset"}, {"arguments", json::array()}});
    // Arguments of the wrong type are also refused by the tool in its result text, which starts
    // with the tool's name.
    EXPECT_EQ(badArguments["result"]["content"][0]["text"], "reset: the arguments must be an object");
    const json loadRefused = s.request("tools/call", {{"name", "load_image"}, {"arguments", {{"path", 5}}}});
    EXPECT_EQ(loadRefused["result"]["content"][0]["text"], "load_image: path must be a text");
}

TEST(McpServer, MalformedMessagesAndUnknownNamesAreJsonRpcErrors) {
    Server s;
    // Each case pairs a raw message with the error code and the id to expect. The id is echoed
    // even from an invalid request, as with {"a": 1}; where no id can be taken from the message,
    // as in broken text or an array, it is null.
    const struct {
        std::string message;
        int code;
        json id;
    } cases[] = {
        {"not json", -32700, nullptr},
        {"[1, 2]", -32600, nullptr},
        {R"({"id": 1, "method": "ping"})", -32600, 1},  // no "jsonrpc": "2.0"
        {R"({"jsonrpc": "2.0", "id": {"a": 1}, "method": "ping"})", -32600, json{{"a", 1}}},
        {R"({"jsonrpc": "2.0", "id": 2, "method": 5})", -32600, 2},
        {R"({"jsonrpc": "2.0", "id": 3, "method": "resources/list"})", -32601, 3},
        {R"({"jsonrpc": "2.0", "id": 4, "method": "tools/call", "params": {"name": "fly"}})", -32602, 4},
        {R"({"jsonrpc": "2.0", "id": 5, "method": "tools/call", "params": {}})", -32602, 5},
        {std::string(kMaxMessageBytes + 1, ' '), -32700, nullptr},
    };
    for (const auto& c : cases) {
        const json reply = s.answer(c.message);
        // Only the first 80 characters go into a failure text, as the last message is over a
        // million characters long.
        EXPECT_EQ(reply["error"]["code"], c.code) << c.message.substr(0, 80);
        EXPECT_EQ(reply["id"], c.id) << c.message.substr(0, 80);
        EXPECT_FALSE(reply["error"]["message"].get<std::string>().empty());
    }
    // Notifications and the client's answers need none.
    for (const char* silent : {R"({"jsonrpc": "2.0", "method": "notifications/initialized"})",
                               R"({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": 1}})",
                               R"({"jsonrpc": "2.0", "method": "no/such/notification"})",
                               R"({"jsonrpc": "2.0", "id": 9, "result": {}})"})
        EXPECT_FALSE(s.server.handle(silent).has_value()) << silent;
}

TEST(McpServer, ServesLinesUntilTheInputEnds) {
    Server s;
    // Six lines go in: a ping ending in CRLF, an empty line, one of spaces, one ten bytes over the
    // limit, a notification and a ping cut off by the end of input.
    std::istringstream in("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n\n   \n" +
                          std::string(kMaxMessageBytes + 10, 'x') + "\n" +
                          "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
                          "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}");  // the last line without its end
    std::ostringstream out;
    s.server.serve(in, out);
    // Three replies come out: blank lines and the notification give none, and the overlong line
    // costs one error without disturbing the lines after it. The text can be compared exactly
    // because nlohmann::json writes object keys in sorted order, hence "id" before "jsonrpc".
    EXPECT_EQ(out.str(),
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
              "{\"error\":{\"code\":-32700,\"message\":\"a message of more than 1048576 bytes\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
              "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

}  // namespace
}  // namespace tdr71x::mcp
