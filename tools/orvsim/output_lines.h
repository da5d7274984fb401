// The lines that steps print, in the transcript's notation: hex values as
// 0x and lower-case digits of the field's width.
#pragma once

#include <cstdint>
#include <string>

#include "hw/pan_bootloader.h"
#include "tools/orvsim/user_space.h"

namespace orvsim {

// 0x and `digits` lower-case hex digits (more when the value needs them).
std::string hex(std::uint32_t value, int digits);

// `hw pan show`: "hw pan mode=MODE version=V crc=0xCCCCCCCC".
std::string pan_state_line(const hw::PanState& state);

// `ioctl access`: "ioctl access ret=R value=0xVVVVVVVV status=0xSS".
std::string access_line(const AccessOutcome& outcome);

// `poll`: "poll mask=0xM"; "poll ret=R" when the device did not open.
std::string poll_line(const PollOutcome& outcome);

// `sysfs read NAME`: "sysfs read NAME ret=R text=TEXT" (TEXT without its
// final newline); a failed read "sysfs read NAME ret=R".
std::string sysfs_read_line(const std::string& name, const SysfsReadOutcome& outcome);

}  // namespace orvsim
