/*
 * Runs each register access as a full round trip from user space: the request is stored at one
 * user address reused by every call, the device is opened, the ioctl made, and the record read
 * back after the close.
 */
#include "tools/orvsim/demo/pantilt_user.h"

#include <cstdio>

namespace orvsim::demo {

PantiltUser::PantiltUser() : record_(process_.memory().put(orv_access_reg_req{})) {}

AccessResult PantiltUser::access(std::uint32_t cmd, std::uint32_t value) {
  AccessResult result;
  result.req = orv_access_reg_req{cmd, value, 0, {0, 0, 0}};
  process_.memory().store_value(record_, result.req);
  const int fd = process_.open("pantilt");
  if (fd < 0) {
    result.ret = fd;
    return result;
  }
  result.ret = process_.ioctl(fd, ORV_IOC_ACCESS_REG, record_);
  process_.close(fd);
  // Read back even when the ioctl failed; if this read fails, the request as sent remains.
  if (auto held = process_.memory().get<orv_access_reg_req>(record_)) result.req = *held;
  return result;
}

std::string access_line(const AccessResult& result) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "ioctl access ret=%ld value=0x%08x status=0x%02x", result.ret,
                static_cast<unsigned>(result.req.value), static_cast<unsigned>(result.req.status));
  return buf;
}

}  // namespace orvsim::demo
