// Regular expressions over console text: POSIX extended syntax line by line,
// bytes a console may carry (NUL among them), a search that starts mid-text,
// and the patterns refused because their matching could run away.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "refusal.h"
#include "text/pattern.h"

namespace tdr71x::text {
namespace {

using namespace std::string_literals;

TEST(Pattern, FindsWhereGrepWouldLineByLine) {
    const std::string console = "slcd low power example.\r\ninput a number to show in SLCD: \r\n7\r\n"s;
    const struct {
        const char* pattern;
        std::size_t from;
        std::optional<std::pair<std::size_t, std::size_t>> found;  // begin, end
    } cases[] = {
        {"example", 0, {{15, 22}}},
        {"^input", 0, {{25, 30}}},                 // ^ at a line's start
        {"^[0-9]\r$", 0, {{59, 61}}},              // $ at a line's end (before '\n')
        {"power.*number", 0, std::nullopt},        // '.' does not cross a line end
        {"power[^x]*number", 0, std::nullopt},     // nor does a negated bracket
        {"example\\.\r\ninput", 0, {{15, 30}}},    // a line end written out does
        {"[[:digit:]]|SLCD", 0, {{51, 55}}},       // the leftmost match, whichever alternative
        {"(low|high) power", 0, {{5, 14}}},
        {"^input", 26, std::nullopt},              // from mid-line, ^ is not a line's start
        {"^[0-9]", 30, {{59, 60}}},                // but it is after a later line end
        {"input", 61, std::nullopt},
        {"o{2}", 0, std::nullopt},
        {"w\\w+", 0, {{11, 14}}},                  // the GNU word class
        {"^[0-9]\\r\\n", 0, {{59, 62}}},           // \\r and \\n stand for their bytes
        {"\\x37", 0, {{59, 60}}},                  // and \\xHH for its
        {"\\x2e\\r", 0, {{22, 24}}},               // a byte that means something stands for itself ('.')
        {"example\\.$", 0, std::nullopt},         // the line ends in "\\r\\n": $ comes after the \\r
        {"SLCD: \\r$", 0, {{51, 58}}},
    };
    for (const auto& c : cases) {
        const auto m = Pattern(c.pattern).find(console, c.from);
        ASSERT_EQ(m.has_value(), c.found.has_value()) << c.pattern;
        if (m) {
            EXPECT_EQ(std::make_pair(m->begin, m->end), *c.found) << c.pattern;
        }
    }
    // A NUL byte (a break's zero byte) neither ends the text nor hides what follows.
    const std::string withNul = "a\0b ok"s;
    const auto ok = Pattern("ok").find(withNul);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->begin, 4U);
    EXPECT_FALSE(Pattern("ok").find(withNul, 7)) << "from beyond the end";
    // The text so far is no line's end: more may follow on the same line.
    EXPECT_FALSE(Pattern("exam$").find("exam"));
    EXPECT_TRUE(Pattern("exam$").find("exam\n"));
}

TEST(Pattern, WhatCouldRunAwayOrIsMalformedIsRefused) {
    const struct {
        std::string pattern;
        const char* says;
    } cases[] = {
        {"(ab", "the regular expression \"(ab\" is malformed: unmatched ( or \\("},
        {"a**{", "the regular expression \"a**{\" is malformed"},
        {"(a)\\1", "has a back-reference (\\1), which is not allowed"},
        {"(a{50}){50}", "repeats more than 1000 times over"},
        {"a{1001}", "repeats more than 1000 times over"},
        {"a{2,}b{500}", "repeats more than 1000 times over"},
        {std::string(kMaxPatternBytes + 1, 'a'), "is longer than 1024 bytes"},
        {"a\\x00", "stands for a NUL byte, which it cannot match"},
    };
    for (const auto& c : cases) {
        const std::string refused = test::refusal<PatternError>([&] { Pattern p(c.pattern); });
        EXPECT_NE(refused.find(c.says), std::string::npos) << c.pattern << ": " << refused;
        EXPECT_LT(refused.size(), 200U) << "a message does not grow with the pattern";
    }
    // A bracket's own characters are not counted, and counts within bounds are fine.
    EXPECT_TRUE(Pattern("[{\\1]x{10}y{100}").find("{"s + std::string(10, 'x') + std::string(100, 'y')));
}

}  // namespace
}  // namespace tdr71x::text
