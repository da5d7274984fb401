// Against the simulated head (a node of `orvsim serve`, whose mount also
// holds hw/MCU/state), a failed call on an MCU can say what the MCU's model
// recorded as the cause: its error register as the state file shows it.
// A real node has no such file, and nothing is said.
#pragma once

#include <optional>
#include <string>

#include "tools/orvctl/pantilt.h"

namespace orvctl {

// "the simulated pan MCU's model recorded error=0x02 (register 0x1001)",
// or nothing when `device` is not in a live mount or the model shows none.
std::optional<std::string> model_cause(const std::string& device, Mcu mcu);

}  // namespace orvctl
