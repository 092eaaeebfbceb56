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
// write-serial-fault sends one byte with a fault: framing, noise, break or
// overrun (parity needs a parity bit, which the console's 8N1 line lacks).
//
// The YAML is read strictly (strict_yaml.h): what is malformed or ambiguous
// is refused with its place.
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

constexpr std::string_view kSteps[] = {"wait-serial",  "write-serial", "write-serial-fault", "delay",
                                       "expect-glass", "expect-power", "expect-reset",       "reset"};

class Reader {
public:
    [[noreturn]] void error(const Node& at, const std::string& what) const { throw Located(at.place, what); }

    std::string text(const Node& n, const char* what) const {
        if (n.kind != Node::Kind::Scalar)
            error(n, std::string(what) + " must be a text, not " + std::string(kindName(n.kind)));
        return n.text;
    }

    std::uint64_t duration(const Node& n, const char* what, bool zeroAllowed) const {
        if (n.kind != Node::Kind::Scalar) error(n, std::string(what) + " must be a duration (for example 250, 250ms, 9s)");
        try {
            return parseDuration(n.text, what, zeroAllowed);
        } catch (const NumberError& e) {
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
        if (v.kind == Node::Kind::Map) {
            onlyKeys(v, {field, "within"});
            const Node* value = v.find(field);
            if (!value) error(v, std::string("missing \"") + field + "\"");
            if (const Node* w = v.find("within")) within = duration(*w, "within", true);
            return parse(*value);
        }
        return parse(v);
    }

    // `write-serial-fault: framing` (a zero byte, as a break sends it) or
    // `write-serial-fault: {fault: noise, byte: 0x35}`.
    Step typeFault(const Node& v) const {
        const Node* faultNode = v.kind == Node::Kind::Map ? v.find("fault") : &v;
        if (!faultNode) error(v, "missing \"fault\"");
        TypeFault t{0, model::FrameFault::None};
        const std::string f = text(*faultNode, "fault");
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

    // `wait-serial: "text"`, `wait-serial: {text: "..."}` or `wait-serial: {regex: "..."}`.
    Step waitSerial(const Node& v) const {
        if (v.kind != Node::Kind::Map) return WaitText{text(v, "wait-serial")};
        onlyKeys(v, {"text", "regex"});
        const Node* t = v.find("text");
        const Node* r = v.find("regex");
        if ((t != nullptr) == (r != nullptr)) error(v, "wait-serial takes one of \"text\" or \"regex\"");
        if (t) return WaitText{text(*t, "text")};
        try {
            return WaitMatch{text::Pattern(text(*r, "regex"))};
        } catch (const text::PatternError& e) {
            error(*r, e.what());
        }
    }

    Step step(const Node& n) const {
        if (n.kind != Node::Kind::Map || n.entries.size() != 1)
            error(n, "a step is one key and its value, for example \"- delay: 9s\"");
        const auto& [k, v] = n.entries.front();
        const std::string& key = k.text;
        if (key == "wait-serial") return waitSerial(v);
        if (key == "write-serial") return TypeText{text(v, "write-serial")};
        if (key == "write-serial-fault") return typeFault(v);
        if (key == "delay") return Delay{duration(v, "delay", true)};
        if (key == "expect-glass") {
            ExpectGlass e;
            e.text = withWithin(v, "text", [&](const Node& x) { return text(x, "expect-glass"); }, e.withinPs);
            if (e.text.size() < 4 || e.text.size() > 8)
                error(v, "expect-glass " + quotedText(e.text) + ": four characters, each with an optional '.'");
            return e;
        }
        if (key == "expect-power") {
            ExpectPower e{};
            e.mode = withWithin(v, "mode", [&](const Node& x) { return power(x); }, e.withinPs);
            return e;
        }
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
        unknown(k, "step", key, kSteps);
    }

    Script script(const Node& root) const {
        if (root.kind != Node::Kind::Map) error(root, "a scenario is a map with name, timeout and steps");
        onlyKeys(root, {"name", "timeout", "fail-text", "steps"});
        Script s;
        for (const auto& [k, v] : root.entries) {
            if (k.text == "name") {
                s.name = text(v, "name");
            } else if (k.text == "timeout") {
                s.timeoutPs = duration(v, "timeout", false);
            } else if (k.text == "fail-text") {
                if (v.kind == Node::Kind::Sequence)
                    for (const Node& t : v.items) s.failTexts.push_back(text(t, "fail-text"));
                else
                    s.failTexts.push_back(text(v, "fail-text"));
            } else if (k.text == "steps") {
                if (v.kind != Node::Kind::Sequence) error(v, "steps must be a list");
                for (const Node& st : v.items) s.steps.push_back(step(st));
            }
        }
        if (s.steps.empty()) error(root, "the scenario has no steps");
        return s;
    }
};

}  // namespace

Script parseScenario(std::string_view text, std::string_view name) {
    try {
        const std::optional<Node> root = text::yaml::parse(text, "scenario");
        if (!root) throw Located(Place{}, "the file is empty: a scenario is a map with name, timeout and steps");
        return Reader().script(*root);
    } catch (const Located& e) {
        throw ScenarioError(text::yaml::where(name, e.place) + e.what());
    }
}

Script loadScenario(const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = files::readRegularFile(path, kMaxScenarioBytes);
    } catch (const files::FileError& e) {
        throw ScenarioError(e.what());
    }
    return parseScenario(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path.string());
}

}  // namespace tdr71x::run
