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
// write-serial: {text: "5", lost: expected} sends bytes the firmware must not
// get: a byte typed that the firmware never reads (the receiver off, an
// overrun) fails the run, unless the scenario says so; then a read one does.
//
// write-serial-fault sends one byte with a fault: framing, noise, break or
// overrun (parity needs a parity bit, which the console's 8N1 line lacks).
//
// The YAML is read strictly (strict_yaml.h): what is malformed or ambiguous
// is refused with its place.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "run/script.h"
#include "text/escapes.h"
#include "text/numbers.h"
#include "text/closest.h"
#include "text/pattern.h"
#include "text/strict_yaml.h"

namespace tdr71x::run {

namespace {

using text::NumberError;
using text::parseDuration;
using text::parseInteger;
using text::quotedText;
using text::yaml::Located;
using text::yaml::Node;
using text::yaml::Place;
using text::yaml::kindName;

// These names feed the error for an unknown step, its suggestion and its list. The dispatch itself
// is the chain of comparisons in step(), so a new step has to be added in both places.
constexpr std::string_view kSteps[] = {"wait-serial",   "write-serial",           "write-serial-fault",
                                       "delay",         "expect-glass",           "expect-power",
                                       "expect-reset",  "reset",                  "expect-charge",
                                       "expect-average-current", "expect-battery-life", "expect-cycles"};

// Turns the parsed YAML tree into a Script. The class holds no state: script() walks the top-level
// map and hands the list items to step(), which picks a reader by the step's key, and the small
// readers at the top check single values. A reader either returns a finished value or throws
// Located with the place of the node at fault, so the first mistake ends the reading and no
// half-read script gets out.
class Reader {
public:
    // The place travels apart from the reason, because the Reader does not know the file's name;
    // parseScenario() joins the three into one message. Being noreturn, it lets the value readers
    // end in a call to it without a return after it.
    [[noreturn]] void error(const Node& at, const std::string& what) const { throw Located(at.place, what); }

    std::string text(const Node& n, const char* what) const {
        if (n.kind != Node::Kind::Scalar)
            error(n, std::string(what) + " must be a text, not " + std::string(kindName(n.kind)));
        return n.text;
    }

    // A text to look for on the console: an empty one is there from the start.
    std::string consoleText(const Node& n, const char* what) const {
        std::string t = text(n, what);
        if (t.empty())
            error(n, std::string(what) + ": an empty text is on the console before anything is shown: give the text");
        return t;
    }

    // `what` is the key's name as the error shows it. zeroAllowed differs by use: a delay or a
    // within may be 0, a timeout may not.
    std::uint64_t duration(const Node& n, const char* what, bool zeroAllowed) const {
        if (n.kind != Node::Kind::Scalar) error(n, std::string(what) + " must be a duration (for example 250, 250ms, 9s)");
        try {
            return parseDuration(n.text, what, zeroAllowed);
        } catch (const NumberError& e) {
            // A NumberError knows the reason but not the place, so it is thrown again as a Located
            // at this node. The other number readers below do the same.
            error(n, e.what());
        }
    }

    // `unknown step "dealy": did you mean "delay"? (wait-serial, ...)`.
    [[noreturn]] void unknown(const Node& at, const char* what, std::string_view word,
                              std::span<const std::string_view> names) const {
        std::string list;
        for (const std::string_view n : names) list += (list.empty() ? "" : ", ") + std::string(n);
        error(at, std::string("unknown ") + what + " " + quotedText(word) + text::didYouMean(word, names) + " (" + list +
                      ")");
    }

    // Reports the first key outside `allowed`, at the key's own place rather than the map's. The
    // span handed to unknown() borrows the caller's braced list, which lives until this call ends.
    void onlyKeys(const Node& map, std::initializer_list<std::string_view> allowed) const {
        for (const auto& [k, v] : map.entries) {
            bool known = false;
            for (const std::string_view a : allowed) known = known || k.text == a;
            if (!known) unknown(k, "key", k.text, std::span(allowed.begin(), allowed.size()));
        }
    }

    model::PowerMode power(const Node& n) const {
        const std::string s = text(n, "a power mode");
        constexpr model::PowerMode kModes[] = {model::PowerMode::Run, model::PowerMode::Sleep, model::PowerMode::Stop,
                                               model::PowerMode::Vlls3};
        std::vector<std::string_view> names;
        for (const auto m : kModes) {
            // The accepted spelling is whatever model::toString() gives, compared exactly and with
            // case. By the time the loop runs out, names holds the full list for the error.
            if (s == model::toString(m)) return m;
            names.push_back(model::toString(m));
        }
        unknown(n, "power mode", s, names);
    }

    model::ResetKind reset(const Node& n) const {
        const std::string s = text(n, "a reset cause");
        if (const auto kind = model::resetKindNamed(s)) return *kind;
        std::vector<std::string_view> names;
        for (const model::ResetName& r : model::kResetNames) names.push_back(r.name);
        unknown(n, "reset cause", s, names);
    }

    // `key: value` or `key: {<field>: value, within: duration}`.
    template <class Parse>
    auto withWithin(const Node& v, const char* field, Parse parse, std::optional<std::uint64_t>& within) const {
        // The short form leaves `within` empty, which keeps "no limit given" apart from a limit of
        // 0. The value goes through the same parse in both forms, so they accept the same texts. A
        // map without the field is an error even if it has a within.
        if (v.kind == Node::Kind::Map) {
            onlyKeys(v, {field, "within"});
            const Node* value = v.find(field);
            if (!value) error(v, std::string("missing \"") + field + "\"");
            if (const Node* w = v.find("within")) within = duration(*w, "within", true);
            return parse(*value);
        }
        return parse(v);
    }

    // `write-serial: "9"`, or `write-serial: {text: "9", lost: expected}` for
    // bytes the firmware must not get (typed into a sleep, say).
    Step typeText(const Node& v) const {
        // The short form and a map without "lost" give the same step, one whose bytes must be read
        // by the firmware.
        if (v.kind != Node::Kind::Map) return TypeText{text(v, "write-serial"), false};
        onlyKeys(v, {"text", "lost"});
        const Node* bytes = v.find("text");
        if (!bytes) error(v, "missing \"text\"");
        TypeText t{text(*bytes, "write-serial"), false};
        if (const Node* lost = v.find("lost")) {
            // "expected" is the one word accepted. Anything else, "false" included, is refused
            // rather than taken as no loss; to expect none, leave the key out.
            if (text(*lost, "lost") != "expected")
                error(*lost, "lost: " + quotedText(lost->text) + " (expected: the bytes are lost on the way)");
            t.lossExpected = true;
        }
        return t;
    }

    // `write-serial-fault: framing` (a zero byte, as a break sends it) or
    // `write-serial-fault: {fault: noise, byte: 0x35}`.
    Step typeFault(const Node& v) const {
        // In the short form the node itself is the fault's name, so both forms share the checks
        // that follow.
        const Node* faultNode = v.kind == Node::Kind::Map ? v.find("fault") : &v;
        if (!faultNode) error(v, "missing \"fault\"");
        TypeFault t{0, model::FrameFault::None};
        const std::string f = text(*faultNode, "fault");
        // Parity is matched here although kFaults leaves it out. It then gets the error that
        // explains why it cannot be used, instead of being called an unknown fault.
        for (const auto k : {model::FrameFault::Framing, model::FrameFault::Parity, model::FrameFault::Noise,
                             model::FrameFault::Break, model::FrameFault::Overrun})
            if (f == model::toString(k)) t.fault = k;
        constexpr std::string_view kFaults[] = {"framing", "noise", "break", "overrun"};
        if (t.fault == model::FrameFault::None) unknown(*faultNode, "fault", f, kFaults);
        // The console's terminal runs 8N1: there is no parity bit to spoil.
        if (t.fault == model::FrameFault::Parity)
            error(*faultNode, "a parity fault needs a parity bit, and the console's line is 8N1 (framing, noise, break, "
                              "overrun)");
        if (v.kind != Node::Kind::Map) return t;
        onlyKeys(v, {"fault", "byte"});
        if (const Node* b = v.find("byte")) {
            if (t.fault == model::FrameFault::Break) error(*b, "a break carries no byte");
            // A quoted "5" could mean the character, 0x35, or the number 5. Refusing it here keeps
            // the two apart; an unquoted 5 is the number.
            if (b->quoted)
                error(*b, "byte " + quotedText(b->text) + " is in quotes: a byte is a number, 0 to 255 (0x35 for '5')");
            try {
                t.byte = static_cast<std::uint8_t>(parseInteger(text(*b, "byte"), "byte", 0, 0xFF));
            } catch (const NumberError& e) {
                error(*b, e.what());
            }
        }
        return t;
    }

    // "6 mC", "5 uA", "15 days": a number and a unit of `units` (name, factor), in that unit's base.
    double quantity(const Node& n, const char* what, std::initializer_list<std::pair<std::string_view, double>> units,
                    std::string& written) const {
        const std::string t = text(n, what);
        written = t;
        std::size_t end = 0;
        double value = 0;
        try {
            // stod stops at the first character that is not part of the number and leaves its
            // index in end. "5 uA" gives value 5 and end 1; the rest, " uA", loses its space and
            // matches uA, so the result is 5 * 1e-6.
            value = std::stod(t, &end);
        } catch (const std::exception&) {
            // With end at 0 no unit can match below, so a text without a number, or one out of
            // double's range, ends in the same error as a wrong unit.
            end = 0;
        }
        std::string_view unit = std::string_view(t).substr(end);
        while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
        std::string list;
        for (const auto& [name, factor] : units) {
            list += (list.empty() ? "" : ", ") + std::string(name);
            // The finite test turns away "inf" and "nan", which stod reads as numbers. The list of
            // units grows along the way and is complete just when nothing matched, which is when
            // the error needs it.
            if (end > 0 && unit == name && std::isfinite(value) && value >= 0) return value * factor;
        }
        error(n, std::string(what) + " " + quotedText(t) + ": a number of 0 or more and its unit (" + list + ")");
    }

    // Exactly, as the power model counts it: attoampere-picoseconds.
    model::Charge charge(const Node& n, std::string& written) const {
        // Called for its checks and to fill `written`; the double it returns is dropped, since it
        // would round. The digits are then read again from the text as an integer and a power of
        // ten: "1.5 uC" becomes 15 with exponent -1, plus 24 for the unit, so 15 * 10^23.
        quantity(n, "a charge", {{"C", 1}, {"mC", 1e-3}, {"uC", 1e-6}, {"\u00B5C", 1e-6}, {"nC", 1e-9}}, written);
        const std::string& t = written;
        std::size_t i = 0;
        model::Charge digits = 0;
        int exponent = 0;
        bool point = false;
        for (; i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || (t[i] == '.' && !point)); ++i) {
            if (t[i] == '.') {
                point = true;
                continue;
            }
            // Stopping at a hundredth of the largest value leaves room for the next step: ten
            // times that plus a digit up to 9 cannot overflow.
            if (digits > (~model::Charge{0}) / 100) error(n, "a charge " + quotedText(t) + " has too many digits");
            digits = digits * 10 + static_cast<unsigned>(t[i] - '0');
            // A digit after the point is kept as a whole digit and paid for in the exponent, so no
            // fraction is lost here.
            if (point) --exponent;
        }
        if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
            std::size_t used = 0;
            // The written exponent adds to the one from the point: "1.5e-3 C" has -1 and -3, and
            // with 30 for C comes to 15 * 10^26, the same as "1.5 mC". `used` counts the sign too,
            // so i lands just past the number.
            exponent += std::stoi(t.substr(i + 1), &used);
            i += 1 + used;
        }
        while (i < t.size() && t[i] == ' ') ++i;
        const std::string_view unit = std::string_view(t).substr(i);
        // One coulomb is 10^18 attoamperes times 10^12 picoseconds, hence 30, and the smaller
        // units take off 3 at a time. The last value, 24, serves both spellings of uC.
        exponent += unit == "C" ? 30 : unit == "mC" ? 27 : unit == "nC" ? 21 : 24;
        for (; exponent > 0; --exponent) {
            if (digits > (~model::Charge{0}) / 10) error(n, "a charge " + quotedText(t) + " is too large");
            digits *= 10;
        }
        // Whatever is finer than one attoampere-picosecond is cut off, not rounded.
        for (; exponent < 0; ++exponent) digits /= 10;
        return digits;
    }

    // Cycles count from 1, so 0 is refused. A step that names no cycle does not come here and
    // keeps its optional empty.
    std::size_t cycleNumber(const Node& n) const {
        try {
            return static_cast<std::size_t>(parseInteger(text(n, "cycle"), "cycle", 1, 1'000'000));
        } catch (const NumberError& e) {
            error(n, e.what());
        }
    }

    // A missing key has no node of its own, so the error points at the map that should hold it.
    const Node& required(const Node& map, const char* key) const {
        const Node* v = map.find(key);
        if (!v) error(map, std::string("missing \"") + key + "\"");
        return *v;
    }

    // Reads the four steps that set a limit on a run's figures. step() passes no other key, which
    // is why the part after the last comparison can take expect-cycles for granted. Each limit's
    // key is required, while what narrows it, such as a cycle or a function, may be left out.
    Step budget(const std::string& key, const Node& v) const {
        if (v.kind != Node::Kind::Map) error(v, key + " takes a map, for example {max: 6 mC}");
        if (key == "expect-charge") {
            onlyKeys(v, {"cycle", "function", "max"});
            ExpectCharge e;
            if (const Node* c = v.find("cycle")) e.cycle = cycleNumber(*c);
            if (const Node* f = v.find("function")) e.function = text(*f, "function");
            if (e.cycle && e.function) error(v, "expect-charge: a cycle or a function, not both");
            // maxText keeps the limit as the scenario wrote it, next to the converted figure.
            e.max = charge(required(v, "max"), e.maxText);
            return e;
        }
        if (key == "expect-average-current") {
            onlyKeys(v, {"phase", "mode", "cycle", "max"});
            ExpectAverageCurrent e;
            if (const Node* p = v.find("phase")) e.phase = text(*p, "phase");
            if (const Node* m = v.find("mode")) {
                const std::string name = text(*m, "mode");
                // SmcMode is a different set from the PowerMode that expect-power takes, so the
                // names come from its own values, 0 to kSmcModes - 1. If none fits, e.mode stays
                // empty and the block below reports it.
                for (std::size_t i = 0; i < model::kSmcModes; ++i)
                    if (name == model::toString(static_cast<model::SmcMode>(i))) e.mode = static_cast<model::SmcMode>(i);
                if (!e.mode) {
                    std::vector<std::string_view> names;
                    for (std::size_t i = 0; i < model::kSmcModes; ++i) names.push_back(model::toString(static_cast<model::SmcMode>(i)));
                    unknown(*m, "power mode", name, names);
                }
            }
            // A phase and a mode exclude each other, but a cycle may go with either, unlike in
            // expect-charge, where a cycle and a function clash.
            if (e.phase && e.mode) error(v, "expect-average-current: a phase or a mode, not both");
            if (const Node* c = v.find("cycle")) e.cycle = cycleNumber(*c);
            e.maxAmps = quantity(required(v, "max"), "a current",
                                 {{"A", 1}, {"mA", 1e-3}, {"uA", 1e-6}, {"\u00B5A", 1e-6}, {"nA", 1e-9}}, e.maxText);
            return e;
        }
        if (key == "expect-battery-life") {
            onlyKeys(v, {"min"});
            ExpectBatteryLife e;
            // The life is kept in seconds: "15 days" is 15 * 86400 = 1296000, and a year counts as
            // 365.25 days.
            e.minSeconds = quantity(required(v, "min"), "a time",
                                    {{"s", 1}, {"hours", 3600}, {"days", 86400}, {"years", 365.25 * 86400}}, e.minText);
            return e;
        }
        onlyKeys(v, {"function", "self", "max"});
        ExpectCycles e;
        if (const Node* f = v.find("function")) e.function = text(*f, "function");
        if (const Node* self = v.find("self")) {
            const std::string t = text(*self, "self");
            // Scalars arrive as text, so the two words are compared as written; "yes" or "True" is
            // an error.
            if (t != "true" && t != "false") error(*self, "self is true or false");
            e.self = t == "true";
            // The key's presence is what counts: even "self: false" is refused without a function.
            if (!e.function) error(*self, "self needs a function");
        }
        const Node& max = required(v, "max");
        try {
            // The lower bound of 0 makes the cast to unsigned keep the value as it is.
            e.max = static_cast<std::uint64_t>(parseInteger(text(max, "max"), "max", 0, INT64_MAX));
        } catch (const NumberError& err) {
            error(max, err.what());
        }
        return e;
    }


    // `wait-serial: "text"`, `wait-serial: {text: "..."}` or `wait-serial: {regex: "..."}`.
    Step waitSerial(const Node& v) const {
        if (v.kind != Node::Kind::Map) return WaitText{consoleText(v, "wait-serial")};
        onlyKeys(v, {"text", "regex"});
        const Node* t = v.find("text");
        const Node* r = v.find("regex");
        // The two tests are equal when both keys are there or neither is, so one comparison
        // refuses both cases.
        if ((t != nullptr) == (r != nullptr)) error(v, "wait-serial takes one of \"text\" or \"regex\"");
        if (t) return WaitText{consoleText(*t, "wait-serial")};
        try {
            // The pattern is compiled while the scenario is read, so a bad regex is reported at
            // its place before the run starts.
            return WaitMatch{text::Pattern(consoleText(*r, "wait-serial"))};
        } catch (const text::PatternError& e) {
            error(*r, e.what());
        }
    }

    Step step(const Node& n) const {
        // A second key in one item, as when a dash is forgotten, is refused instead of being
        // dropped. The check also makes sure that there is a front entry to take.
        if (n.kind != Node::Kind::Map || n.entries.size() != 1)
            error(n, "a step is one key and its value, for example \"- delay: 9s\"");
        const auto& [k, v] = n.entries.front();
        const std::string& key = k.text;
        if (key == "wait-serial") return waitSerial(v);
        if (key == "write-serial") return typeText(v);
        if (key == "write-serial-fault") return typeFault(v);
        if (key == "delay") return Delay{duration(v, "delay", true)};
        if (key == "expect-glass") {
            ExpectGlass e;
            // withWithin() returns the text and fills e.withinPs through its reference argument,
            // so one call sets both fields.
            e.text = withWithin(v, "text", [&](const Node& x) { return text(x, "expect-glass"); }, e.withinPs);
            // Four characters with up to four dots make 4 to 8 bytes: "9999" has 4 and "9.9.9.9."
            // has 8.
            if (e.text.size() < 4 || e.text.size() > 8)
                error(v, "expect-glass " + quotedText(e.text) + ": four characters, each with an optional '.'");
            return e;
        }
        if (key == "expect-power") {
            ExpectPower e{};
            e.mode = withWithin(v, "mode", [&](const Node& x) { return power(x); }, e.withinPs);
            return e;
        }
        // The value goes through the general reader first, so a misspelt cause gets the list of
        // names, while a real cause other than power-on gets the narrower error.
        if (key == "reset") {
            // The board's reset button: a power-on reset.
            if (reset(v) != model::ResetKind::PowerOn) error(v, "reset: only power-on can be pressed");
            return PressReset{};
        }
        if (key == "expect-reset") {
            ExpectReset e{};
            e.cause = withWithin(v, "cause", [&](const Node& x) { return reset(x); }, e.withinPs);
            return e;
        }
        if (key == "expect-charge" || key == "expect-average-current" || key == "expect-battery-life" ||
            key == "expect-cycles")
            return budget(key, v);
        unknown(k, "step", key, kSteps);
    }

    Script script(const Node& root) const {
        if (root.kind != Node::Kind::Map) error(root, "a scenario is a map with name, timeout and steps");
        onlyKeys(root, {"name", "timeout", "fail-text", "steps"});
        Script s;
        // The keys may come in any order. Only steps must be there; without a name or timeout the
        // Script keeps the values it was made with.
        for (const auto& [k, v] : root.entries) {
            if (k.text == "name") {
                s.name = text(v, "name");
            } else if (k.text == "timeout") {
                s.timeoutPs = duration(v, "timeout", false);
            } else if (k.text == "fail-text") {
                // One text or a list of them: both end up in failTexts, and an empty text is
                // refused in either form.
                if (v.kind == Node::Kind::Sequence)
                    for (const Node& t : v.items) s.failTexts.push_back(consoleText(t, "fail-text"));
                else
                    s.failTexts.push_back(consoleText(v, "fail-text"));
            } else if (k.text == "steps") {
                if (v.kind != Node::Kind::Sequence) error(v, "steps must be a list");
                for (const Node& st : v.items) {
                    s.steps.push_back(step(st));
                    // Pushed together with the step, so the same index in steps and stepLines
                    // belongs to the same step. The place's line is raised by one: 4 is stored as
                    // 5.
                    s.stepLines.push_back(st.place.line + 1);
                }
            }
        }
        // Catches a missing steps key as well as an empty list.
        if (s.steps.empty()) error(root, "the scenario has no steps");
        return s;
    }
};

}  // namespace

// The one way in for scenario text. Callers get a ScenarioError whose message starts with the name
// and place, as Located is turned into it here. `name` also becomes script.file.
Script parseScenario(std::string_view text, std::string_view name) {
    try {
        const std::optional<Node> root = text::yaml::parse(text, "scenario");
        // An empty file has no node to point at, so a default Place stands in, and the error takes
        // the same way out as the others.
        if (!root) throw Located(Place{}, "the file is empty: a scenario is a map with name, timeout and steps");
        Script script = Reader().script(*root);
        script.file = name;
        return script;
    } catch (const Located& e) {
        throw ScenarioError(text::yaml::where(name, e.place) + e.what());
    }
}

Script loadScenario(const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes;
    try {
        // The size limit applies before any parsing, and a file that cannot be read gives the same
        // error type as a bad scenario, so callers have one type to catch.
        bytes = files::readRegularFile(path, kMaxScenarioBytes);
    } catch (const files::FileError& e) {
        throw ScenarioError(e.what());
    }
    // The view borrows the bytes without a copy; they live until parseScenario() has returned.
    return parseScenario(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path.string());
}

}  // namespace tdr71x::run
