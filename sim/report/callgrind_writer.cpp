/*
 * Flattens the profile's tree of calling contexts into callgrind text. Sites and nodes are first
 * summed by function, so that one function reached through several callers gets a single block.
 * The blocks are then written in order of function index, each with its own instruction costs
 * first and its calls after them. The name tables and the charge rounder live across all blocks,
 * so the text has to be produced in one pass, in order.
 */
#include "report/callgrind_writer.h"

#include <cstdio>
#include <map>
#include <vector>

namespace tdr71x::report {

namespace {

using profile::Charge;
using profile::Profile;

std::string hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

// Drops whatever is below one femtocoulomb. Totals and inclusive costs use this; the instructions'
// own costs go through the rounder instead.
std::string femtocoulombs(Charge c) {
    return std::to_string(static_cast<unsigned long long>(c / profile::kChargePerFemtocoulomb));
}

// Names compressed as the format allows: "(3) name" the first time, "(3)" after.
class Names {
public:
    std::string operator()(const std::string& name) {
        // The new id is computed before the insertion, so ids start at 1, and it is discarded when
        // the name is known. "main" gives "(1) main" first and "(1)" from then on.
        const auto [it, added] = ids_.try_emplace(name, ids_.size() + 1);
        const std::string id = "(" + std::to_string(it->second) + ")";
        return added ? id + " " + name : id;
    }

private:
    std::map<std::string, std::size_t> ids_;
};

}  // namespace

std::string callgrindProfile(const Profile& p, const CallgrindOptions& options) {
    const profile::LineTable& lines = p.code().lineTable();
    // A line here is an index into the line table, not a source line number; kNoLine must be
    // caught before indexing.
    const auto fileOf = [&](std::uint32_t line) -> std::string {
        return line == profile::kNoLine ? "???" : lines.files()[lines.lines()[line].file];
    };
    const auto lineNumber = [&](std::uint32_t line) { return line == profile::kNoLine ? 0U : lines.lines()[line].line; };

    // Per function: its instructions' costs, whatever the context; and its calls.
    struct Call {
        std::uint64_t count = 0;
        profile::Cost inclusive;
    };
    struct Costs {
        std::map<std::uint32_t, profile::Cost> pcs;
        std::map<std::pair<std::uint32_t, std::uint32_t>, Call> calls;  // (site pc, callee function)
    };
    std::map<std::uint32_t, Costs> functions;
    for (const profile::Site& s : p.sites()) functions[p.nodes()[s.node].function].pcs[s.pc] += s.cost;
    for (std::size_t i = 0; i < p.nodes().size(); ++i) {
        const profile::Node& n = p.nodes()[i];
        // Indexing creates the entry, so a function with no cost of its own still gets a block.
        functions[n.function];
        if (n.parent == profile::kNoNode) continue;
        // The call belongs to the parent's function. Contexts merge here: 3 entries and 4 entries
        // from the same site to the same callee become a count of 7.
        Call& c = functions[p.nodes()[n.parent].function].calls[{n.site, n.function}];
        c.count += n.entries;
        c.inclusive += p.nodeInclusive()[i];
    }
    const auto entryOf = [&](std::uint32_t f) {
        const profile::Function& fn = p.functions()[f];
        return fn.address;
    };
    const auto fileOfFunction = [&](std::uint32_t f) { return fileOf(p.functions()[f].line); };

    std::string out = "# callgrind format\nversion: 1\ncreator: tdr71x-sim\n";
    out += "cmd: " + options.command + "\n";
    out += "positions: instr line\nevents: Cycles Charge_fC\n";
    out += "summary: " + std::to_string(p.total().cycles) + " " + femtocoulombs(p.total().charge) + "\n\n";
    // File ids and function ids are numbered separately, so (1) can stand for one of each.
    Names files, names;
    profile::ChargeRounder rounder(profile::kChargePerFemtocoulomb);
    const std::string object = "ob=" + options.image + "\n";
    for (const auto& [function, costs] : functions) {
        const std::string file = fileOfFunction(function);
        out += object;
        out += "fl=" + files(file) + "\n";
        out += "fn=" + names(p.functions()[function].full) + "\n";
        std::string current = file;
        for (const auto& [pc, cost] : costs.pcs) {
            const std::uint32_t line = p.lineOf(pc);
            const std::string at = fileOf(line);
            // A cost line counts for the file last named. "fi=" switches to code inlined from
            // another file and "fe=" switches back to the function's own; an instruction without a
            // line stays in the current file.
            if (line != profile::kNoLine && at != current) {
                out += (at == file ? "fe=" : "fi=") + files(at) + "\n";
                current = at;
            }
            out += hex(pc) + " " + std::to_string(lineNumber(line)) + " " + std::to_string(cost.cycles) + " " +
                   std::to_string(rounder.next(cost.charge)) + "\n";
        }
        for (const auto& [key, call] : costs.calls) {
            const auto [site, callee] = key;
            const std::uint32_t siteLine = p.lineOf(site);
            // Any file switch must come before the call's records, because the inclusive cost line
            // has to follow "calls=" directly.
            if (fileOf(siteLine) != current && siteLine != profile::kNoLine) {
                const std::string at = fileOf(siteLine);
                out += (at == file ? "fe=" : "fi=") + files(at) + "\n";
                current = at;
            }
            out += "cfl=" + files(fileOfFunction(callee)) + "\n";
            out += "cfn=" + names(p.functions()[callee].full) + "\n";
            out += "calls=" + std::to_string(call.count) + " " + hex(entryOf(callee)) + " " +
                   std::to_string(lineNumber(p.functions()[callee].line)) + "\n";
            out += hex(site) + " " + std::to_string(lineNumber(siteLine)) + " " + std::to_string(call.inclusive.cycles) +
                   " " + femtocoulombs(call.inclusive.charge) + "\n";
        }
        out += "\n";
    }
    out += "totals: " + std::to_string(p.total().cycles) + " " + femtocoulombs(p.total().charge) + "\n";
    return out;
}

}  // namespace tdr71x::report
