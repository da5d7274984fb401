// Simulated time as the hardware models see it.
#pragma once

#include <chrono>

namespace hw {

// Time since host boot. The models keep no clock of their own: every call that
// can depend on time is handed the current time by its caller.
using Time = std::chrono::nanoseconds;

}  // namespace hw
