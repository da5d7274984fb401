// What a script does as a program would: system calls of one user process
// (root) on the control device "pantilt" and on the pan MCU's attribute
// files in sysfs. Each call opens its file, makes its call and closes it
// again, so no file stays open between steps (an open file would keep the
// module loaded).
//
// Results are the system calls' with the error as a negative errno, which
// for an ioctl is the driver's own result: -ENOENT when the node or the
// file does not exist. The kernel guest makes the same calls
// (kmod/guest/user_calls.h) into the same outcomes (steps/transcript_lines.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "include/orv.h"
#include "host/fs/process.h"
#include "host/time/clock.h"
#include "tools/orvsim/steps/transcript_lines.h"

namespace orvsim {

// The pan MCU's device directory, relative to the sysfs root.
inline constexpr const char* kPanMcuSysfsDir = "bus/i2c/devices/0-0064";

class UserSpace {
 public:
  // A process of the calling thread, which must be a task of the host.
  UserSpace();

  // ORV_IOC_ACCESS_REG with the record {cmd, value, status, reserved 0}.
  AccessOutcome access(std::uint32_t cmd, std::uint32_t value, std::uint8_t status);
  // ORV_IOC_SET_SPEED_COMP with the record {devid, factor}.
  long speed_comp(std::uint32_t devid, std::uint32_t factor);
  // Any command number, with a null pointer as its argument.
  long raw_ioctl(std::uint32_t number);
  // poll(2) for input or output, waiting up to `timeout`.
  PollOutcome poll(host::Time timeout);

  // `cat` and `echo -n TEXT >` of a file of the pan MCU's directory.
  SysfsReadOutcome sysfs_read(const std::string& name);
  ssize_t sysfs_write(const std::string& name, const std::string& bytes);

 private:
  // open, `call` on the descriptor, close: call's result, or open's error.
  template <class Call>
  long on_device(Call&& call);

  host::Process process_{"orvsim"};
};

}  // namespace orvsim
