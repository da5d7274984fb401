// The `records` line of a record of the host's datacache (the line itself
// is steps/transcript_lines.h's): its last value, or zeros of its size when
// it was never written.
#pragma once

#include <string>

#include "host/datacache/datacache.h"

namespace orvsim {

std::string record_line(const host::Datacache::Record& record);

}  // namespace orvsim
