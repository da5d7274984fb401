// The user-space steps as a program makes them in the guest: the control
// device /dev/pantilt (open, one call, close) and the pan MCU's attribute
// files under /sys/bus/i2c/devices/0-0064. Results are the system calls',
// an error as a negative errno (for an ioctl, the driver's own result), in
// the outcomes the simulator's user space gives (tools/orvsim/user_space.h)
// and in the camera's numbers, as the simulator prints them: the guest's own
// are translated by name (errno_translation.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "tools/orvsim/steps/transcript_lines.h"

namespace guest {

orvsim::AccessOutcome ioctl_access(std::uint32_t cmd, std::uint32_t value, std::uint8_t status);
long ioctl_speed_comp(std::uint32_t devid, std::uint32_t factor);
// Any command number, with a null argument.
long ioctl_raw(std::uint32_t number);
// Waits up to `timeout` for input or output.
orvsim::PollOutcome poll_device(std::chrono::nanoseconds timeout);

// One read(2) of a page, as cat's first read; one write(2) of the bytes.
orvsim::SysfsReadOutcome sysfs_read(const std::string& name);
ssize_t sysfs_write(const std::string& name, const std::string& bytes);

}  // namespace guest
