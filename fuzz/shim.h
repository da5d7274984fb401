// The kernel calls of the firmware walk, for the fuzz target: an I2C bus
// that takes each record write, or refuses some by a pattern, and checks
// what it is handed; msleep and printk that only format.
#pragma once

#include <cstdint>

namespace fuzzshim {

// A new run: attempt k (from 1) is refused when fail_every is not 0 and k
// is a multiple of it; 0 takes every write.
void reset(unsigned fail_every);

}  // namespace fuzzshim
