// Virtual time as the demo shows it: seconds with three decimals.
#pragma once

#include <cstdio>
#include <string>

#include "hw/sim_time.h"

namespace orvsim::demo {

// "12.345" for 12.345678 s (truncated, as dmesg truncates its stamps).
inline std::string seconds_text(hw::Time t) {
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%03lld", ms / 1000, ms % 1000);
  return buf;
}

}  // namespace orvsim::demo
