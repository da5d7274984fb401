// The checks of a script, in the manner of FileCheck, over the transcript
// printed so far:
// - expect REGEX searches from the line after the one the previous expect
//   matched (from the first line when none has) to the last line; the first
//   line that matches becomes the new starting point. No match: the check
//   fails and the starting point stays.
// - expect-not REGEX fails if any line after the one the previous expect
//   matched (from the first line when none has) up to the last line matches.
//   It never moves the starting point.
// A line matches when the ECMAScript regular expression is found anywhere in
// it (regex_search).
#pragma once

#include <cstddef>
#include <optional>
#include <regex>
#include <string>

#include "tools/orvsim/transcript.h"

namespace orvsim {

struct CheckResult {
  bool held = true;
  // Held expect: the line it matched. Failed expect-not: the line that
  // matched. 0-based index into the transcript.
  std::optional<std::size_t> line;
  // Failed check: what was looked for and where, for the message.
  std::string explanation;
};

class Checks {
 public:
  explicit Checks(const Transcript& transcript) : transcript_(transcript) {}

  CheckResult expect(const std::regex& regex, const std::string& pattern);
  CheckResult expect_not(const std::regex& regex, const std::string& pattern);

  // The line the last held expect matched, if any (0-based).
  std::optional<std::size_t> last_match() const { return last_match_; }

 private:
  std::size_t first_searched() const { return last_match_ ? *last_match_ + 1 : 0; }
  std::string range_text() const;

  const Transcript& transcript_;
  std::optional<std::size_t> last_match_;
};

}  // namespace orvsim
