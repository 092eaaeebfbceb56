/*
 * Builds line, function and branch coverage from a profile, merges it with other coverage, and
 * writes and reads it as LCOV tracefiles. The results are kept by source file name, and profile
 * data and parsed text fill the same structure, so add and lcov work on either. Building runs in a
 * fixed order: lines start at zero, executed instructions raise them, and the branch pass then
 * reads the finished line counts. Merging and parsing add counts with saturation.
 */
#include "report/coverage.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <vector>

#include "files.h"

namespace tdr71x::report {

namespace {

// Tests against the room left, since a + b itself could wrap. A wrapped sum could come out as 0
// and make code that ran look as if it never had.
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

Coverage Coverage::of(const profile::Profile& p) {
    Coverage c;
    const profile::CodeIndex& code = p.code();
    const profile::LineTable& table = code.lineTable();
    std::vector<FileCoverage*> files;  // by the table's file index
    for (const std::string& name : table.files()) files.push_back(&c.files_[name]);
    const auto fileOf = [&](std::uint32_t line) -> FileCoverage& { return *files[table.lines()[line].file]; };
    // Every line of the table is entered with 0, so that lines that never ran are still reported
    // as such.
    for (const profile::SourceLine& l : table.lines()) files[l.file]->lines.emplace_hint(files[l.file]->lines.end(), l.line, 0);

    // Per instruction, whatever the context.
    struct Counts {
        std::uint64_t executions = 0, taken = 0;
    };
    std::map<std::uint32_t, Counts> pcs;
    for (const profile::Site& s : p.sites()) {
        // Sleep sites are left out, so code.at below is never asked for kSleepPc.
        if (s.pc == profile::kSleepPc) continue;
        Counts& n = pcs[s.pc];
        n.executions += s.executions;
        n.taken += s.taken;
    }
    // A line's count is the highest among its instructions, not their sum: instructions that ran
    // 1, 10 and 10 times give 10, not 21.
    const auto seen = [&](std::uint32_t line, std::uint64_t executions) {
        std::uint64_t& count = fileOf(line).lines[table.lines()[line].line];
        count = std::max(count, executions);
    };
    for (const auto& [pc, n] : pcs)
        if (const std::uint32_t line = code.at(pc).line; line != profile::kNoLine) seen(line, n.executions);
    // A line with no instruction of its own ran when the instruction it names did.
    for (const auto& [address, line] : table.anchors())
        if (const auto it = pcs.find(address); it != pcs.end()) seen(line, it->second.executions);

    // Entries are summed over all contexts of a function. The loop below reads them with indices
    // of code.functions(), so both function lists must agree on those indices.
    std::vector<std::uint64_t> entries(p.functions().size(), 0);
    for (const profile::Node& n : p.nodes()) entries[n.function] += n.entries;
    for (std::size_t f = 0; f < code.functions().size(); ++f) {
        const profile::Function& fn = code.functions()[f];
        if (fn.line == profile::kNoLine) continue;
        fileOf(fn.line).functions[fn.name] = FileCoverage::Function{table.lines()[fn.line].line, entries[f]};
    }

    // Each conditional branch the code has, in its line: taken, and not.
    std::map<std::uint32_t, std::uint32_t> blocks;  // line index: branches so far
    for (std::size_t f = 0; f < code.functions().size(); ++f) {
        const profile::Function& fn = code.functions()[f];
        // Walks the function in steps of two bytes; positions where no instruction starts are
        // skipped by the test of insn.start.
        for (std::uint32_t at = fn.address; at < fn.address + fn.size && code.contains(at); at += 2) {
            const profile::Instruction& insn = code.at(at);
            if (!insn.start || !insn.conditionalBranch || insn.line == profile::kNoLine) continue;
            // Branches of one line are numbered from 0 in the order of this walk. Merging matches
            // them by that number, so a change of the walk's order would mix up counts with
            // tracefiles written earlier.
            const std::uint32_t block = blocks[insn.line]++;
            FileCoverage& file = fileOf(insn.line);
            const std::uint32_t line = table.lines()[insn.line].line;
            const auto it = pcs.find(at);
            const bool ran = it != pcs.end() && it->second.executions > 0;
            const bool lineRan = file.lines[line] > 0;
            // Unset means the line was never reached, which differs from 0. A branch that ran 10
            // times and was taken 3 times gives 3 and 7; one that did not run in a line that did
            // gives 0 and 0.
            std::optional<std::uint64_t> taken, fell;
            if (ran || lineRan) {
                taken = ran ? it->second.taken : 0;
                fell = ran ? it->second.executions - it->second.taken : 0;
            }
            file.branches[{line, block, 0}] = taken;
            file.branches[{line, block, 1}] = fell;
        }
    }
    return c;
}

void Coverage::add(const Coverage& other) {
    for (const auto& [name, o] : other.files_) {
        FileCoverage& f = files_[name];
        for (const auto& [line, count] : o.lines) f.lines[line] = saturatingAdd(f.lines[line], count);
        for (const auto& [fn, data] : o.functions) {
            // A function both sides know keeps the line number already held here; only its entries
            // are added.
            auto [it, added] = f.functions.try_emplace(fn, data);
            if (!added) it->second.entries = saturatingAdd(it->second.entries, data.entries);
        }
        for (const auto& [key, taken] : o.branches) {
            auto [it, added] = f.branches.try_emplace(key, taken);
            // A new key has already copied the other side's value, and an unset one has nothing to
            // add. Unset plus 5 gives 5, and unset plus unset stays unset.
            if (added || !taken) continue;
            it->second = saturatingAdd(it->second.value_or(0), *taken);
        }
    }
}

std::string Coverage::lcov(std::string_view testName) const {
    // A test name is letters, digits and underscores.
    std::string tn(testName);
    // "wake-up 2" becomes "wake_up_2". The cast is needed because isalnum is undefined for
    // negative char values.
    for (char& c : tn)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    std::string out;
    for (const auto& [name, f] : files_) {
        out += "TN:" + tn + "\nSF:" + name + "\n";
        std::size_t hit = 0;
        // Pairs of line and name sort by line first, so functions appear in source order, with the
        // name deciding between equal lines.
        std::vector<std::pair<std::uint32_t, std::string>> byLine;
        for (const auto& [fn, data] : f.functions) byLine.emplace_back(data.line, fn);
        std::sort(byLine.begin(), byLine.end());
        for (const auto& [line, fn] : byLine) out += "FN:" + std::to_string(line) + "," + fn + "\n";
        for (const auto& [line, fn] : byLine) {
            const std::uint64_t entries = f.functions.at(fn).entries;
            out += "FNDA:" + std::to_string(entries) + "," + fn + "\n";
            hit += entries > 0;
        }
        out += "FNF:" + std::to_string(f.functions.size()) + "\nFNH:" + std::to_string(hit) + "\n";
        std::size_t branchesHit = 0;
        for (const auto& [key, taken] : f.branches) {
            // An unset branch is written as "-". It counts in BRF but not in BRH.
            out += "BRDA:" + std::to_string(key.line) + "," + std::to_string(key.block) + "," +
                   std::to_string(key.branch) + "," + (taken ? std::to_string(*taken) : "-") + "\n";
            branchesHit += taken && *taken > 0;
        }
        out += "BRF:" + std::to_string(f.branches.size()) + "\nBRH:" + std::to_string(branchesHit) + "\n";
        std::size_t linesHit = 0;
        for (const auto& [line, count] : f.lines) {
            out += "DA:" + std::to_string(line) + "," + std::to_string(count) + "\n";
            linesHit += count > 0;
        }
        out += "LF:" + std::to_string(f.lines.size()) + "\nLH:" + std::to_string(linesHit) + "\nend_of_record\n";
    }
    return out;
}

// The text is only a view of bytes, which is enough because parse copies the names it keeps into
// strings.
Coverage Coverage::load(const std::filesystem::path& file) {
    const std::vector<std::uint8_t> bytes = files::readRegularFile(file, kMaxCoverageBytes);
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), file.string());
}

Coverage Coverage::parse(std::string_view text, std::string_view name) {
    Coverage c;
    FileCoverage* file = nullptr;
    std::size_t lineNumber = 0;
    const auto fail = [&](const std::string& what) {
        throw std::runtime_error(std::string(name) + ":" + std::to_string(lineNumber) + ": " + what);
    };
    // The whole field must be decimal digits: an empty field, a sign, a space or a value beyond 64
    // bits fails with the file's name and line number.
    const auto number = [&](std::string_view field) {
        std::uint64_t v = 0;
        const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
        if (ec != std::errc{} || end != field.data() + field.size()) fail("\"" + std::string(field) + "\" is not a count");
        return v;
    };
    // Empty fields are kept: "12,,3" gives three fields, and an empty text gives one empty field.
    const auto fields = [](std::string_view rest) {
        std::vector<std::string_view> out;
        for (std::size_t at = 0;;) {
            const std::size_t comma = rest.find(',', at);
            out.push_back(rest.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
            if (comma == std::string_view::npos) return out;
            at = comma + 1;
        }
    };
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const std::size_t colon = line.find(':');
        const std::string_view key = line.substr(0, colon);
        const std::string_view rest = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
        // Another kind of file (a report, a note) is refused, not replaced by --coverage-add.
        const auto keyChar = [](char ch) {
            const auto u = static_cast<unsigned char>(ch);
            return std::isupper(u) || std::isdigit(u) || ch == '_';
        };
        // A record starts with capitals, digits or underscores up to a colon, the first a capital.
        // The opening brace of a JSON report already fails this.
        const bool recordKey = colon != std::string_view::npos && !key.empty() &&
                               std::isupper(static_cast<unsigned char>(key[0])) &&
                               std::all_of(key.begin(), key.end(), keyChar);
        if (!recordKey && line != "end_of_record") {
            const std::string shown(line.substr(0, 40));
            fail("\"" + shown + (line.size() > 40 ? "..." : "") + "\" is no LCOV record: not a tracefile");
        }
        if (key == "SF") {
            file = &c.files_[std::string(rest)];
            continue;
        }
        if (key == "end_of_record") {
            // Clearing the pointer makes a count that follows without a new SF fail, rather than
            // land in the previous file.
            file = nullptr;
            continue;
        }
        // The totals are skipped because lcov computes them afresh from the merged data, and it is
        // given its own test name.
        if (key == "TN" || key == "FNF" || key == "FNH" || key == "BRF" || key == "BRH" || key == "LF" || key == "LH")
            continue;
        const bool counts = key == "DA" || key == "FN" || key == "FNDA" || key == "BRDA";
        if (!counts) continue;  // records other tools add (checksums, versions) do not count
        if (!file) fail("a record outside a source file (SF:)");
        const std::vector<std::string_view> f = fields(rest);
        if (key == "DA") {
            if (f.size() < 2) fail("DA needs a line and a count");
            std::uint64_t& n = file->lines[static_cast<std::uint32_t>(number(f[0]))];
            // Repeated records for a line add up, also when the same SF appears several times.
            // Fields after the count are ignored.
            n = saturatingAdd(n, number(f[1]));
        } else if (key == "FN") {
            if (f.size() < 2) fail("FN needs a line and a name");
            // The name is everything after the first comma, so a C++ name such as "f(int, int)"
            // stays whole. FN and FNDA may come in either order, as each creates the entry if
            // needed.
            file->functions[std::string(rest.substr(rest.find(',') + 1))].line = static_cast<std::uint32_t>(number(f[0]));
        } else if (key == "FNDA") {
            if (f.size() < 2) fail("FNDA needs a count and a name");
            auto& fn = file->functions[std::string(rest.substr(rest.find(',') + 1))];
            fn.entries = saturatingAdd(fn.entries, number(f[0]));
        } else if (key == "BRDA") {
            if (f.size() != 4) fail("BRDA needs a line, a block, a branch and a count");
            const FileCoverage::BranchKey k{static_cast<std::uint32_t>(number(f[0])),
                                            static_cast<std::uint32_t>(number(f[1])),
                                            static_cast<std::uint32_t>(number(f[2]))};
            // Indexing creates the branch even for "-", so it stays in the total while its count
            // remains unset.
            auto& b = file->branches[k];
            if (f[3] != "-") b = saturatingAdd(b.value_or(0), number(f[3]));
        }
    }
    return c;
}

}  // namespace tdr71x::report
