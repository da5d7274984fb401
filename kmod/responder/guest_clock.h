// The guest's clock as the models see it: CLOCK_MONOTONIC, the clock the
// bridges stamp their requests with.
#pragma once

#include <ctime>

#include "hw/sim_time.h"

namespace responder {

inline hw::Time guest_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return hw::Time(static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
}

}  // namespace responder
