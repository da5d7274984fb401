// How the demo writes times and counts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "hw/sim_time.h"

namespace orvsim::demo {

// Virtual time in seconds with three decimals: "12.345" for 12.345678 s (truncated, as dmesg truncates its stamps).
inline std::string seconds_text(hw::Time t) {
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%03lld", ms / 1000, ms % 1000);
  return buf;
}

// "1 record", "2 records".
inline std::string counted(std::uint64_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

}  // namespace orvsim::demo
