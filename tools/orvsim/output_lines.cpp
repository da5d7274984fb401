#include "tools/orvsim/output_lines.h"

#include <cstdio>

namespace orvsim {

std::string hex(std::uint32_t value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*x", digits, value);
  return buf;
}

std::string pan_state_line(const hw::PanState& state) {
  return std::string("hw pan mode=") + hw::mode_name(state.mode) + " version=" + std::to_string(state.version) +
         " crc=" + hex(state.crc, 8);
}

}  // namespace orvsim
