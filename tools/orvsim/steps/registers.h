// The registers `hw pan reg` and `hw tilt reg` may set, and what setting one
// means on an MCU whose motor is simulated: the command registers (mode,
// target speed, target position) command the motor as a write from the bus
// would, the position register places the motor, and the speed register,
// which only the motor's motion decides, cannot be set. Every other
// register holds the value given (in status and moving, the bit the motor
// computes follows the motor).
#pragma once

#include <cstdint>

#include "tools/orvsim/steps/script.h"

namespace orvsim {

// The register `number` of the MCU set to `value` (a number as written in
// the script); throws BadArgument naming the problem: no such register, a
// value the register cannot hold, a register the motor computes.
HwReg settable_register(Mcu mcu, std::int64_t number, std::int64_t value);

}  // namespace orvsim
