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
// The YAML is read through yaml-cpp's events into a tree of our own, which
// refuses what yaml-cpp lets through or resolves silently: a quote left open
// (yaml-cpp reads on to the end of the file), a key given twice, a key that
// is not a text, anchors and aliases, tags, a second document, nesting deeper
// than a scenario needs.
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "escapes.h"
#include "files.h"
#include "numbers.h"
#include "script.h"

namespace tdr71x::cli {

namespace {

struct Place {
    int line = 0;  // from 0, as yaml-cpp counts
    int column = 0;
};

Place placeOf(const YAML::Mark& m) { return m.line < 0 ? Place{} : Place{m.line, m.column}; }

struct Entry;

struct Node {
    enum class Kind : std::uint8_t { Null, Scalar, Sequence, Map };
    Kind kind = Kind::Null;
    Place place;
    std::string text;            // Scalar
    bool quoted = false;         // Scalar: in quotes or a block
    std::vector<Node> items;     // Sequence
    std::vector<Entry> entries;  // Map, in file order

    const Node* find(std::string_view key) const;
};

struct Entry {
    Node key;  // a scalar
    Node value;
};

const Node* Node::find(std::string_view key) const {
    for (const auto& [k, v] : entries)
        if (k.text == key) return &v;
    return nullptr;
}

std::string_view kindName(Node::Kind k) {
    switch (k) {
        case Node::Kind::Null: return "nothing";
        case Node::Kind::Scalar: return "a text";
        case Node::Kind::Sequence: return "a list";
        case Node::Kind::Map: return "a map";
    }
    return "?";
}

class Located : public std::runtime_error {
public:
    Located(Place p, const std::string& what) : std::runtime_error(what), place(p) {}
    Place place;
};

// Builds the tree from yaml-cpp's events.
class TreeBuilder final : public YAML::EventHandler {
public:
    explicit TreeBuilder(std::string_view source) : source_(source) {}

    std::optional<Node> root;
    int documents = 0;

    void OnDocumentStart(const YAML::Mark& mark) override {
        if (++documents > 1) throw Located(placeOf(mark), "a second document: a scenario is one document");
    }
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        checkAnchor(mark, anchor);
        add(Node{Node::Kind::Null, placeOf(mark), {}, false, {}, {}});
    }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override {
        throw Located(placeOf(mark), "an alias: scenarios use no anchors and aliases");
    }
    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        checkAnchor(mark, anchor);
        checkTag(mark, tag);
        if (tag == "!") checkQuoteClosed(mark);
        add(Node{Node::Kind::Scalar, placeOf(mark), value, tag == "!", {}, {}});
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(mark, tag, anchor, Node::Kind::Sequence);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        open(mark, tag, anchor, Node::Kind::Map);
    }
    void OnMapEnd() override { close(); }

private:
    static constexpr std::size_t kMaxDepth = 16;
    static constexpr std::size_t kMaxNodes = 100'000;

    void checkAnchor(const YAML::Mark& mark, YAML::anchor_t anchor) const {
        if (anchor != YAML::NullAnchor) throw Located(placeOf(mark), "an anchor: scenarios use no anchors and aliases");
    }
    void checkTag(const YAML::Mark& mark, const std::string& tag) const {
        if (!tag.empty() && tag != "?" && tag != "!")
            throw Located(placeOf(mark), "the tag " + quotedText(tag) + ": scenarios use no tags");
    }

    // yaml-cpp takes a quote left open as running to the end of the file.
    void checkQuoteClosed(const YAML::Mark& mark) const {
        if (mark.pos < 0 || static_cast<std::size_t>(mark.pos) >= source_.size()) return;
        const char q = source_[static_cast<std::size_t>(mark.pos)];
        if (q != '"' && q != '\'') return;  // a block scalar
        for (std::size_t i = static_cast<std::size_t>(mark.pos) + 1; i < source_.size(); ++i) {
            const char c = source_[i];
            if (q == '"' && c == '\\') {
                ++i;
            } else if (c == q) {
                if (q == '\'' && i + 1 < source_.size() && source_[i + 1] == '\'') {
                    ++i;  // '' inside single quotes
                    continue;
                }
                return;
            }
        }
        throw Located(placeOf(mark), std::string("a quote (") + q + ") that is never closed");
    }

    void open(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor, Node::Kind kind) {
        checkAnchor(mark, anchor);
        checkTag(mark, tag);
        if (open_.size() >= kMaxDepth)
            throw Located(placeOf(mark), "nested deeper than " + std::to_string(kMaxDepth) + " levels");
        if (expectingKey())
            throw Located(placeOf(mark), std::string("a key must be a text, not ") + std::string(kindName(kind)));
        count(placeOf(mark));
        open_.push_back(Node{kind, placeOf(mark), {}, false, {}, {}});
        pendingKey_.emplace_back();
    }

    void close() {
        Node done = std::move(open_.back());
        open_.pop_back();
        pendingKey_.pop_back();
        put(std::move(done));
    }

    void add(Node n) {
        if (expectingKey() && n.kind != Node::Kind::Scalar)
            throw Located(n.place, std::string("a key must be a text, not ") + std::string(kindName(n.kind)));
        count(n.place);
        put(std::move(n));
    }

    void count(Place place) {
        if (++nodes_ > kMaxNodes)
            throw Located(place, "more than " + std::to_string(kMaxNodes) + " values: not a scenario");
    }

    bool expectingKey() const { return !open_.empty() && open_.back().kind == Node::Kind::Map && !pendingKey_.back(); }

    void put(Node n) {
        if (open_.empty()) {
            root = std::move(n);
            return;
        }
        Node& parent = open_.back();
        if (parent.kind == Node::Kind::Sequence) {
            parent.items.push_back(std::move(n));
            return;
        }
        std::optional<Node>& key = pendingKey_.back();
        if (!key) {
            for (const auto& [k, v] : parent.entries)
                if (k.text == n.text)
                    throw Located(n.place, "the key " + quotedText(n.text) + " a second time (first on line " +
                                               std::to_string(k.place.line + 1) + ")");
            key = std::move(n);
            return;
        }
        // yaml-cpp puts a missing value where the next token is: it is told at its key.
        if (n.kind == Node::Kind::Null) n.place = key->place;
        parent.entries.push_back(Entry{std::move(*key), std::move(n)});
        key.reset();
    }

    std::string_view source_;
    std::vector<Node> open_;
    std::vector<std::optional<Node>> pendingKey_;  // per open map: the key waiting for its value
    std::size_t nodes_ = 0;
};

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

    void onlyKeys(const Node& map, std::initializer_list<std::string_view> allowed) const {
        for (const auto& [k, v] : map.entries) {
            bool known = false;
            for (const std::string_view a : allowed) known = known || k.text == a;
            if (known) continue;
            std::string list;
            for (const std::string_view a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
            error(k, "unknown key " + quotedText(k.text) + " (" + list + ")");
        }
    }

    model::PowerMode power(const Node& n) const {
        const std::string s = text(n, "a power mode");
        for (const auto m : {model::PowerMode::Run, model::PowerMode::Sleep, model::PowerMode::Stop, model::PowerMode::Vlls3})
            if (s == model::toString(m)) return m;
        error(n, "unknown power mode " + quotedText(s) + " (RUN, SLEEP, STOP, VLLS3)");
    }

    model::ResetKind reset(const Node& n) const {
        const std::string s = text(n, "a reset cause");
        if (const auto kind = model::resetKindNamed(s)) return *kind;
        std::string names;
        for (const model::ResetName& r : model::kResetNames) names += (names.empty() ? "" : ", ") + std::string(r.name);
        error(n, "unknown reset cause " + quotedText(s) + " (" + names + ")");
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
        if (t.fault == model::FrameFault::None)
            error(*faultNode, "unknown fault " + quotedText(f) + " (framing, noise, break, overrun)");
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

    Step step(const Node& n) const {
        if (n.kind != Node::Kind::Map || n.entries.size() != 1)
            error(n, "a step is one key and its value, for example \"- delay: 9s\"");
        const auto& [k, v] = n.entries.front();
        const std::string& key = k.text;
        if (key == "wait-serial") return WaitText{text(v, "wait-serial")};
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
        error(k, "unknown step " + quotedText(key) +
                     " (wait-serial, write-serial, write-serial-fault, delay, expect-glass, expect-power, expect-reset, "
                     "reset)");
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

std::string where(std::string_view name, Place p) {
    return std::string(name) + ":" + std::to_string(p.line + 1) + ":" + std::to_string(p.column + 1) + ": ";
}

}  // namespace

Script parseScenario(std::string_view text, std::string_view name) {
    try {
        TreeBuilder builder(text);
        std::istringstream in{std::string(text)};
        YAML::Parser parser(in);
        while (parser.HandleNextDocument(builder)) {
        }
        if (!builder.root) throw Located(Place{}, "the file is empty: a scenario is a map with name, timeout and steps");
        return Reader().script(*builder.root);
    } catch (const Located& e) {
        throw ScenarioError(where(name, e.place) + e.what());
    } catch (const YAML::Exception& e) {
        // yaml-cpp names its depth limit "bad file".
        const bool deep = dynamic_cast<const YAML::DeepRecursion*>(&e) != nullptr;
        // Its messages may quote the character it stumbled on, a line feed as well.
        throw ScenarioError(where(name, placeOf(e.mark)) + (deep ? std::string("nested too deeply") : escape(e.msg.substr(0, 200))));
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

}  // namespace tdr71x::cli
