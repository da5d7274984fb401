/*
 * Scores each candidate against the typed word with an edit-distance table and keeps the lowest
 * score within a limit set by the typed word's length.
 */
#include "tools/orvsim/steps/nearest_word.h"

#include <algorithm>
#include <cstddef>

namespace orvsim {
namespace {

// Optimal string alignment distance.
std::size_t distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap costs one step from two characters back: laod to load is 1, not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

std::size_t allowed(std::string_view word) { return word.size() <= 4 ? 1 : word.size() <= 8 ? 2 : 3; }

}  // namespace

std::optional<std::string_view> nearest_word(std::string_view typed, const std::vector<std::string_view>& words) {
  std::optional<std::string_view> best;
  // Starting one past the limit shuts out distant words; the strict comparison keeps the earliest
  // on a tie.
  std::size_t best_distance = allowed(typed) + 1;
  for (std::string_view w : words)
    if (const std::size_t n = distance(typed, w); n < best_distance) {
      best = w;
      best_distance = n;
    }
  return best;
}

}  // namespace orvsim
