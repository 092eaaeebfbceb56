// Numbers the user writes: each read as a number, finite and in range, and
// every refusal quoting the text as written (shortened when long).
#include "text/numbers.h"

#include <gtest/gtest.h>

#include <string>

#include "refusal.h"

namespace tdr71x::text {
namespace {

using model::kPsPerMs;
using model::kPsPerSecond;
using model::kPsPerUs;

// Feeds good and bad text to the parsers of durations, numbers, whole numbers and ports, and
// compares the values or the complete refusal messages, so rewording a message fails here. This
// wrapper fixes the expected error type to NumberError: another exception type passes through and
// fails the test, while input accepted by mistake yields "(accepted)", which matches no expected
// message.
template <class F>
std::string refusal(F&& f) {
    return test::refusal<NumberError>(f);
}

TEST(Numbers, DurationsInTheirUnits) {
    // Without a unit the number is in milliseconds, so "0.5e3" is 500 ms. Blanks around the number
    // and a leading plus are accepted. The last two rows are the extremes: 1000000 s is itself
    // allowed, and 0.000001 us is exactly one picosecond.
    const struct {
        const char* text;
        std::uint64_t ps;
    } cases[] = {
        {"250", 250 * kPsPerMs},       {"250ms", 250 * kPsPerMs}, {"9s", 9 * kPsPerSecond},
        {"1.5 us", 1'500'000},         {" 2 s ", 2 * kPsPerSecond}, {"+7", 7 * kPsPerMs},
        {"0.5e3", 500 * kPsPerMs},     {"0", 0},                  {"1000000s", 1'000'000 * kPsPerSecond},
        {"0.000001us", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDuration(c.text, "delay", true), c.ps) << c.text;
}

TEST(Numbers, ADurationThatIsNotOneOrOutOfRangeIsRefusedAsWritten) {
    // Two wordings of the same limits; which one a message carries depends on whether the caller
    // allows zero.
    const std::string range0 = "is out of range: from 0 to 1000000 s";
    const std::string range1 = "is out of range: more than 0 and at most 1000000 s";
    // The tiny values test the limits below one picosecond: "-0.0000000001" ms is -0.1 ps and is
    // still refused as negative, although it would round to an allowed zero. "1e400" is too large
    // for a double, yet it is reported as out of range, not as infinite. The text of 5000 nines is
    // quoted by its first 64 bytes and its full length.
    const struct {
        std::string text;
        bool zeroAllowed;
        std::string says;
    } cases[] = {
        {"soon", true, "delay \"soon\" is not a duration (for example 250, 250ms, 9s)"},
        {"", true, "delay \"\" is not a duration (for example 250, 250ms, 9s)"},
        {"5x", true, "delay \"5x\" has an unknown unit \"x\" (ms, s or us)"},
        {"5 ms ms", true, "delay \"5 ms ms\" has an unknown unit \"ms ms\" (ms, s or us)"},
        {"nan", true, "delay \"nan\" is not a finite duration"},
        {"inf", true, "delay \"inf\" is not a finite duration"},
        {"-inf s", true, "delay \"-inf s\" is not a finite duration"},
        {"1e300", true, "delay \"1e300\" " + range0},
        {"1e400", true, "delay \"1e400\" " + range0},
        {"1e7s", true, "delay \"1e7s\" " + range0},
        {"1000000.001s", true, "delay \"1000000.001s\" " + range0},
        {"-1", true, "delay \"-1\" " + range0},
        {"-0.0000000001", true, "delay \"-0.0000000001\" " + range0},
        {"0", false, "delay \"0\" " + range1},
        {"1e-13", false, "delay \"1e-13\" " + range1},
        {"+-1", true, "delay \"+-1\" is not a duration (for example 250, 250ms, 9s)"},
        {std::string(5000, '9'), true,
         "delay \"" + std::string(64, '9') + "...\" (5000 bytes) " + range0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal([&] { parseDuration(c.text, "delay", c.zeroAllowed); }), c.says) << c.text;
}

TEST(Numbers, NumbersAndWholeNumbersWithinTheirBounds) {
    // The false in the bounds excludes the lower limit, so 0 is refused with "more than 0"; where
    // it is left out below, the message reads "from 0".
    EXPECT_EQ(parseNumber("2.5", "--battery-mah", {0, 1e6, false}), 2.5);
    EXPECT_EQ(parseNumber("1e6", "--battery-mah", {0, 1e6, false}), 1e6);
    // A 0x prefix is read as hexadecimal here, giving 53; parsePort() refuses it.
    EXPECT_EQ(parseInteger("0x35", "byte", 0, 255), 0x35);
    EXPECT_EQ(parseInteger("010", "byte", 0, 255), 10) << "decimal, not octal";
    EXPECT_EQ(parseInteger("-5", "offset", -10, 10), -5);
    EXPECT_EQ(parseInteger("65535", "--gdb", 0, 65535), 65535);

    // The calls run while the table is being built, so each row already holds its message when the
    // loop compares them. The long row of nines does not fit in 64 bits and must still be reported
    // as out of range, not as malformed.
    const struct {
        std::string says;
        std::string got;
    } cases[] = {
        {"--battery-mah \"0\" is out of range: more than 0 and at most 1000000",
         refusal([] { parseNumber("0", "--battery-mah", {0, 1e6, false}); })},
        {"--battery-mah \"nan\" is not a finite number", refusal([] { parseNumber("nan", "--battery-mah", {0, 1e6}); })},
        {"--battery-mah \"1e999\" is out of range: from 0 to 1000000",
         refusal([] { parseNumber("1e999", "--battery-mah", {0, 1e6}); })},
        {"--battery-mah \"12 mAh\" is not a number", refusal([] { parseNumber("12 mAh", "--battery-mah", {0, 1e6}); })},
        {"--gdb \"70000\" is out of range: from 0 to 65535", refusal([] { parseInteger("70000", "--gdb", 0, 65535); })},
        {"--gdb \"1e3\" is not a whole number", refusal([] { parseInteger("1e3", "--gdb", 0, 65535); })},
        {"--gdb \"0x\" is not a whole number", refusal([] { parseInteger("0x", "--gdb", 0, 65535); })},
        {"--gdb \"-1\" is out of range: from 0 to 65535", refusal([] { parseInteger("-1", "--gdb", 0, 65535); })},
        {"byte \"99999999999999999999999\" is out of range: from 0 to 255",
         refusal([] { parseInteger("99999999999999999999999", "byte", 0, 255); })},
        {"byte \"\" is not a whole number", refusal([] { parseInteger("", "byte", 0, 255); })},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.says);
}

// Ports as every tool writes them: decimal, so that 0x50 is not port 80 in
// disguise while hex is refused for ports elsewhere.
TEST(Numbers, PortsAreWholeNumbersInDecimal) {
    EXPECT_EQ(parsePort("3333", "--gdb"), 3333);
    EXPECT_EQ(parsePort("0", "--web"), 0);
    EXPECT_EQ(parsePort(" 8080 ", "--web"), 8080);
    EXPECT_EQ(parsePort("65535", "--gdb"), 65535);
    const std::string notAPort = "is not a port: a whole number from 0 to 65535, in decimal";
    // Ports are stricter than the other numbers: "+80" is refused although a duration may be "+7",
    // and "-1" is called not a port, where parseInteger() calls it out of range.
    for (const std::string text : {"0x50", "0X50", "1e3", "-1", "+80", "80.0", "", "eighty"})
        EXPECT_EQ(refusal([&] { parsePort(text, "--gdb"); }), "--gdb \"" + text + "\" " + notAPort) << text;
    // Text made only of digits gets the range message instead, even when it is too long for a
    // 64-bit integer.
    EXPECT_EQ(refusal([] { parsePort("70000", "--web"); }), "--web \"70000\" is out of range: from 0 to 65535");
    EXPECT_EQ(refusal([] { parsePort("99999999999999999999999", "--web"); }),
              "--web \"99999999999999999999999\" is out of range: from 0 to 65535");
}

}  // namespace
}  // namespace tdr71x::text
