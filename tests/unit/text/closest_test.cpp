// "Did you mean": the nearest known name, when it is near enough to be what was meant.
#include <gtest/gtest.h>

#include <string_view>

#include "text/closest.h"

namespace tdr71x::text {
namespace {

// Pins down the edit distance first, then the two functions that suggest a name: closestName()
// gives the nearest option or nothing, and didYouMean() gives a phrase to append to a message,
// empty when nothing is near enough.
TEST(Closest, EditsCountInsertionsDeletionsChangesAndSwaps) {
    // "abc" to "ca" fixes the kind of distance: letters once swapped are not edited again, so it
    // costs 3, where a distance allowing an insertion between swapped letters would give 2.
    const struct {
        std::string_view a, b;
        std::size_t edits;
    } cases[] = {
        {"", "", 0},          {"delay", "delay", 0}, {"", "abc", 3},        {"abc", "", 3},
        {"dealy", "delay", 1}, {"dely", "delay", 1},  {"delays", "delay", 1}, {"delby", "delay", 1},
        {"ab", "ba", 1},      {"abc", "ca", 3},      {"kitten", "sitting", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(editDistance(c.a, c.b), c.edits) << c.a << " / " << c.b;
}

TEST(Closest, TheNearestNameIfNearEnough) {
    constexpr std::string_view kOptions[] = {"--expect-text", "--expect-regex", "--input", "--input-delay", "--report"};
    EXPECT_EQ(closestName("--expct-text", kOptions), "--expect-text");
    EXPECT_EQ(closestName("--inptu", kOptions), "--input");
    EXPECT_EQ(closestName("--report", kOptions), "--report");
    EXPECT_EQ(closestName("--frobnicate", kOptions), std::nullopt) << "nothing near enough";
    EXPECT_EQ(closestName("--inp", kOptions), "--input") << "two edits even for a short word";
    EXPECT_EQ(closestName("--x", kOptions), std::nullopt);
    constexpr std::string_view kShort[] = {"-h", "-q"};
    EXPECT_EQ(closestName("-x", kShort), std::nullopt) << "a change of half the word is another word";
    // One edit again, but a deletion from three characters rather than a change in two, so it is
    // accepted.
    EXPECT_EQ(closestName("-qq", kShort), "-q");
    EXPECT_EQ(didYouMean("--repot", kOptions, false), ": did you mean --report?");
    EXPECT_EQ(didYouMean("--repot", kOptions), ": did you mean \"--report\"?");
    EXPECT_EQ(didYouMean("zzz", kOptions), "");
}

}  // namespace
}  // namespace tdr71x::text
