// The `records` lines: each datacache record as
//   record NAME writes=N field=value ...
// with the fields of the driver's record layouts ("position", "move",
// "pt_speed"): flags as 0x and two hex digits, the rest in decimal (signed).
// A record never written shows zero fields. A record of another name or
// size shows its 32-bit words as word0=, word1=, ... in decimal.
#pragma once

#include <string>

#include "host/datacache/datacache.h"

namespace orvsim {

std::string record_line(const host::Datacache::Record& record);

}  // namespace orvsim
