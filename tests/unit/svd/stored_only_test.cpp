// The docs' list of the fields the model only stores: generated from the
// field declarations, every such field in it once with its reason, and the
// list in docs/virtual-board.md the one the declarations give today.
#include "stored_only.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

namespace tdr71x::svd {
namespace {

using model::Field;
using model::Modelling;
using model::RegisterSpec;

// Checks the generated list of stored-only fields against the register declarations it comes from.
// One test reads the list back with parsed() and compares it, as a set of tuples, with the fields
// gathered from a fresh Device; the next splices the list into a small made-up document; the last
// compares it character for character with the checked-in page. readFile() loads that page in
// binary, so line ends count, and gives an empty string if the file cannot be opened, which its
// caller must test for.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// {block, register, field, reason}
using Entry = std::tuple<std::string, std::string, std::string, std::string>;

// What the list says, read back: "- **A, B**" then "  - REG F1, F2; REG2 F3: reason".
std::set<Entry> parsed(const std::string& list, unsigned& lines) {
    std::set<Entry> entries;
    std::vector<std::string> blocks;
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
        // Headings count as well as entries, and the count adds to what the caller passes in, so
        // it must start at zero.
        ++lines;
        if (line.rfind("- **", 0) == 0) {
            blocks.clear();
            // Drops the four characters "- **" and the closing "**": of the ten in "- **A, B**",
            // the middle four, "A, B", remain.
            std::istringstream names(line.substr(4, line.size() - 6));
            for (std::string name; std::getline(names >> std::ws, name, ',');) blocks.push_back(name);
            continue;
        }
        EXPECT_EQ(line.rfind("  - ", 0), 0U) << line;
        // The first ": " ends the fields, so a reason may itself contain a later one.
        const std::size_t colon = line.find(": ");
        const std::string why = line.substr(colon + 2);
        std::istringstream groups(line.substr(4, colon - 4));
        for (std::string group; std::getline(groups >> std::ws, group, ';');) {
            std::istringstream words(group);
            std::string reg, field;
            words >> reg;
            // One line stands for each field in each block of the heading: two blocks and three
            // fields make six entries. A failed emplace means a field listed twice with the same
            // reason, which comparing the finished sets could not show.
            while (std::getline(words >> std::ws, field, ','))
                for (const std::string& b : blocks) EXPECT_TRUE(entries.emplace(b, reg, field, why).second) << line;
        }
    }
    return entries;
}

TEST(StoredOnly, EveryStoredOnlyFieldIsListedOnceWithItsReasonAndNothingElseIs) {
    const model::Device device;
    std::set<Entry> declared;
    for (const model::RegisterBlock* block : device.blocks())
        for (const RegisterSpec& r : block->registers())
            for (const Field& f : r.fields)
                if (f.modelling == Modelling::StoredOnly)
                    declared.emplace(block->name(), r.name, f.name, f.why);
    unsigned lines = 0;
    const std::set<Entry> listed = parsed(storedOnlyList(device), lines);
    EXPECT_EQ(listed, declared);
    // Guards the grouping: a list with a line for each field would pass the comparison above but
    // fail here.
    EXPECT_LT(lines, declared.size() / 2) << "fields of one reason and blocks of one kind share a line";
    // The ones a reader looks for first.
    EXPECT_TRUE(declared.count({"LPUART1", "BAUD", "MATCFG", "address matching is not modelled"}));
    EXPECT_TRUE(declared.count({"RTC", "TCR", "CIR", "the counter counts the crystal exactly, without compensation"}));
}

TEST(StoredOnly, TheListIsReplacedBetweenItsMarkersAndTheRestKept) {
    const model::Device device;
    // Has a begin marker but no end marker, so it also serves below as a broken document.
    const std::string before = "# Title\n\ntext\n" + std::string(kStoredOnlyBegin) + "\n- a stale line\n";
    const std::string after = std::string(kStoredOnlyEnd) + "\n\nmore text\n";
    const std::string updated = withStoredOnlyList(before + after, device);
    EXPECT_EQ(updated, "# Title\n\ntext\n" + std::string(kStoredOnlyBegin) + "\n" + storedOnlyList(device) + after);
    EXPECT_EQ(withStoredOnlyList(updated, device), updated) << "a list up to date stays as it is";

    // No markers, a begin without an end, and an end that comes before its begin.
    for (const std::string& broken : {std::string("no markers at all\n"), before,
                                      after + std::string(kStoredOnlyBegin) + "\n"}) {
        try {
            withStoredOnlyList(broken, device);
            // Reached only if nothing was thrown.
            ADD_FAILURE() << "accepted: " << broken;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(kStoredOnlyEnd), std::string::npos) << e.what();
        }
    }
}

TEST(StoredOnly, TheDocsListWhatTheDeclarationsSay) {
    const std::string path = std::string(TDR71X_SOURCE_DIR) + "/docs/virtual-board.md";
    const std::string document = readFile(path);
    ASSERT_FALSE(document.empty()) << path;
    const std::size_t begin = document.find(kStoredOnlyBegin);
    const std::size_t end = document.find(kStoredOnlyEnd);
    // Must hold before the arithmetic below, where a missing marker's npos would give a
    // meaningless range.
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos && begin < end) << path;
    // The extra one skips the line break after the begin marker, which is not part of the list.
    const std::size_t from = begin + kStoredOnlyBegin.size() + 1;
    EXPECT_EQ(document.substr(from, end - from), storedOnlyList(model::Device()))
        << path << " lists other stored-only fields than the model declares: "
        << "run build/host/tdr71x-svd --docs docs/virtual-board.md and commit the change";
}

}  // namespace
}  // namespace tdr71x::svd
