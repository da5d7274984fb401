// The demo's user program: a process of the host that reaches the control
// device "pantilt" the way a script's ioctl step does, opening the node,
// making one ioctl and closing it again. Its record lives in the process's
// own memory, where the driver copies it from and back to.
//
// Created and used on one thread (kernel::Process).
#pragma once

#include <cstdint>
#include <string>

#include "include/orv.h"
#include "kernel/fs/process.h"

namespace orvsim::demo {

struct AccessResult {
  long ret = 0;  // open's error, or the driver's result
  orv_access_reg_req req{};  // the record as user space holds it afterwards
};

class PantiltUser {
 public:
  PantiltUser();

  AccessResult access(std::uint32_t cmd, std::uint32_t value);

 private:
  kernel::Process process_{"orvsim-demo"};
  unsigned long record_;  // the record's user address
};

// "ioctl access ret=R value=0xVVVVVVVV status=0xSS", as a script prints it.
std::string access_line(const AccessResult& result);

}  // namespace orvsim::demo
