// What a tab may send the browser board, and every kind of message it refuses.
#include "web_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace tdr71x::web {
namespace {

// parseCommand returns a variant holding either a Command or a Refusal, and the Command is itself
// a variant with one type per kind of message. Most checks unwrap both layers with std::get, which
// throws std::bad_variant_access on the wrong alternative, so a command refused by mistake fails
// the test even without an assertion of its own.
TEST(WebProtocol, TakesEachCommand) {
    // In the raw string \r is two characters, a JSON escape; the parser turns it into the single
    // carriage return expected below.
    auto input = parseCommand(R"({"type": "input", "data": "7\r"})");
    ASSERT_TRUE(std::holds_alternative<Command>(input));
    EXPECT_EQ(std::get<InputCommand>(std::get<Command>(input)).bytes, "7\r");

    // Typed text arrives as UTF-8 and is typed as its bytes.
    auto utf8 = parseCommand(R"({"type": "input", "data": "\u00e9"})");
    // U+00E9 is above 0x7F, so UTF-8 spreads its bits 00011 101001 over two bytes: 110 00011 is C3
    // and 10 101001 is A9.
    EXPECT_EQ(std::get<InputCommand>(std::get<Command>(utf8)).bytes, "\xC3\xA9");

    EXPECT_TRUE(std::holds_alternative<ResetCommand>(std::get<Command>(parseCommand(R"({"type":"reset"})"))));
    EXPECT_TRUE(std::get<PauseCommand>(std::get<Command>(parseCommand(R"({"type":"pause"})"))).paused);
    // "pause" and "continue" both arrive as a PauseCommand; only the flag tells them apart.
    EXPECT_FALSE(std::get<PauseCommand>(std::get<Command>(parseCommand(R"({"type":"continue"})"))).paused);
    EXPECT_EQ(std::get<SpeedCommand>(std::get<Command>(parseCommand(R"({"type":"speed","speed":2.5})"))).speed, 2.5);
    // Both ends of the range are accepted, 0.01 here and 1000 below; the refusal table tries
    // values outside it.
    EXPECT_EQ(std::get<SpeedCommand>(std::get<Command>(parseCommand(R"({"type":"speed","speed":0.01})"))).speed, 0.01);
    EXPECT_EQ(std::get<SpeedCommand>(std::get<Command>(parseCommand(R"({"type":"speed","speed":1000})"))).speed, 1000);
    // "fast" carries no number: its speed tests false, which no accepted number does, since 0 is
    // refused.
    EXPECT_FALSE(std::get<SpeedCommand>(std::get<Command>(parseCommand(R"({"type":"speed","speed":"fast"})"))).speed);
    const auto functions = std::get<FunctionsCommand>(std::get<Command>(parseCommand(R"({"type":"functions","from":1.005,"to":2.25})")));
    // Seconds become whole picoseconds, a factor of 10^12. 1.005 has no exact binary form, so
    // exact equality here catches a conversion that comes out one picosecond short.
    EXPECT_EQ(functions.fromPs, 1'005'000'000'000U);
    EXPECT_EQ(functions.toPs, 2'250'000'000'000U);
    EXPECT_EQ(std::get<BackCommand>(std::get<Command>(parseCommand(R"({"type":"back","t":10.002405020})"))).timePs,
              10'002'405'020'000U);
    // Time 0 is a valid place to go back to.
    EXPECT_EQ(std::get<BackCommand>(std::get<Command>(parseCommand(R"({"type":"back","t":0})"))).timePs, 0U);
    const auto writes = std::get<WritesCommand>(std::get<Command>(parseCommand(R"({"type":"writes","block":"RTC","register":"TAR"})")));
    EXPECT_EQ(writes.block, "RTC");
    EXPECT_EQ(writes.name, "TAR");

    // The limit counts the data, not the message around it: the JSON frame adds 26 characters, and
    // the whole still fits within kMaxMessageBytes.
    const std::string longest = R"({"type":"input","data":")" + std::string(kMaxInputBytes, 'x') + "\"}";
    EXPECT_TRUE(std::holds_alternative<Command>(parseCommand(longest)));
}

TEST(WebProtocol, RefusesWhatIsNotACommand) {
    struct Case {
        std::string text;
        std::string reason;
    };
    // Some rows show which check comes first. The message of blanks is not JSON either, yet is
    // refused for its length, so size is tested before parsing. 1e400 overflows a double and
    // already fails as JSON, never reaching the speed range. The input one byte too long stays
    // well below the message limit, so the input's own limit answers.
    const Case cases[] = {
        {"", "the message is not JSON"},
        {R"({"type": "input", "data": )", "the message is not JSON"},
        {"[1, 2, 3]", "the message is not a JSON object"},
        {R"("reset")", "the message is not a JSON object"},
        {R"({"data": "7"})", "the message has no \"type\""},
        {R"({"type": 5})", "the message has no \"type\""},
        {R"({"type": "launch"})", "unknown message type \"launch\""},
        {R"({"type": ")" + std::string(40, 'q') + "\"}", "unknown message type"},
        {R"({"type": "input"})", "\"input\" needs a string \"data\""},
        {R"({"type": "input", "data": 55})", "\"input\" needs a string \"data\""},
        {R"({"type": "input", "data": ""})", "\"input\" has no bytes"},
        {R"({"type":"input","data":")" + std::string(kMaxInputBytes + 1, 'x') + "\"}", "\"input\" is longer than 1024 bytes"},
        {R"({"type": "input", "data": "7", "echo": true})", "\"input\" has no \"echo\""},
        {R"({"type": "reset", "hard": true})", "\"reset\" has no \"hard\""},
        {R"({"type": "pause", "for": 3})", "\"pause\" has no \"for\""},
        {R"({"type": "speed"})", "\"speed\" needs a number or \"fast\""},
        {R"({"type": "speed", "speed": "slow"})", "\"speed\" needs a number or \"fast\""},
        {R"({"type": "speed", "speed": -4})", "\"speed\" must be from 0.01 to 1000"},
        {R"({"type": "speed", "speed": 0})", "\"speed\" must be from 0.01 to 1000"},
        {R"({"type": "speed", "speed": 1000.5})", "\"speed\" must be from 0.01 to 1000"},
        {R"({"type": "speed", "speed": 1e400})", "the message is not JSON"},
        {R"({"type": "functions", "from": 1})", "\"functions\" needs the numbers \"from\" and \"to\" (virtual seconds)"},
        {R"({"type": "functions", "from": "1", "to": 2})", "\"functions\" needs the numbers \"from\" and \"to\" (virtual seconds)"},
        {R"({"type": "functions", "from": 2, "to": 1})", "\"functions\" needs 0 <= from < to <= 1000000 (virtual seconds)"},
        {R"({"type": "functions", "from": -1, "to": 1})", "\"functions\" needs 0 <= from < to <= 1000000 (virtual seconds)"},
        {R"({"type": "functions", "from": 0, "to": 2e6})", "\"functions\" needs 0 <= from < to <= 1000000 (virtual seconds)"},
        {R"({"type": "functions", "from": 0, "to": 1, "cycle": 1})", "\"functions\" has no \"cycle\""},
        {R"({"type": "back"})", "\"back\" needs the number \"t\" (virtual seconds)"},
        {R"({"type": "back", "t": "10"})", "\"back\" needs the number \"t\" (virtual seconds)"},
        {R"({"type": "back", "t": -0.5})", "\"back\" needs 0 <= t <= 1000000 (virtual seconds)"},
        {R"({"type": "back", "t": 2e6})", "\"back\" needs 0 <= t <= 1000000 (virtual seconds)"},
        {R"({"type": "back", "t": 1, "run": true})", "\"back\" has no \"run\""},
        {R"({"type": "writes", "block": "RTC"})", "\"writes\" needs the strings \"block\" and \"register\""},
        {R"({"type": "writes", "block": "RTC", "register": 3})", "\"writes\" needs the strings \"block\" and \"register\""},
        {R"({"type": "writes", "block": "", "register": "TAR"})", "\"writes\" needs a block and a register by name"},
        {R"({"type": "writes", "block": "RTC", "register": ")" + std::string(33, 'R') + "\"}",
         "\"writes\" needs a block and a register by name"},
        {R"({"type": "writes", "block": "RTC", "register": "TAR", "all": 1})", "\"writes\" has no \"all\""},
        {std::string(kMaxMessageBytes + 1, ' '), "the message is longer than 4096 bytes"},
        {"{\"type\": \"input\", \"data\": \"\xFF\"}", "the message is not JSON"},  // not UTF-8
    };
    for (const Case& c : cases) {
        const auto parsed = parseCommand(c.text);
        // An accepted message ends the test here, before std::get below could throw; the rows
        // after it are then not tried.
        ASSERT_TRUE(std::holds_alternative<Refusal>(parsed)) << c.text;
        // The whole reason must match, so the row with a type of 40 letters also proves that so
        // long a name is not repeated in the answer.
        EXPECT_EQ(std::get<Refusal>(parsed).reason, c.reason) << c.text;
    }
}

}  // namespace
}  // namespace tdr71x::web
