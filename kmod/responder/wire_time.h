// Time on the wire, rounded up to whole nanoseconds.
#pragma once

#include <cstdint>

#include "hw/sim_time.h"

namespace responder {

inline hw::Time bits_time(std::uint64_t bits, std::uint64_t hz) {
  return hw::Time(static_cast<long long>((bits * 1000000000ull + hz - 1) / hz));
}

}  // namespace responder
