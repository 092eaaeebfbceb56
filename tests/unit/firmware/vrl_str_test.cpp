// The format engine against its table of formats, arguments and texts, and
// the sink calls it makes.
#include "vrl_str.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

namespace tdr71x::test {
namespace {

// What a call handed to its sink. The engine passes `buf` through untouched,
// so it carries the recorder.
struct Rendered {
    std::string text;
    std::vector<std::pair<char, int>> calls;
    int result = 0;
};

void recordingSink(char* buf, int32_t* indicator, char val, int len) {
    auto* r = reinterpret_cast<Rendered*>(buf);
    r->calls.emplace_back(val, len);
    for (int i = 0; i < len; ++i) {
        r->text.push_back(val);
        ++*indicator;
    }
}

Rendered render(const char* fmt, ...) {
    Rendered r;
    va_list ap;
    va_start(ap, fmt);
    r.result = StrFormatPrintf(fmt, ap, reinterpret_cast<char*>(&r), recordingSink);
    va_end(ap);
    return r;
}

struct Row {
    const char* format;
    std::string expected;
    Rendered (*run)();
};

#define ROW(expected, fmt, ...) \
    Row { fmt, expected, [] { return render(fmt __VA_OPT__(, ) __VA_ARGS__); } }

const char* const kNull = nullptr;

const Row kRows[] = {
    ROW("   42|-5d|2a", "%5d|%-5d|%x", 42, 42, 255),
    ROW("42", "%d", -42),
    ROW("   42", "%5d", -42),
    ROW("2147483648", "%d", INT32_MIN),
    ROW("7", "%i", -7),
    ROW("4294967295", "%u", 0xFFFFFFFFU),
    ROW(std::string(32, '1'), "%b", 0xFFFFFFFFU),
    ROW("101", "%b", 5U),
    ROW("10", "%o", 8U),
    ROW("37777777777", "%o", 0xFFFFFFFFU),
    ROW("be", "%x", 0xBEU),
    ROW("BE", "%X", 0xBEU),
    ROW("BE", "%p", 0xBEU),
    ROW("abcdef12ABCDEF12", "%x%X", 0xABCDEF12U, 0xABCDEF12U),
    ROW("0", "%d", 0),
    ROW("0", "%x", 0U),
    ROW("0", "%b", 0U),
    ROW("   42", "%05d", 42),
    ROW("       7", "%8.3d", 7),
    ROW("123", "%2d", 123),
    ROW("   ab", "%5s", "ab"),
    ROW("abcdef", "%.3s", "abcdef"),
    ROW("", "%s", kNull),
    ROW("[]", "[%5s]", kNull),
    ROW("[   ]", "[%3s]", ""),
    ROW("A", "%3c", 65),
    ROW(std::string(1, '\0'), "%c", 0),
    ROW("A", "%c", 0x141),
    ROW("%", "%%"),
    ROW("%", "%5%"),
    ROW("q", "%q"),
    ROW("ld 5", "%ld %d", 5, 7),
    ROW("-d", "%-d", 3),
    ROW("", ""),
    ROW("plain text", "plain text"),
    // f and F take no argument and write only their fill: the field width.
    ROW("     ", "%5f"),
    ROW("123     |9", "%d%5f|%d", 123, 9),
    ROW("", "%F"),
    // Widths wrap in 32 bits: a width of 2^32 - 1 leaves a negative fill, 2^32 none.
    ROW("1", "%4294967295d", 1),
    ROW("1", "%4294967296d", 1),
    // A directive cut short by the end of the format ends the call at its NUL.
    ROW("abc", "abc%"),
    ROW("abc", "abc%12"),
    ROW("abc", "abc%3."),
    ROW("", "%.7"),
};
// A forgotten comma between two rows would not merge them silently.
static_assert(std::size(kRows) == 44);

TEST(StrFormatPrintf, RendersEveryRowOfTheTable) {
    for (const Row& row : kRows) {
        const Rendered r = row.run();
        EXPECT_EQ(r.text, row.expected) << "format \"" << row.format << "\"";
        EXPECT_EQ(r.result, static_cast<int>(row.expected.size())) << "format \"" << row.format << "\"";
    }
}

TEST(StrFormatPrintf, MakesOnePadCallBeforeEachNumberStringAndFloatField) {
    using Calls = std::vector<std::pair<char, int>>;
    EXPECT_EQ(render("%3d", 5).calls, (Calls{{' ', 2}, {'5', 1}}));
    EXPECT_EQ(render("%d", 12).calls, (Calls{{' ', -2}, {'1', 1}, {'2', 1}})) << "a negative fill is still a call";
    EXPECT_EQ(render("%s", "ab").calls, (Calls{{' ', -2}, {'a', 1}, {'b', 1}}));
    EXPECT_EQ(render("%f").calls, (Calls{{' ', 0}}));
    EXPECT_EQ(render("%s%c%%", kNull, 'x').calls, (Calls{{'x', 1}, {'%', 1}})) << "no pad for null, c or %";
    EXPECT_TRUE(render("").calls.empty());
}

// Adds two per character, so the engine's result must be the sink's counter.
void doublingSink(char* buf, int32_t* indicator, char val, int len) {
    (void)buf;
    (void)val;
    if (len > 0) *indicator += 2 * len;
}

int renderDoubled(char* buf, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = StrFormatPrintf(fmt, ap, buf, doublingSink);
    va_end(ap);
    return n;
}

TEST(StrFormatPrintf, ReturnsWhatTheSinkLeftInTheCounter) {
    char untouched[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(renderDoubled(untouched, "ab%3d", 7), 10);
    EXPECT_EQ(std::string(untouched, 4), "wxyz") << "the engine never writes to buf";
}

}  // namespace
}  // namespace tdr71x::test
