/*
 * Reads a power profile from strict YAML into the model's figures. The text is parsed into a tree
 * of nodes, and Reader walks it map by map, requiring exactly the expected keys and converting
 * each figure with integer arithmetic from its written unit to the stored one. Errors inside the
 * walk carry the place of the offending node and are turned into PowerProfileError, with the
 * source's name, at the outer edge. Loading from a file adds a size limit and then takes the same
 * path as a text in memory.
 */
#include "run/power_profile_file.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "files.h"
#include "text/strict_yaml.h"

namespace tdr71x::run {

// Defined by the source the build makes from the shipped profile.
extern const char kDefaultPowerProfile[];
extern const char kDefaultPowerProfileSource[];

namespace {

using model::Attoamps;
namespace yaml = text::yaml;
using yaml::Node;
using u128 = unsigned __int128;

struct Unit {
    std::string_view name;
    int exponent;  // the figure in the stored unit is the number times 10^exponent
};

// The values index kLimit, so the order here and the order of the limits must stay the same.
enum class Quantity { Current, CurrentPerMhz, CurrentPerHz, Frequency, Voltage };

// Figures are stored in attoamperes, so 1 A is 10^18. Micro has three spellings: the letter u, the
// micro sign (U+00B5) and the Greek mu (U+03BC), which look alike but compare as different texts.
constexpr Unit kCurrentUnits[] = {{"A", 18}, {"mA", 15}, {"uA", 12}, {"\u00B5A", 12}, {"\u03BCA", 12},
                                  {"nA", 9},  {"pA", 6}};
constexpr Unit kFrequencyUnits[] = {{"Hz", 0}, {"kHz", 3}, {"MHz", 6}};
constexpr Unit kVoltageUnits[] = {{"V", 3}, {"mV", 0}};  // stored in millivolts

// The largest figure a profile may hold: 10 A, 10 A per MHz or per Hz, 4 GHz, 4 kV.
constexpr u128 kLimit[] = {10'000'000'000'000'000'000ULL, 10'000'000'000'000'000'000ULL,
                           10'000'000'000'000'000'000ULL, 4'000'000'000ULL, 4'000'000ULL};

std::string_view unitsText(Quantity q) {
    switch (q) {
        case Quantity::Current: return "A, mA, uA, nA, pA";
        case Quantity::CurrentPerMhz: return "A/MHz, mA/MHz, uA/MHz, nA/MHz";
        case Quantity::CurrentPerHz: return "uA/Hz, nA/Hz, pA/Hz";
        case Quantity::Frequency: return "Hz, kHz, MHz";
        case Quantity::Voltage: return "V, mV";
    }
    return "";
}

std::string_view example(Quantity q) {
    switch (q) {
        case Quantity::Current: return "1.5 uA";
        case Quantity::CurrentPerMhz: return "100 uA/MHz";
        case Quantity::CurrentPerHz: return "30 nA/Hz";
        case Quantity::Frequency: return "48 MHz";
        case Quantity::Voltage: return "3 V";
    }
    return "";
}

// Gives the power of ten for a unit, or nothing if the quantity does not take it. A rate is split
// into a current unit and its suffix: "uA/MHz" loses "/MHz" and is looked up as "uA", giving 12.
// The suffix itself adds nothing, as the figure is stored per MHz or per Hz.
std::optional<int> unitExponent(Quantity q, std::string_view unit) {
    const auto find = [](std::span<const Unit> units, std::string_view name) -> std::optional<int> {
        for (const Unit& u : units)
            if (u.name == name) return u.exponent;
        return std::nullopt;
    };
    switch (q) {
        case Quantity::Current: return find(kCurrentUnits, unit);
        case Quantity::Frequency: return find(kFrequencyUnits, unit);
        case Quantity::Voltage: return find(kVoltageUnits, unit);
        case Quantity::CurrentPerMhz:
        case Quantity::CurrentPerHz: {
            const std::string_view per = q == Quantity::CurrentPerMhz ? "/MHz" : "/Hz";
            // The `<=` also refuses a bare "/MHz", which has no current unit before it.
            if (unit.size() <= per.size() || unit.substr(unit.size() - per.size()) != per) return std::nullopt;
            return find(kCurrentUnits, unit.substr(0, unit.size() - per.size()));
        }
    }
    return std::nullopt;
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// A decimal number with its unit, read exactly into the stored unit (rounded
// to the nearest at its last digit); the reason it cannot be read otherwise.
struct Reading {
    std::optional<u128> value;
    std::string error;
};

// Collects the digits as one integer and the decimal point as a negative exponent, then adds the
// unit's exponent. "1.5 uA" gives mantissa 15 and exponent -1 + 12 = 11, thus 1'500'000'000'000
// attoamperes. No floating point is involved, so the written decimal is not disturbed before the
// final rounding.
Reading readFigure(const std::string& text, Quantity q) {
    const auto fail = [&](std::string why) { return Reading{std::nullopt, std::move(why)}; };
    const std::string quoted = "\"" + text + "\"";
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    // The sign alone decides, so "-0 A" is refused too.
    if (i < text.size() && text[i] == '-') return fail(quoted + " is negative");
    if (i < text.size() && text[i] == '+') ++i;
    u128 mantissa = 0;
    int exponent = 0;
    unsigned digits = 0;
    bool point = false;
    bool sawDigit = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        sawDigit = true;
        // At most 36 significant digits are kept, which stays below 10^36 and so fits in 128 bits.
        // Leading zeros are not counted, but those after the point still lower the exponent:
        // "0.005" becomes mantissa 5 and exponent -3.
        if (digits < 36) {
            mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
            if (mantissa != 0) ++digits;
            if (point) --exponent;
        } else if (!point) {
            ++exponent;  // digits beyond 36 are below any unit's resolution
        }
    }
    if (!sawDigit)
        return fail(quoted + " is not a figure: a number and its unit, for example " + std::string(example(q)));
    // An exponent is taken only if a digit follows the e and its optional sign; otherwise `i`
    // stays put and the e is read as the start of the unit. "1.5e-3 mA" gives -1 - 3 + 15 = 11,
    // the same figure as "1.5 uA".
    if (i + 1 < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        const bool minus = text[j] == '-';
        if (text[j] == '-' || text[j] == '+') ++j;
        int e = 0;
        const std::size_t start = j;
        // Clamping at 999 keeps a long run of digits from overflowing the int, and is still far
        // beyond any exponent that yields a figure within the limits from a short number.
        for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j) e = std::min(e * 10 + (text[j] - '0'), 999);
        if (j > start) {
            exponent += minus ? -e : e;
            i = j;
        }
    }
    while (i < text.size() && isSpace(text[i])) ++i;
    std::string_view unit(text);
    unit = unit.substr(i);
    while (!unit.empty() && isSpace(unit.back())) unit.remove_suffix(1);
    if (unit.empty()) return fail(quoted + " has no unit (" + std::string(unitsText(q)) + ")");
    const std::optional<int> scale = unitExponent(q, unit);
    if (!scale)
        return fail(quoted + ": unknown unit \"" + std::string(unit) + "\" (" + std::string(unitsText(q)) + ")");

    const u128 limit = kLimit[static_cast<int>(q)];
    int e = exponent + *scale;
    u128 value = mantissa;
    if (e >= 0) {
        // The limit is tested before each multiplication, so the value cannot overflow however
        // large the exponent is. Zero leaves at once, which makes "0e999 A" a valid 0.
        for (; e > 0 && value != 0; --e) {
            if (value > limit) break;
            value *= 10;
        }
        if (e > 0 && value != 0) return fail(quoted + " is out of range");
    } else {
        u128 divisor = 1;
        // The divisor stops growing once it exceeds the mantissa. If some exponent is then left
        // over, the true figure is below a tenth of the stored unit and becomes 0. Otherwise
        // adding half the divisor rounds halves up: "2.5 mV" gives (25 + 5) / 10 = 3.
        for (; e < 0 && divisor <= mantissa; ++e) divisor *= 10;
        value = e < 0 ? 0 : (mantissa + divisor / 2) / divisor;
    }
    // Catches what the loop above lets through: a last multiplication that passes the limit, or a
    // mantissa that was too large with nothing left to scale.
    if (value > limit) return fail(quoted + " is out of range");
    return Reading{value, {}};
}

class Reader {
public:
    // Being noreturn, it lets the callers go on without an else, for example to use an entry just
    // found to be present.
    [[noreturn]] void error(const Node& at, const std::string& what) const { throw yaml::Located(at.place, what); }

    // What `each` is handed: a key, its value, the value's path, the key's node.
    using Each = std::function<void(std::string_view, const Node&, const std::string&, const Node&)>;

    // The map at `path` (named by the key node `at`), its keys exactly `keys`,
    // each handed to `each` in the order of `keys`. A missing key is reported
    // at the map's own key, a wrong one where it stands.
    void map(const Node& node, const Node& at, const std::string& path,
             std::span<const std::string_view> keys, const Each& each) const {
        if (node.kind != Node::Kind::Map) error(node, path + " must be a map of " + list(keys));
        // The strict reader has refused a key given twice already.
        std::vector<const yaml::Entry*> found(keys.size(), nullptr);
        for (const yaml::Entry& e : node.entries) {
            // keys.size() serves as the mark for "not found", as it is one past the last valid
            // index.
            std::size_t index = keys.size();
            for (std::size_t i = 0; i < keys.size(); ++i)
                if (keys[i] == e.key.text) index = i;
            if (index == keys.size())
                error(e.key, "unknown key \"" + e.key.text + "\" in " + path + " (" + list(keys) + ")");
            found[index] = &e;
        }
        // Handing over starts after the whole map has been checked for unknown keys, so these are
        // reported before a missing key or a bad value further down.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::string key(keys[i]);
            if (!found[i]) error(at, path + ": missing \"" + key + "\"");
            each(keys[i], found[i]->value, path + "." + key, found[i]->key);
        }
    }

    u128 figure(const Node& node, const std::string& path, Quantity q) const {
        if (node.kind != Node::Kind::Scalar)
            error(node, path + " must be a figure with its unit, for example " + std::string(example(q)));
        const Reading r = readFigure(node.text, q);
        if (!r.value) error(node, path + ": " + r.error);
        return *r.value;
    }

    Attoamps current(const Node& node, const std::string& path, Quantity q = Quantity::Current) const {
        return static_cast<Attoamps>(figure(node, path, q));
    }

    model::PowerProfile profile(const Node& root) const {
        using namespace model;
        PowerProfile p;
        // An empty map is refused here with the full list of keys, rather than by map() with the
        // first missing one.
        if (root.kind != Node::Kind::Map || root.entries.empty())
            error(root, "a power profile is a map of name, supply, modes, clock_sources, peripherals");
        static constexpr std::string_view kTop[] = {"name", "supply", "modes", "clock_sources", "peripherals"};
        map(root, root, "the profile", kTop,
            [&](std::string_view key, const Node& v, const std::string&, const Node& at) {
                if (key == "name") {
                    if (v.kind != Node::Kind::Scalar) error(v, "name must be a text");
                    p.name = v.text;
                } else if (key == "supply") {
                    // Energy is the charge times the supply: none would make every cycle free.
                    constexpr u128 kMostMillivolts = 1'000'000;
                    const u128 mv = figure(v, "supply", Quantity::Voltage);
                    // The test is on the rounded figure, so "0.4 mV" becomes 0 and is refused. The
                    // upper bound is tighter than the general one for voltages.
                    if (mv == 0 || mv > kMostMillivolts)
                        error(v, "supply: \"" + v.text + "\" is out of range: more than 0 V and at most 1000 V");
                    p.supplyMillivolts = static_cast<std::uint32_t>(mv);
                } else if (key == "modes") {
                    modes(v, at, p);
                } else if (key == "clock_sources") {
                    std::array<std::string_view, kClockSources> names{};
                    for (std::size_t i = 0; i < kClockSources; ++i) names[i] = toString(static_cast<ClockSource>(i));
                    map(v, at, "clock_sources", names,
                        [&](std::string_view k, const Node& f, const std::string& path, const Node&) {
                            p.sources[indexOf(names, k)] = current(f, path);
                        });
                } else {
                    peripherals(v, at, p);
                }
            });
        return p;
    }

private:
    // The fallback of 0 is not reached from the callbacks below, because map() hands them only
    // keys taken from the same `names`.
    template <std::size_t N>
    static std::size_t indexOf(const std::array<std::string_view, N>& names, std::string_view key) {
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == key) return i;
        return 0;
    }

    static std::string lower(std::string_view s) {
        std::string out(s);
        for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return out;
    }

    static std::string list(std::span<const std::string_view> keys) {
        std::string out;
        for (const std::string_view k : keys) out += (out.empty() ? "" : ", ") + std::string(k);
        return out;
    }

    void modes(const Node& node, const Node& at, model::PowerProfile& p) const {
        using namespace model;
        // `names` holds views into these strings, so they must live until map() has returned.
        std::array<std::string, kSmcModes> owned;
        std::array<std::string_view, kSmcModes> names{};
        for (std::size_t i = 0; i < kSmcModes; ++i) {
            owned[i] = lower(toString(static_cast<SmcMode>(i)));
            names[i] = owned[i];
        }
        map(node, at, "modes", names,
            [&](std::string_view key, const Node& v, const std::string& path, const Node& keyNode) {
                const auto mode = static_cast<SmcMode>(indexOf(names, key));
                ModeFigure& f = p.modes[static_cast<std::size_t>(mode)];
                static constexpr std::string_view kClocked[] = {"current", "at", "per_mhz"};
                static constexpr std::string_view kStop[] = {"current"};
                // A clocked mode must give its current, the frequency it holds at and the slope
                // per MHz; the others take a current alone, and "at" or "per_mhz" there is an
                // unknown key.
                map(v, keyNode, path, clocked(mode) ? std::span<const std::string_view>(kClocked) : kStop,
                    [&](std::string_view k, const Node& x, const std::string& where, const Node&) {
                        if (k == "current") f.current = current(x, where);
                        else if (k == "at") f.clockHz = static_cast<std::uint32_t>(figure(x, where, Quantity::Frequency));
                        else f.perMhz = current(x, where, Quantity::CurrentPerMhz);
                    });
                // The check needs the mode's complete figure, so it comes after the inner map. Its
                // complaint is placed at the mode's key, as it may concern several values
                // together.
                if (const auto why = checkModeFigure(mode, f)) error(keyNode, path + ": " + *why);
            });
    }

    void peripherals(const Node& node, const Node& at, model::PowerProfile& p) const {
        using namespace model;
        std::array<std::string_view, kPeripherals> names{};
        for (std::size_t i = 0; i < kPeripherals; ++i) names[i] = toString(static_cast<Peripheral>(i));
        map(node, at, "peripherals", names,
            [&](std::string_view key, const Node& v, const std::string& path, const Node& keyNode) {
            const auto which = static_cast<Peripheral>(indexOf(names, key));
            PeripheralFigure& f = p.peripherals[static_cast<std::size_t>(which)];
            static constexpr std::string_view kGate[] = {"clock_gate"};
            static constexpr std::string_view kLpuart[] = {"clock_gate", "active"};
            static constexpr std::string_view kLcd[] = {"clock_gate", "enabled", "per_frame_hz"};
            // The clock gate's figure is common to all peripherals; the two LPUARTs and the LCD
            // replace the list with a longer one. The lists are static, so the span stays valid.
            std::span<const std::string_view> keys = kGate;
            if (which == Peripheral::Lpuart0 || which == Peripheral::Lpuart1) keys = kLpuart;
            if (which == Peripheral::Lcd) keys = kLcd;
            map(v, keyNode, path, keys,
                [&](std::string_view k, const Node& x, const std::string& where, const Node&) {
                    if (k == "clock_gate") f.clockGatePerMhz = current(x, where, Quantity::CurrentPerMhz);
                    else if (k == "active") f.active = current(x, where);
                    else if (k == "enabled") f.enabled = current(x, where);
                    else f.perFrameHz = current(x, where, Quantity::CurrentPerHz);
                });
        });
    }
};

}  // namespace

// yaml::Located is caught for both the parser and the reader, so a syntax error and a wrong figure
// reach the caller as the same type, with the place in front.
model::PowerProfile parsePowerProfile(std::string_view text, const std::string& source) {
    try {
        const std::optional<Node> root = yaml::parse(text, "power profile");
        if (!root)
            throw yaml::Located(yaml::Place{},
                                "the file is empty: a power profile is a map of name, supply, modes, clock_sources, "
                                "peripherals");
        return Reader().profile(*root);
    } catch (const yaml::Located& e) {
        throw PowerProfileError(yaml::where(source, e.place) + e.what());
    }
}

model::PowerProfile loadPowerProfile(const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes;
    try {
        // The size limit is handed to the file reader, so it applies before any parsing. A file
        // error has no place within the text and passes on its message alone.
        bytes = files::readRegularFile(path, kMaxPowerProfileBytes);
    } catch (const files::FileError& e) {
        throw PowerProfileError(e.what());
    }
    // The view borrows `bytes`, which lives until the parse has returned.
    return parsePowerProfile(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path.string());
}

std::string_view defaultPowerProfileText() { return kDefaultPowerProfile; }
std::string_view defaultPowerProfileSource() { return kDefaultPowerProfileSource; }

}  // namespace tdr71x::run
