// "Did you mean": the known name nearest to one a user misspelt, for the
// messages that refuse an unknown option, step or key.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tdr71x::text {

// Edits (an insertion, a deletion, a change, or two neighbours swapped) that make `a` into `b`.
std::size_t editDistance(std::string_view a, std::string_view b);

// The name in `names` fewest edits away from `word`, if it is near enough to
// be what was meant (a third of its length, at least two edits, and fewer
// than half its length); the first of several as near.
std::optional<std::string> closestName(std::string_view word, std::span<const std::string_view> names);

// ": did you mean \"expect-glass\"?" with `closest` found, or nothing; `quote` puts the name in quotes.
std::string didYouMean(std::string_view word, std::span<const std::string_view> names, bool quote = true);

}  // namespace tdr71x::text
