/*
 * Runs a script's regex checks over the transcript, with last_match_ as the only state carried
 * between them. Because a held expect moves it, the order of the calls decides which lines a later
 * check sees.
 */
#include "tools/orvsim/checks.h"

namespace orvsim {

std::string Checks::range_text() const {
  const std::size_t from = first_searched() + 1;  // 1-based for people
  const std::size_t to = transcript_.size();
  // With five lines and the last match at index 4, from is 6 and to is 5: nothing was left to
  // search.
  if (from > to)
    return transcript_.size() == 0 ? "the transcript is empty"
                                   : "no line after transcript line " + std::to_string(to);
  return "searched transcript lines " + std::to_string(from) + " to " + std::to_string(to);
}

CheckResult Checks::expect(const std::regex& regex, const std::string& pattern) {
  const auto& lines = transcript_.lines();
  for (std::size_t i = first_searched(); i < lines.size(); ++i)
    if (std::regex_search(lines[i], regex)) {
      last_match_ = i;
      return CheckResult{true, i, {}};
    }
  // last_match_ is unchanged here, so range_text() names the range just searched.
  return CheckResult{false, std::nullopt, "no line matches /" + pattern + "/ (" + range_text() + ")"};
}

CheckResult Checks::expect_not(const std::regex& regex, const std::string& pattern) {
  const auto& lines = transcript_.lines();
  for (std::size_t i = first_searched(); i < lines.size(); ++i)
    if (std::regex_search(lines[i], regex))
      return CheckResult{false, i,
                         "transcript line " + std::to_string(i + 1) + " matches /" + pattern +
                             "/: " + lines[i]};
  return CheckResult{true, std::nullopt, {}};
}

}  // namespace orvsim
