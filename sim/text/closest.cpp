/*
 * Counts the edits between two words and uses that to pick a suggestion for a misspelt name.
 * didYouMean() words what closestName() finds, and closestName() scores each candidate with
 * editDistance(). Nothing is kept between calls.
 */
#include "text/closest.h"

#include <algorithm>
#include <vector>

namespace tdr71x::text {

std::size_t editDistance(std::string_view a, std::string_view b) {
    // Optimal string alignment: three rows of the table are enough.
    std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + change});
            // A swap of neighbours reaches back two rows: "ab" to "ba" costs before[0] + 1 = 1,
            // where two changes would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
        }
        // After both swaps last holds the row just filled, and row holds the oldest one, to be
        // overwritten.
        before.swap(last);
        last.swap(row);
    }
    return last[b.size()];
}

std::optional<std::string> closestName(std::string_view word, std::span<const std::string_view> names) {
    const std::size_t nearEnough = std::max<std::size_t>(2, word.size() / 3);
    std::optional<std::string> best;
    std::size_t bestDistance = nearEnough + 1;
    for (const std::string_view name : names) {
        const std::size_t d = editDistance(word, name);
        // Strictly less, so the first of equals stays. A 4-letter word allows one edit, a 9-letter
        // word three, an empty word none.
        if (d < bestDistance && 2 * d < word.size()) {
            bestDistance = d;
            best = std::string(name);
        }
    }
    return best;
}

std::string didYouMean(std::string_view word, std::span<const std::string_view> names, bool quote) {
    const std::optional<std::string> name = closestName(word, names);
    if (!name) return {};
    return quote ? ": did you mean \"" + *name + "\"?" : ": did you mean " + *name + "?";
}

}  // namespace tdr71x::text
