// Scenario files: YAML, in the style of other simulators' scenarios.
//
//   name: digit 9 wakes up after nine seconds
//   timeout: 15s
//   steps:
//     - wait-serial: "input a number to show in SLCD: "
//     - write-serial: "9"
//     - expect-glass: "9999"
//     - expect-power: VLLS3
//     - delay: 9s
//     - expect-reset: wakeup
//     - wait-serial: "slcd low power example."
//
// write-serial-fault sends one byte with a fault in its frame: framing, parity or noise.
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cmath>
#include <string>

#include "script.h"

namespace tdr71x::cli {

namespace {

// Turns a parsed YAML tree into a Script, going down from script() through step() to the small
// readers of single values. It keeps nothing but the path, which it needs for messages. A value it
// refuses leaves through error() as an exception, so a caller gets a whole Script or none.
class Reader {
public:
    explicit Reader(std::filesystem::path path) : path_(std::move(path)) {}

    // YAML marks count lines and columns from 0 and editors count from 1, hence the two additions.
    // Being noreturn lets the readers below end on a call to it without a return value.
    [[noreturn]] void error(const YAML::Node& at, const std::string& what) const {
        const YAML::Mark m = at.Mark();
        throw ScenarioError(path_.string() + ":" + std::to_string(m.line + 1) + ":" + std::to_string(m.column + 1) +
                            ": " + what);
    }

    std::string text(const YAML::Node& n, const char* what) const {
        if (!n.IsScalar()) error(n, std::string(what) + " must be a text");
        return n.as<std::string>();
    }

    // A virtual duration: a number of milliseconds, or a number with ms, s or us.
    std::uint64_t duration(const YAML::Node& n, const char* what) const {
        if (!n.IsScalar()) error(n, std::string(what) + " must be a duration");
        const std::string s = n.as<std::string>();
        std::size_t used = 0;
        double value = 0;
        // stod stops at the first character that is no part of a number and puts that position in
        // `used`; it throws when there is no number at all or when it does not fit a double.
        try {
            value = std::stod(s, &used);
        } catch (const std::exception&) {
            error(n, std::string(what) + " \"" + s + "\" is not a duration (for example 250, 250ms, 9s)");
        }
        // What follows the number is the unit: "9s" leaves "s", and "250 ms" leaves " ms", whose
        // leading space is then dropped. Space after the unit stays and makes the unit unknown.
        std::string unit = s.substr(used);
        while (!unit.empty() && std::isspace(static_cast<unsigned char>(unit.front()))) unit.erase(0, 1);
        // Picoseconds are the time unit of the whole script: "9s" becomes 9e12, "250" and "250ms"
        // both become 2.5e11.
        double ps = 0;
        if (unit.empty() || unit == "ms") ps = value * 1e9;
        else if (unit == "s") ps = value * 1e12;
        else if (unit == "us") ps = value * 1e6;
        else error(n, std::string(what) + " \"" + s + "\": unknown unit \"" + unit + "\" (ms, s or us)");
        // Written as a negation so that NaN, which stod accepts as a text, is refused too: a
        // comparison with NaN is false.
        if (!(value >= 0) || !std::isfinite(ps) || ps > 1.8e19) error(n, std::string(what) + " \"" + s + "\" is out of range");
        return static_cast<std::uint64_t>(std::llround(ps));
    }

    model::PowerMode power(const YAML::Node& n) const {
        const std::string s = text(n, "a power mode");
        // Compares with the model's own names, so the spelling, capitals included, must be the one
        // toString() gives.
        for (const auto m : {model::PowerMode::Run, model::PowerMode::Sleep, model::PowerMode::Stop, model::PowerMode::Vlls3})
            if (s == model::toString(m)) return m;
        error(n, "unknown power mode \"" + s + "\" (RUN, SLEEP, STOP, VLLS3)");
    }

    model::ResetKind reset(const YAML::Node& n) const {
        const std::string s = text(n, "a reset cause");
        if (const auto kind = model::resetKindNamed(s)) return *kind;
        // The list in the message is built from the model's table, so a new reset name shows up
        // here without a change.
        std::string names;
        for (const model::ResetName& r : model::kResetNames) names += (names.empty() ? "" : ", ") + std::string(r.name);
        error(n, "unknown reset cause \"" + s + "\" (" + names + ")");
    }

    // `key: value` or `key: {<field>: value, within: duration}`.
    template <class Parse>
    auto withWithin(const YAML::Node& v, const char* field, Parse parse, std::optional<std::uint64_t>& within) const {
        // The long form is checked key by key before a value is used, so a misspelt `within` is
        // reported and not silently taken as no limit.
        if (v.IsMap()) {
            for (const auto& kv : v) {
                const std::string k = kv.first.as<std::string>();
                if (k != field && k != "within") error(kv.first, "unknown key \"" + k + "\" (" + field + ", within)");
            }
            // On a const node the lookup of a missing key gives an undefined node that tests
            // false, and adds nothing to the tree.
            if (!v[field]) error(v, std::string("missing \"") + field + "\"");
            // Without the key `within` is left as the caller set it, and the short form does not
            // touch it either.
            if (v["within"]) within = duration(v["within"], "within");
            return parse(v[field]);
        }
        return parse(v);
    }

    // `write-serial-fault: framing` (a zero byte, as a break sends it) or
    // `write-serial-fault: {fault: noise, byte: 0x35}`.
    Step typeFault(const YAML::Node& v) const {
        // The short form is the fault's name itself; in the long form the name must be looked up
        // and may be missing.
        const YAML::Node faultNode = v.IsMap() ? v["fault"] : v;
        if (!faultNode) error(v, "missing \"fault\"");
        // None stands for "no name matched" until the loop finds one. It is not among the names
        // tried, so a scenario cannot ask for it. The byte stays 0 unless the long form gives
        // another.
        TypeFault t{0, model::FrameFault::None};
        const std::string f = text(faultNode, "fault");
        for (const auto k : {model::FrameFault::Framing, model::FrameFault::Parity, model::FrameFault::Noise})
            if (f == model::toString(k)) t.fault = k;
        if (t.fault == model::FrameFault::None) error(faultNode, "unknown fault \"" + f + "\" (framing, parity, noise)");
        if (v.IsMap()) {
            for (const auto& kv : v) {
                const std::string k = kv.first.as<std::string>();
                if (k != "fault" && k != "byte") error(kv.first, "unknown key \"" + k + "\" (fault, byte)");
            }
            if (v["byte"]) {
                const std::string bt = text(v["byte"], "byte");
                long b = -1;
                std::size_t used = 0;
                try {
                    // Base 0 lets the prefix choose the base: "0x35", "53" and "065" (octal) give
                    // the same byte.
                    b = std::stol(bt, &used, 0);
                } catch (const std::exception&) {
                    used = 0;
                }
                // The whole text must have been used: "0x35z" stops after 4 of its 5 characters.
                // An empty text passes that test with 0 of 0, and is refused because b is still
                // -1.
                if (used != bt.size() || b < 0 || b > 0xFF) error(v["byte"], "byte \"" + bt + "\" must be 0 to 255");
                t.byte = static_cast<std::uint8_t>(b);
            }
        }
        return t;
    }

    Step step(const YAML::Node& n) const {
        if (!n.IsMap() || n.size() != 1) error(n, "a step is one key and its value, for example \"- delay: 9s\"");
        // Kept as a value for the rest of the method, because `v` refers to a part of it.
        const auto kv = *n.begin();
        const std::string key = kv.first.as<std::string>();
        const YAML::Node& v = kv.second;
        if (key == "wait-serial") return WaitText{text(v, "wait-serial")};
        if (key == "write-serial") return TypeText{text(v, "write-serial")};
        if (key == "write-serial-fault") return typeFault(v);
        if (key == "delay") return Delay{duration(v, "delay")};
        if (key == "expect-glass") {
            ExpectGlass e;
            e.text = withWithin(v, "text", [&](const YAML::Node& x) { return text(x, "expect-glass"); }, e.withinPs);
            // Only the length is tested here: 4 for "9999", 8 for "9.9.9.9.", where each character
            // has its dot.
            if (e.text.size() < 4 || e.text.size() > 8) error(v, "expect-glass \"" + e.text + "\": four characters, each with an optional '.'");
            return e;
        }
        if (key == "expect-power") {
            ExpectPower e{};
            e.mode = withWithin(v, "mode", [&](const YAML::Node& x) { return power(x); }, e.withinPs);
            return e;
        }
        if (key == "reset") {
            // The board's reset button: a power-on reset.
            if (reset(v) != model::ResetKind::PowerOn) error(v, "reset: only power-on can be pressed");
            return PressReset{};
        }
        if (key == "expect-reset") {
            ExpectReset e{};
            e.cause = withWithin(v, "cause", [&](const YAML::Node& x) { return reset(x); }, e.withinPs);
            return e;
        }
        // Reached when no branch above has returned. A new kind of step needs its branch above and
        // its name in this message.
        error(kv.first, "unknown step \"" + key +
                            "\" (wait-serial, write-serial, write-serial-fault, delay, expect-glass, expect-power, "
                            "expect-reset, reset)");
    }

    Script script(const YAML::Node& root) const {
        if (!root.IsMap()) error(root, "a scenario is a map with name, timeout and steps");
        Script s;
        // The keys may come in any order, so what depends on the whole map is checked after the
        // loop.
        for (const auto& kv : root) {
            const std::string key = kv.first.as<std::string>();
            if (key == "name") s.name = text(kv.second, "name");
            else if (key == "timeout") s.timeoutPs = duration(kv.second, "timeout");
            else if (key == "fail-text") {
                // One text may stand without a list; both forms end in the same vector.
                if (kv.second.IsSequence())
                    for (const auto& t : kv.second) s.failTexts.push_back(text(t, "fail-text"));
                else
                    s.failTexts.push_back(text(kv.second, "fail-text"));
            } else if (key == "steps") {
                if (!kv.second.IsSequence()) error(kv.second, "steps must be a list");
                for (const auto& st : kv.second) s.steps.push_back(step(st));
            } else {
                error(kv.first, "unknown key \"" + key + "\" (name, timeout, fail-text, steps)");
            }
        }
        if (s.steps.empty()) error(root, "the scenario has no steps");
        return s;
    }

private:
    std::filesystem::path path_;
};

}  // namespace

// Loads and reads a scenario, and gives YAML's own exceptions the same "path:line:column: message"
// form that Reader::error() uses, so the caller sees one kind of error for a bad file.
Script loadScenario(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) throw ScenarioError(path.string() + ": no such file");
    YAML::Node root;
    try {
        root = YAML::LoadFile(path.string());
    } catch (const YAML::Exception& e) {
        throw ScenarioError(path.string() + ":" + std::to_string(e.mark.line + 1) + ":" +
                            std::to_string(e.mark.column + 1) + ": " + e.msg);
    }
    // Reading the tree can still throw YAML's exceptions, for example when a key is itself a list
    // and as<std::string>() cannot convert it.
    try {
        return Reader(path).script(root);
    } catch (const YAML::Exception& e) {
        throw ScenarioError(path.string() + ":" + std::to_string(e.mark.line + 1) + ":" +
                            std::to_string(e.mark.column + 1) + ": " + e.msg);
    }
}

}  // namespace tdr71x::cli
