// The YAML the simulator's input files are written in (scenarios, power
// profiles), read strictly.
//
// yaml-cpp's events are turned into a tree of our own, which refuses what
// yaml-cpp lets through or resolves silently: a quote left open (yaml-cpp
// reads on to the end of the file), a key given twice, a key that is not a
// text, anchors and aliases, tags, a second document, nesting deeper than an
// input file needs. Every refusal carries its place, for a
// "file:line:column: reason" message.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tdr71x::text::yaml {

struct Place {
    int line = 0;  // from 0, as yaml-cpp counts
    int column = 0;
};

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

// "nothing", "a text", "a list", "a map".
std::string_view kindName(Node::Kind kind);

// A refusal at a place of the text.
class Located : public std::runtime_error {
public:
    Located(Place p, const std::string& what) : std::runtime_error(what), place(p) {}
    Place place;
};

// "name:line:column: ", lines and columns from 1.
std::string where(std::string_view name, Place place);

// The one document of `text`. `kind` names what the file holds in messages
// ("scenario": "a scenario is one document", "scenarios use no tags").
// Throws Located for what is malformed or ambiguous (yaml-cpp's own refusals
// included); empty for a file with no document.
std::optional<Node> parse(std::string_view text, std::string_view kind);

}  // namespace tdr71x::text::yaml
