/*
 * Turns yaml-cpp's event stream into a Node tree with the help of a stack: a list or map is pushed
 * when it starts, filled while it is on top, and handed to its parent when it ends. Scalars, nulls
 * and finished containers all pass through put(), which tells from the top of the stack whether a
 * node is the root, an item, a key or a key's value. The two stacks, open_ and pendingKey_, must
 * grow and shrink together. A refusal leaves as a Located exception, so a partial tree is never
 * returned.
 */
#include "text/strict_yaml.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <sstream>

#include "text/escapes.h"

namespace tdr71x::text::yaml {

// A node without entries gives null, just as a missing key does; a key written without a value
// gives a pointer to a Null node instead. The pointer leads into entries and lasts only while that
// vector is unchanged.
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

std::string where(std::string_view name, Place p) {
    return std::string(name) + ":" + std::to_string(p.line + 1) + ":" + std::to_string(p.column + 1) + ": ";
}

namespace {

// A mark without a position has a negative line; it is told as the start of the text.
Place placeOf(const YAML::Mark& m) { return m.line < 0 ? Place{} : Place{m.line, m.column}; }

// Builds the tree from yaml-cpp's events.
class TreeBuilder final : public YAML::EventHandler {
public:
    TreeBuilder(std::string_view source, std::string_view kind) : source_(source), kind_(kind) {}

    std::optional<Node> root;
    int documents = 0;

    void OnDocumentStart(const YAML::Mark& mark) override {
        // Counted before the test, so the second document is refused before its nodes could
        // overwrite root.
        if (++documents > 1) throw Located(placeOf(mark), "a second document: a " + std::string(kind_) + " is one document");
    }
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        checkAnchor(mark, anchor);
        add(Node{Node::Kind::Null, placeOf(mark), {}, false, {}, {}});
    }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override {
        throw Located(placeOf(mark), "an alias: " + std::string(kind_) + "s use no anchors and aliases");
    }
    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        checkAnchor(mark, anchor);
        checkTag(mark, tag);
        // yaml-cpp reports the tag "!" for a quoted or block scalar and "?" for a plain one, even
        // where the file writes no tag.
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
    // Keys count as values too: a map of two scalar entries uses five.
    static constexpr std::size_t kMaxNodes = 100'000;

    void checkAnchor(const YAML::Mark& mark, YAML::anchor_t anchor) const {
        if (anchor != YAML::NullAnchor) throw Located(placeOf(mark), "an anchor: " + std::string(kind_) + "s use no anchors and aliases");
    }
    void checkTag(const YAML::Mark& mark, const std::string& tag) const {
        if (!tag.empty() && tag != "?" && tag != "!")
            throw Located(placeOf(mark), "the tag " + quotedText(tag) + ": " + std::string(kind_) + "s use no tags");
    }

    // yaml-cpp takes a quote left open as running to the end of the file.
    void checkQuoteClosed(const YAML::Mark& mark) const {
        if (mark.pos < 0 || static_cast<std::size_t>(mark.pos) >= source_.size()) return;
        const char q = source_[static_cast<std::size_t>(mark.pos)];
        if (q != '"' && q != '\'') return;  // a block scalar
        for (std::size_t i = static_cast<std::size_t>(mark.pos) + 1; i < source_.size(); ++i) {
            const char c = source_[i];
            if (q == '"' && c == '\\') {
                // A backslash hides the character after it: in "a\" the last quote is skipped, the
                // loop runs off the end and the quote counts as open.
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
        // Tested before the push: 16 containers may be open at once, and the 17th is refused.
        if (open_.size() >= kMaxDepth)
            throw Located(placeOf(mark), "nested deeper than " + std::to_string(kMaxDepth) + " levels");
        if (expectingKey())
            throw Located(placeOf(mark), std::string("a key must be a text, not ") + std::string(kindName(kind)));
        count(placeOf(mark));
        // Lists get a pendingKey_ slot as well, though they never fill it, so that close() can pop
        // both stacks without asking for the kind.
        open_.push_back(Node{kind, placeOf(mark), {}, false, {}, {}});
        pendingKey_.emplace_back();
    }

    void close() {
        // The node is taken off both stacks before put() runs, so that put() finds the parent on
        // top and not the node itself.
        Node done = std::move(open_.back());
        open_.pop_back();
        pendingKey_.pop_back();
        put(std::move(done));
    }

    void add(Node n) {
        // Must come before put(), which takes whatever arrives first in a map as the key without
        // looking at its kind.
        if (expectingKey() && n.kind != Node::Kind::Scalar)
            throw Located(n.place, std::string("a key must be a text, not ") + std::string(kindName(n.kind)));
        count(n.place);
        put(std::move(n));
    }

    // Called once for a node: in open() for containers, in add() for the rest; close() does not
    // count again.
    void count(Place place) {
        if (++nodes_ > kMaxNodes)
            throw Located(place, "more than " + std::to_string(kMaxNodes) + " values: not a " + std::string(kind_));
    }

    // The empty test comes first because back() on an empty vector is undefined.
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
        // In a map, nodes alternate between key and value. While a nested container is being
        // filled, its key waits in the parent's slot, one below the top.
        std::optional<Node>& key = pendingKey_.back();
        if (!key) {
            // Keys are compared by text alone, so 1 and "1" are the same key.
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
        // Moving from the key leaves the optional engaged; without the reset the next key would be
        // taken for a value.
        key.reset();
    }

    std::string_view source_;
    std::string_view kind_;
    std::vector<Node> open_;
    std::vector<std::optional<Node>> pendingKey_;  // per open map: the key waiting for its value
    std::size_t nodes_ = 0;
};

}  // namespace

// A Located thrown by the builder is no YAML::Exception and passes the handler below unchanged.
std::optional<Node> parse(std::string_view text, std::string_view kind) {
    try {
        TreeBuilder builder(text, kind);
        std::istringstream in{std::string(text)};
        YAML::Parser parser(in);
        // Reads on after the first document, so that a second one is met and refused instead of
        // ignored.
        while (parser.HandleNextDocument(builder)) {
        }
        return std::move(builder.root);
    } catch (const YAML::Exception& e) {
        // yaml-cpp names its depth limit "bad file".
        const bool deep = dynamic_cast<const YAML::DeepRecursion*>(&e) != nullptr;
        // Its messages may quote the character it stumbled on, a line feed as well.
        throw Located(placeOf(e.mark), deep ? std::string("nested too deeply") : escape(e.msg.substr(0, 200)));
    }
}

}  // namespace tdr71x::text::yaml
