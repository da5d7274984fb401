/*
 * Echoes each line before storing it, since storing moves the string.
 */
#include "tools/orvsim/transcript.h"

namespace orvsim {

void Transcript::print(std::string line) {
  if (out_) *out_ << line << '\n' << std::flush;
  lines_.push_back(std::move(line));
}

}  // namespace orvsim
