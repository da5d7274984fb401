// The lines that steps print, in the transcript's notation: hex values as
// 0x and lower-case digits of the field's width.
#pragma once

#include <cstdint>
#include <string>

#include "hw/pan_bootloader.h"

namespace orvsim {

// 0x and `digits` lower-case hex digits (more when the value needs them).
std::string hex(std::uint32_t value, int digits);

// `hw pan show`: "hw pan mode=MODE version=V crc=0xCCCCCCCC".
std::string pan_state_line(const hw::PanState& state);

}  // namespace orvsim
