// orvsim's script parser over arbitrary text: every input is parsed into
// steps or script errors, never a crash, a hang, a report of the sanitizers
// or an exception that escapes (the regex compiler's stack and time
// included: patterns are bounded before they are compiled).
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/orvsim/steps/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto parsed = orvsim::parse_script(text, "fuzz.orv");
  (void)parsed;
  return 0;
}
