/*
 * Turns what a PowerModel counted into a text table and into JSON, and keeps no state of its own:
 * the model is only read. energyTable gathers its lines in one string and wraps the long ones at
 * the end through fitted. energyJson takes the summary and appends one element per wake cycle and
 * per state change, from the same functions that are offered singly. Both outputs take the battery
 * projection from batteryLife. Model times are in picoseconds and are given relative to originPs,
 * which must not be later than the times it is subtracted from, since the difference is unsigned.
 */
#include "report/energy_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace tdr71x::report {

namespace {

using model::Charge;
using model::EnergyBreakdown;
using model::kAlternatives;
using model::PowerModel;
using model::SmcMode;
using model::Tally;

constexpr double kPsPerMsD = 1e9;

// A double holds every whole picosecond only up to 2^53, about 2.5 hours; past that the result is
// rounded, while the _ps members of the JSON stay exact integers.
double ms(std::uint64_t ps) { return static_cast<double>(ps) / kPsPerMsD; }
double microcoulombs(Charge c) { return model::coulombs(c) * 1e6; }
// An attoampere is 1e-18 A and so 1e-12 µA: 5.531e15 of them give 5531 µA.
double microamps(model::Attoamps a) { return static_cast<double>(a) * 1e-12; }
double seconds(std::uint64_t ps) { return static_cast<double>(ps) * 1e-12; }
double share(double part, double whole) { return whole > 0 ? part / whole : 0.0; }

// The arguments go through C varargs, so a std::string has to be passed as its c_str(). Text past
// 255 bytes is cut.
std::string format(const char* fmt, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

// The number takes at least five characters, so 6.25 % and 100.0 % line up at the decimal point.
std::string percent(double fraction) { return format("%5.1f %%", 100.0 * fraction); }

// The characters a terminal shows for `text` (µ is two bytes and one character).
std::size_t shownWidth(std::string_view text) {
    std::size_t shown = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "µA" is three bytes, of
    // which the first and the last count, giving 2.
    for (const char c : text) shown += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
    return shown;
}

// `text` padded with spaces to `width` characters as a terminal shows them, on the left or on the right.
std::string pad(const std::string& text, std::size_t width, bool left = true) {
    const std::size_t shown = shownWidth(text);
    // The test keeps the unsigned difference from wrapping. Text wider than its column is left
    // whole and pushes the rest of the line to the right.
    const std::string fill(width > shown ? width - shown : 0, ' ');
    return left ? fill + text : text + fill;
}

// Every line of `text` within kTableColumns: a longer one (a long profile
// name or path) goes on at the last space that fits, indented under itself.
std::string fitted(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        // The last line may lack a newline: find then gives npos, and min turns that into the end
        // of the text.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line(text.data() + at, end - at);
        const std::size_t indent = line.find_first_not_of(' ');
        // Continuations go four columns deeper than the line they belong to: 2 spaces become 6. A
        // line with nothing but spaces has no first character, and adding 4 to npos would wrap.
        const std::string more(indent == std::string_view::npos ? 4 : indent + 4, ' ');
        bool first = true;
        while (shownWidth(line) > kTableColumns) {
            // The last space within the width (counted in bytes: a narrower cut is harmless).
            const std::size_t limit = first ? kTableColumns : kTableColumns - more.size();
            // One byte more than the limit is searched, because the space at the cut is dropped:
            // with a limit of 100, a space at index 100 still leaves a piece of 100 bytes.
            const std::size_t cut = line.substr(0, limit + 1).rfind(' ');
            // A cut within the leading spaces would put out a blank piece, so it counts as no cut
            // at all.
            if (cut == std::string_view::npos || cut <= line.find_first_not_of(' ')) break;  // one word: as it is
            out += (first ? "" : more) + std::string(line.substr(0, cut)) + "\n";
            line.remove_prefix(cut + 1);
            first = false;
        }
        // A newline is put back only where the text had one, so text without a final newline stays
        // without it.
        out += (first ? "" : more) + std::string(line) + (end < text.size() ? "\n" : "");
        at = end + 1;
    }
    return out;
}

std::string batteryName(double mah) {
    // The exact comparison works because the default capacity is this very constant, passed on
    // without arithmetic.
    return mah == kCr2032Mah ? "a CR2032 cell (225 mAh)" : format("a %g mAh cell", mah);
}

// The columns of the table: a name, then figures right-aligned.
constexpr std::size_t kNameWidth = 26;
constexpr std::size_t kColumnWidths[] = {10, 9, 11, 11, 10};

std::string columns(const std::string& name, std::initializer_list<std::string> figures) {
    std::string line = "  " + pad(name, kNameWidth, false);
    std::size_t i = 0;
    // Figures past the fifth would reuse the last width, so a longer list cannot read beyond the
    // array. With five figures that fit their columns a line is 84 characters wide.
    for (const std::string& f : figures) line += " " + pad(f, kColumnWidths[std::min(i++, std::size(kColumnWidths) - 1)]);
    return line + "\n";
}

// The two shares are independent: a mode may take 1 % of the time and 90 % of the charge. Passing
// the total as its own tally gives the closing row, with 100 % in both places.
std::string row(const std::string& name, const Tally& t, const Tally& total) {
    return columns(name, {withPrefix(seconds(t.timePs), "s"),
                          percent(share(static_cast<double>(t.timePs), static_cast<double>(total.timePs))),
                          withPrefix(t.averageAmps(), "A"), withPrefix(model::coulombs(t.charge), "C"),
                          percent(share(model::coulombs(t.charge), model::coulombs(total.charge)))});
}

// A phase's charge with its RUN time in kAlternatives[i], summed over a breakdown's phases.
Charge chargeInstead(const EnergyBreakdown& e, std::size_t alternative) {
    Charge c = 0;
    for (const model::PhaseTally& p : e.phases) c += p.instead[alternative];
    return c;
}

// Without RUN time there is nothing to move to WAIT or VLPR, and energyTable leaves that
// comparison out.
bool anyRunTime(const EnergyBreakdown& e) { return e.mode(SmcMode::Run).timePs != 0; }

nlohmann::json tallyJson(const Tally& t, const Tally& total) {
    return {{"time_ms", ms(t.timePs)},
            {"time_share", share(static_cast<double>(t.timePs), static_cast<double>(total.timePs))},
            {"average_current_ua", t.averageAmps() * 1e6},
            {"charge_uc", microcoulombs(t.charge)},
            {"charge_share", share(model::coulombs(t.charge), model::coulombs(total.charge))}};
}

// Shares are of the breakdown handed in, so a cycle's phases are measured against that cycle and
// not against the run. Phases without time are kept, which makes an element's position its phase
// index; the breakdown must come from the same model as the names.
nlohmann::json phasesJson(const PowerModel& power, const EnergyBreakdown& e) {
    nlohmann::json phases = nlohmann::json::array();
    for (std::size_t i = 0; i < e.phases.size(); ++i) {
        const model::PhaseTally& p = e.phases[i];
        nlohmann::json j = tallyJson(p.tally, e.total);
        j["phase"] = power.phaseNames()[i];
        nlohmann::json instead;
        for (std::size_t a = 0; a < kAlternatives.size(); ++a) {
            const double c = microcoulombs(p.instead[a]);
            // The saving is negative where the alternative costs more: 12 µC in fact against 9 µC
            // instead gives 3, against 14 µC it gives -2.
            instead[std::string(toString(kAlternatives[a]))] = {{"charge_uc", c},
                                                               {"saved_uc", microcoulombs(p.tally.charge) - c}};
        }
        j["run_time_instead"] = instead;
        phases.push_back(j);
    }
    return phases;
}

}  // namespace

// Scales by thousands until the number is at least 1, moving one prefix down each time, and then
// corrects upward. 2.28e-6 A takes two steps, from index 4 to index 2, and prints as "2.280 µA".
// Values below one pico stay in pico as a fraction, since the index stops at 0.
std::string withPrefix(double value, const char* unit) {
    // From pico to exa, in steps of a thousand (a million seconds at 48 MHz is 48 T cycles).
    static constexpr const char* kPrefixes[] = {"p", "n", "\u00B5", "m", "", "k", "M", "G", "T", "P", "E"};
    constexpr int kNone = 4;
    // Zero would otherwise be scaled down to the smallest prefix, as it never reaches 1. Infinity
    // and NaN are shown as 0 too.
    if (value == 0.0 || !std::isfinite(value)) return format("0 %s", unit);
    int p = kNone;
    double v = value;
    while (std::fabs(v) < 1.0 && p > 0) {
        v *= 1000.0;
        --p;
    }
    // Long times stay in seconds.
    if (std::string_view(unit) == "s" && std::fabs(value) >= 999.95) return format("%.0f s", value);
    // 999.95 rounds to 1000 at four digits: the next prefix reads better.
    while (std::fabs(v) >= 999.95 && p + 1 < static_cast<int>(std::size(kPrefixes))) {
        // For example 0.99996 A was scaled to 999.96 mA, which would print as 1000; one step back
        // makes it 1.000 A.
        v /= 1000.0;
        ++p;
    }
    // Past the last prefix the digits go on, never in an exponent.
    if (std::fabs(v) >= 999.95) return format("%.0f %s%s", v, kPrefixes[p], unit);
    // The # flag keeps trailing zeros, so 2.5 prints as 2.500 and figures in a column have the
    // same number of digits.
    return format("%#.4g %s%s", v, kPrefixes[p], unit);
}

std::string lifetime(double s) {
    const double hours = s / 3600.0, days = hours / 24.0, years = days / 365.25;
    if (years >= 1.0) return format("%.3g years", years);
    if (days >= 1.0) return format("%.3g days", days);
    return format("%.3g hours", hours);
}

std::optional<BatteryLife> batteryLife(const PowerModel& power, double mah) {
    const auto& cycles = power.cycles();
    if (cycles.empty()) return std::nullopt;
    const model::WakeCycle& last = cycles.back();
    const double amps = last.energy.total.averageAmps();
    if (amps <= 0.0) return std::nullopt;
    return BatteryLife{cycles.size() - 1, amps, mah * 3.6 / amps};
}

// Needs a list of changes that is not empty and is sorted by time. The search finds the first
// change later than timePs, and the one before it is in effect: with changes at 0, 5, 5 and 9,
// time 5 gives the second of the two at 5. A time before the first change gets the first change's
// current.
model::Attoamps currentAt(const PowerModel& power, std::uint64_t timePs) {
    const auto& changes = power.changes();
    const auto after = std::upper_bound(changes.begin(), changes.end(), timePs,
                                        [](std::uint64_t t, const model::PowerChange& c) { return t < c.timePs; });
    return after == changes.begin() ? changes.front().current : std::prev(after)->current;
}

std::string energyTable(const PowerModel& power, const EnergyOptions& options) {
    const model::PowerProfile& profile = power.profile();
    const EnergyBreakdown run = power.run();
    std::string out = "energy, from the power profile " + options.profileSource +
                      (options.profileBuiltIn ? " (built in)" : "") + ":";
    // So far the text is a single line, so its width plus a space and the name tells whether the
    // name still fits; otherwise the name goes on a line of its own.
    out += (shownWidth(out) + 1 + shownWidth(profile.name) <= kTableColumns ? " " : "\n  ") + profile.name + "\n";
    out += columns("power mode", {"time", "of time", "average", "charge", "of charge"});
    // The index doubles as the SmcMode value, so the enumerators must run from 0 in the order of
    // the modes array. Modes that were never entered get no row.
    for (std::size_t m = 0; m < model::kSmcModes; ++m)
        if (run.modes[m].timePs != 0) out += row(std::string(toString(static_cast<SmcMode>(m))), run.modes[m], run.total);
    if (std::any_of(run.phases.begin(), run.phases.end(), [](const auto& p) { return p.tally.timePs != 0; })) {
        out += "  phase of the wake cycle\n";
        for (std::size_t i = 0; i < run.phases.size(); ++i)
            if (run.phases[i].tally.timePs != 0) out += row(power.phaseNames()[i], run.phases[i].tally, run.total);
    }
    out += row("the run", run.total, run.total);
    const double volts = profile.supplyMillivolts / 1000.0;
    // Charge times voltage is energy, with the supply taken as constant: 10 mC at 3 V are 30 mJ.
    out += format("  the run drew %s, %s at %g V\n", withPrefix(model::coulombs(run.total.charge), "C").c_str(),
                  withPrefix(model::coulombs(run.total.charge) * volts, "J").c_str(), volts);

    const auto& cycles = power.cycles();
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        const model::WakeCycle& c = cycles[i];
        // Cycles are numbered from 1 here, as in the battery line further down and in the JSON's
        // battery member.
        out += "  wake cycle " + std::to_string(i + 1) + ": " + withPrefix(seconds(c.startPs - options.originPs), "s") +
               " to " + withPrefix(seconds(c.endPs - options.originPs), "s") + ", " + withPrefix(model::coulombs(c.energy.total.charge), "C") +
               ", average " + withPrefix(c.energy.total.averageAmps(), "A") + "\n";
        std::string phases;
        for (std::size_t p = 0; p < c.energy.phases.size(); ++p)
            phases += format("%s%s %.1f %%", p ? ", " : "", power.phaseNames()[p].c_str(),
                             100.0 * share(model::coulombs(c.energy.phases[p].tally.charge),
                                           model::coulombs(c.energy.total.charge)));
        if (!phases.empty()) out += "    of its charge: " + phases + "\n";
    }

    const std::optional<BatteryLife> life = batteryLife(power, options.batteryMah);
    if (life) {
        out += "  " + batteryName(options.batteryMah) + " lasts " + lifetime(life->seconds) + " if cycle " +
               std::to_string(life->cycle + 1) + " repeats\n";
    } else {
        out += "  no complete wake cycle yet: no battery life to project\n";
    }

    // What polling in RUN costs: the phases' RUN time in WAIT or VLPR instead.
    if (anyRunTime(run) && !run.phases.empty()) {
        out += "  what the RUN time would cost in WAIT (the same clocks, the core stopped)\n"
               "  or in VLPR (" + withPrefix(profile.mode(SmcMode::Vlpr).clockHz, "Hz") + " from the LIRC, the 48 MHz IRC off)\n";
        // The headings are fixed text, while the figures below come from instead[0] and
        // instead[1]: kAlternatives must hold WAIT first and VLPR second.
        out += columns("phase", {"in RUN", "in WAIT", "saved", "in VLPR", "saved"});
        for (std::size_t i = 0; i < run.phases.size(); ++i) {
            const model::PhaseTally& p = run.phases[i];
            // A phase that neither alternative would change, such as one without RUN time, has
            // nothing to compare.
            if (p.instead[0] == p.tally.charge && p.instead[1] == p.tally.charge) continue;
            const auto saved = [&](std::size_t a) {
                return percent(1.0 - share(model::coulombs(p.instead[a]), model::coulombs(p.tally.charge)));
            };
            out += columns(power.phaseNames()[i],
                           {withPrefix(model::coulombs(p.tally.charge), "C"),
                            withPrefix(model::coulombs(p.instead[0]), "C"), saved(0),
                            withPrefix(model::coulombs(p.instead[1]), "C"), saved(1)});
        }
        if (life) {
            const model::WakeCycle& c = cycles[life->cycle];
            for (std::size_t a = 0; a < kAlternatives.size(); ++a) {
                const Charge instead = chargeInstead(c.energy, a);
                // The cycle keeps its length and only its charge is exchanged. If 40 µC remain
                // over 2 s, the average is 20 µA, and 810 C last 4.05e7 s, shown as "1.28 years".
                const double amps = model::coulombs(instead) / seconds(c.endPs - c.startPs);
                out += "  with its RUN time in " + std::string(toString(kAlternatives[a])) + ", cycle " +
                       std::to_string(life->cycle + 1) + " would draw " + withPrefix(model::coulombs(instead), "C") +
                       " and the cell would last " + lifetime(options.batteryMah * 3.6 / amps) + "\n";
            }
        }
    }
    // Wrapping comes last, over the whole text, because profile names, paths and phase names can
    // be of any length.
    return fitted(out);
}

// Requires at least one recorded state change, since the start time is read from the first one.
// The end is that start plus the tallied time.
nlohmann::json energySummaryJson(const PowerModel& power, const EnergyOptions& options) {
    using nlohmann::json;
    const model::PowerProfile& profile = power.profile();
    const EnergyBreakdown run = power.run();
    json e;
    e["profile"] = {{"source", options.profileSource},
                    {"built_in", options.profileBuiltIn},
                    {"name", profile.name},
                    {"supply_v", profile.supplyMillivolts / 1000.0}};
    e["time_ms"] = ms(run.total.timePs);
    e["charge_uc"] = microcoulombs(run.total.charge);
    e["average_current_ua"] = run.total.averageAmps() * 1e6;
    // Microcoulombs times volts are microjoules; the division by 1000 turns the supply's
    // millivolts into volts.
    e["energy_uj"] = microcoulombs(run.total.charge) * profile.supplyMillivolts / 1000.0;

    json modes = json::array();
    for (std::size_t m = 0; m < model::kSmcModes; ++m) {
        if (run.modes[m].timePs == 0) continue;
        json j = tallyJson(run.modes[m], run.total);
        j["mode"] = std::string(toString(static_cast<SmcMode>(m)));
        modes.push_back(j);
    }
    e["modes"] = modes;
    e["phases"] = phasesJson(power, run);

    if (const std::optional<BatteryLife> life = batteryLife(power, options.batteryMah)) {
        e["battery"] = {{"capacity_mah", options.batteryMah},
                        {"cycle", life->cycle + 1},
                        {"average_current_ua", life->averageAmps * 1e6},
                        {"life_hours", life->seconds / 3600.0},
                        {"life_days", life->seconds / 86400.0}};
    } else {
        // The key is written even without a projection, so a reader finds null and not a missing
        // member.
        e["battery"] = nullptr;
    }
    e["state_changes_dropped"] = power.changesDropped();
    const std::uint64_t start = power.changes().front().timePs - options.originPs;
    e["start_ps"] = start;
    e["end_ps"] = start + run.total.timePs;
    return e;
}

// Shares are of this cycle's own total. Start and end are given twice, as milliseconds for reading
// and as exact picoseconds for computing.
nlohmann::json wakeCycleJson(const PowerModel& power, const model::WakeCycle& c, std::uint64_t originPs) {
    using nlohmann::json;
    json modesOfCycle = json::array();
    for (std::size_t m = 0; m < model::kSmcModes; ++m) {
        if (c.energy.modes[m].timePs == 0) continue;
        json j = tallyJson(c.energy.modes[m], c.energy.total);
        j["mode"] = std::string(toString(static_cast<SmcMode>(m)));
        modesOfCycle.push_back(j);
    }
    return {{"start_ms", ms(c.startPs - originPs)},
            {"end_ms", ms(c.endPs - originPs)},
            {"start_ps", c.startPs - originPs},
            {"end_ps", c.endPs - originPs},
            {"charge_uc", microcoulombs(c.energy.total.charge)},
            {"average_current_ua", c.energy.total.averageAmps() * 1e6},
            {"modes", modesOfCycle},
            {"phases", phasesJson(power, c.energy)}};
}

nlohmann::json stateChangeJson(const PowerModel& power, const model::PowerChange& c, std::uint64_t originPs) {
    using nlohmann::json;
    const model::PowerState& s = c.state;
    // Made as arrays from the start: a default json is null, so a state with no open gate would
    // otherwise give null and not [].
    json sources = json::array(), gates = json::array(), lpuarts = json::array();
    for (std::size_t i = 0; i < model::kClockSources; ++i) {
        const auto source = static_cast<model::ClockSource>(i);
        if (s.has(source)) sources.push_back(std::string(toString(source)));
    }
    for (std::size_t i = 0; i < model::kPeripherals; ++i) {
        const auto peripheral = static_cast<model::Peripheral>(i);
        if (s.gateOpen(peripheral)) gates.push_back(std::string(toString(peripheral)));
    }
    for (unsigned i = 0; i < 2; ++i)
        if (s.lpuartBusy(i)) lpuarts.push_back("lpuart" + std::to_string(i));
    // A phase index beyond the model's names stands for no phase and is written as null, which
    // also keeps the lookup within range.
    return {{"time_ps", c.timePs - originPs},
            {"time_ms", ms(c.timePs - originPs)},
            {"current_ua", microamps(c.current)},
            {"mode", std::string(toString(s.mode))},
            {"phase", c.phase < power.phaseNames().size() ? json(power.phaseNames()[c.phase]) : json(nullptr)},
            {"core_hz", s.coreHz},
            {"bus_hz", s.busHz},
            {"clock_sources", sources},
            {"clock_gates", gates},
            {"lpuart_active", lpuarts},
            {"lcd_on", s.lcdOn},
            {"lcd_frame_hz", s.lcdFrameHz()}};
}

// Holds the complete section in memory, each cycle and state change included; for long runs the
// functions it calls can serve a writer that puts out one element at a time.
nlohmann::json energyJson(const PowerModel& power, const EnergyOptions& options) {
    using nlohmann::json;
    json e = energySummaryJson(power, options);
    json cycles = json::array();
    for (const model::WakeCycle& c : power.cycles()) cycles.push_back(wakeCycleJson(power, c, options.originPs));
    e["cycles"] = cycles;
    json changes = json::array();
    for (const model::PowerChange& c : power.changes()) changes.push_back(stateChangeJson(power, c, options.originPs));
    e["state_changes"] = changes;
    return e;
}

}  // namespace tdr71x::report
