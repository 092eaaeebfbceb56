/*
 * Turns one profile into a text table of the costliest functions and into two JSON arrays, one by
 * function and one by line. Shares are fractions of the profile's total, including those with
 * callees, so inclusive shares of several functions can add up to more than 1. The JSON builders
 * call costJson twice per entry and tell the two sets of figures apart by a key prefix.
 */
#include "report/profile_report.h"

#include <cstdio>

#include "report/energy_report.h"

namespace tdr71x::report {

namespace {

using nlohmann::json;
using profile::Profile;

double microcoulombs(profile::Charge c) { return model::coulombs(c) * 1e6; }
// An empty total gives 0 instead of NaN, which JSON cannot express.
double share(double part, double whole) { return whole > 0 ? part / whole : 0.0; }

std::string percent(double fraction) {
    char text[32];
    std::snprintf(text, sizeof text, "%5.1f %%", 100.0 * fraction);
    return text;
}

std::string pad(const std::string& text, std::size_t width, bool left = true) {
    std::size_t shown = 0;
    // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
    // skipped. A "µ" takes two bytes but one column, so counting bytes would shift its row.
    for (const char c : text) shown += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
    // The test comes first because the unsigned difference would wrap for a text wider than the
    // column.
    const std::string fill(width > shown ? width - shown : 0, ' ');
    return left ? fill + text : text + fill;
}

std::string cycles(std::uint64_t n) {
    // Up to 9999 the count is exact; from 10000 it is shortened with a prefix.
    if (n < 10000) return std::to_string(n);
    return withPrefix(static_cast<double>(n), "");
}

// The argument is an index into the line table, not a source line number. The empty string for
// kNoLine becomes null in functionsJson.
std::string where(const Profile& p, std::uint32_t line) {
    if (line == profile::kNoLine) return {};
    const profile::LineTable& t = p.code().lineTable();
    return t.files()[t.lines()[line].file] + ":" + std::to_string(t.lines()[line].line);
}

json costJson(const profile::Cost& c, const profile::Cost& total, const std::string& prefix) {
    // The library reads a braced list of pairs that each begin with a string as an object.
    return {{prefix + "cycles", c.cycles},
            {prefix + "cycles_share", share(static_cast<double>(c.cycles), static_cast<double>(total.cycles))},
            {prefix + "charge_uc", microcoulombs(c.charge)},
            {prefix + "charge_share", share(model::coulombs(c.charge), model::coulombs(total.charge))}};
}

}  // namespace

std::string chargeTable(const Profile& p, std::size_t top) {
    const auto functions = p.byFunction();
    const profile::Cost total = p.total();
    std::string out = "  where the charge goes: ";
    if (functions.empty()) return out + "nothing has run yet\n";
    out += functions.size() <= top ? "every function" : "the top " + std::to_string(top) + " of " +
                                                          std::to_string(functions.size()) + " functions";
    out += ", by its own charge\n";
    // The name fills 26 columns from the left; the figures are aligned right in 10 each.
    const auto row = [](const std::string& name, std::initializer_list<std::string> figures) {
        std::string line = "  " + pad(name, 26, false);
        for (const std::string& f : figures) line += " " + pad(f, 10);
        return line + "\n";
    };
    out += row("function", {"cycles", "of cycles", "charge", "of charge", "with calls"});
    // Nothing is sorted here: the rows keep the order of byFunction(), which decides what counts
    // as the top.
    for (std::size_t i = 0; i < functions.size() && i < top; ++i) {
        const profile::FunctionCost& f = functions[i];
        std::string name = p.name(f.function);
        // 24 bytes and the two dots fill the column of 26 exactly.
        if (name.size() > 26) name = name.substr(0, 24) + "..";
        out += row(name, {cycles(f.exclusive.cycles),
                          percent(share(static_cast<double>(f.exclusive.cycles), static_cast<double>(total.cycles))),
                          withPrefix(model::coulombs(f.exclusive.charge), "C"),
                          percent(share(model::coulombs(f.exclusive.charge), model::coulombs(total.charge))),
                          withPrefix(model::coulombs(f.inclusive.charge), "C")});
    }
    return out;
}

json functionsJson(const Profile& p) {
    json list = json::array();
    const profile::Cost total = p.total();
    for (const profile::FunctionCost& f : p.byFunction()) {
        const profile::Function& fn = p.functions()[f.function];
        json item{{"function", fn.readable}, {"symbol", fn.name}, {"calls", f.calls}};
        const std::string at = where(p, fn.line);
        item["source"] = at.empty() ? json(nullptr) : json(at);
        // Merges the figures into the item; the prefix on the second call keeps it from
        // overwriting the first.
        item.update(costJson(f.exclusive, total, ""));
        item.update(costJson(f.inclusive, total, "inclusive_"));
        list.push_back(std::move(item));
    }
    return list;
}

json linesJson(const Profile& p) {
    json list = json::array();
    const profile::Cost total = p.total();
    const profile::LineTable& t = p.code().lineTable();
    for (const profile::LineCost& l : p.byLine()) {
        // A line is left out only if it has neither executions nor inclusive cycles.
        if (l.executions == 0 && l.inclusive.cycles == 0) continue;
        json item{{"file", t.files()[t.lines()[l.line].file]}, {"line", t.lines()[l.line].line},
                  {"executions", l.executions}};
        item.update(costJson(l.exclusive, total, ""));
        item.update(costJson(l.inclusive, total, "inclusive_"));
        list.push_back(std::move(item));
    }
    return list;
}

}  // namespace tdr71x::report
