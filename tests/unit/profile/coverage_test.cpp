// LCOV tracefiles: what a run's profile makes of its lines, functions and
// branches, read back as written, added up, and refused where malformed.
#include "report/coverage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "profiled_run.h"

namespace tdr71x::test {
namespace {

using report::Coverage;

// Checks the coverage made from a profiled run of the calls program, its LCOV text written and
// parsed back, and the exact messages for malformed text. The helper turns a parse into a string
// that a table can compare: the runtime_error's message, or "accepted" when nothing was thrown,
// which matches none of the expected messages and so fails the case.
std::string refusal(const std::string& text) {
    try {
        Coverage::parse(text, "c.info");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "accepted";
}

TEST(Coverage, ARunsLinesFunctionsAndBranchesReadBackAsWrittenAndAddUp) {
    ProfiledRun run(profileProgram("calls"), emu::Engine::Fast);
    run.runFor(10 * model::kPsPerMs);
    const Coverage c = Coverage::of(run.profiler->snapshot());
    const auto& files = c.files();
    const auto it = files.find("tests/unit/profile/programs/calls.c");
    ASSERT_NE(it, files.end()) << "files: " << c.lcov("t");
    const report::FileCoverage& f = it->second;
    EXPECT_EQ(f.functions.at("leaf").entries, 7U);
    EXPECT_EQ(f.functions.at("unexpected_handler").entries, 0U);
    // Goes from the function to its line, then to that line's count. at() throws on a missing key,
    // so a line that never ran must still be present, with a zero.
    EXPECT_EQ(f.lines.at(f.functions.at("unexpected_handler").line), 0U) << "a line that never ran";
    EXPECT_GT(f.lines.at(f.functions.at("middle").line), 0U);
    // middle's loop branches both ways; unexpected_handler has no branch.
    std::size_t taken = 0;
    for (const auto& [key, count] : f.branches) taken += count && *count > 0;
    EXPECT_GE(taken, 2U);

    const std::string text = c.lcov("a test");
    EXPECT_NE(text.find("TN:a_test\n"), std::string::npos);
    EXPECT_NE(text.find("FNDA:7,leaf\n"), std::string::npos) << text;
    const Coverage back = Coverage::parse(text, "c.info");
    // Compares the rewritten text whole, so a record lost or altered in parsing shows up.
    EXPECT_EQ(back.lcov("a test"), text);
    Coverage twice = back;
    // Adds the run to its own parsed copy, so the counts must double: leaf goes from 7 entries to
    // 14.
    twice.add(c);
    const report::FileCoverage& t = twice.files().at("tests/unit/profile/programs/calls.c");
    EXPECT_EQ(t.functions.at("leaf").entries, 14U);
    for (const auto& [line, count] : f.lines) EXPECT_EQ(t.lines.at(line), 2 * count) << "line " << line;
    // No count added to no count must stay no count, not become zero.
    for (const auto& [key, count] : f.branches)
        EXPECT_EQ(t.branches.at(key), count ? std::optional<std::uint64_t>(2 * *count) : std::nullopt);
}

TEST(Coverage, AMalformedRecordIsRefusedWithItsLine) {
    // The number after the file name is the record's line, counted from 1. In the last case four
    // good lines come first, hence 5, and its 50 characters are quoted as 40 and three dots.
    const struct {
        std::string text, says;
    } cases[] = {
        {"DA:1,1\n", "c.info:1: a record outside a source file (SF:)"},
        {"SF:a.c\nDA:1\n", "c.info:2: DA needs a line and a count"},
        {"SF:a.c\nDA:x,1\n", "c.info:2: \"x\" is not a count"},
        {"SF:a.c\nDA:1,-1\n", "c.info:2: \"-1\" is not a count"},
        {"SF:a.c\nFNDA:1\n", "c.info:2: FNDA needs a count and a name"},
        {"SF:a.c\nBRDA:1,0,0\n", "c.info:2: BRDA needs a line, a block, a branch and a count"},
        // Not a tracefile at all: --coverage-add must not replace it.
        {"some notes\n", "c.info:1: \"some notes\" is no LCOV record: not a tracefile"},
        {"{\n  \"energy\": {}\n}\n", "c.info:1: \"{\" is no LCOV record: not a tracefile"},
        {"TN:\nSF:a.c\nDA:1,1\nend_of_record\n" + std::string(50, 'x') + "\n",
         "c.info:5: \"" + std::string(40, 'x') + "...\" is no LCOV record: not a tracefile"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.says) << c.text;
    // What other tools add is no count: checksums, a version line, FN with an end line.
    const Coverage c = Coverage::parse("VER:2\nTN:\nSF:a.c\nFN:3,9,f\nFNDA:2,f\nDA:3,4,abcdef\nBRDA:3,0,1,-\nend_of_record\n",
                                       "c.info");
    EXPECT_EQ(c.files().at("a.c").lines.at(3), 4U);
    EXPECT_EQ(c.files().at("a.c").functions.at("f").entries, 2U);
    // The dash in BRDA gives a branch that is present but has no count; the key is line, block,
    // branch.
    EXPECT_FALSE(c.files().at("a.c").branches.at({3, 0, 1}).has_value());
}

}  // namespace
}  // namespace tdr71x::test
