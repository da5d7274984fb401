// The transcript of one script: the lines its steps print, kept for the
// checks and written to the output as they come.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace orvsim {

class Transcript {
 public:
  // `out`: where each line goes as it is printed (nullptr: kept only).
  explicit Transcript(std::ostream* out = nullptr) : out_(out) {}

  void print(std::string line);

  const std::vector<std::string>& lines() const { return lines_; }
  std::size_t size() const { return lines_.size(); }

 private:
  std::ostream* out_;
  std::vector<std::string> lines_;
};

}  // namespace orvsim
