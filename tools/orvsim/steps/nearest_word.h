// The word of a list nearest to a mistyped one, for "did you mean" hints:
// the fewest single-character insertions, deletions, substitutions or
// swaps of two neighbours, if few enough for a slip of the fingers (one in
// a word up to four letters, two up to eight, three beyond).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace orvsim {

std::optional<std::string_view> nearest_word(std::string_view typed, const std::vector<std::string_view>& words);

}  // namespace orvsim
