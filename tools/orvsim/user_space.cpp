/*
 * Carries out the user-space steps as calls of one simulated process. Device calls run inside
 * on_device, which pairs each open with a close. An ioctl record is first put into the process's
 * memory and passed by address, then unmapped once the call is over. Sysfs steps skip the process
 * and go to the host's file functions by path.
 */
#include "tools/orvsim/user_space.h"

#include "host/fs/sysfs_file.h"

extern "C" {
#include <linux/poll.h>
}

namespace orvsim {
namespace {

constexpr const char* kControlDevice = "pantilt";

std::string pan_mcu_file(const std::string& name) { return std::string(kPanMcuSysfsDir) + "/" + name; }

}  // namespace

UserSpace::UserSpace() = default;

// When open fails, the call never runs and the negative descriptor itself is the result. The
// result of close is dropped.
template <class Call>
long UserSpace::on_device(Call&& call) {
  const int fd = process_.open(kControlDevice, O_RDWR);
  if (fd < 0) return fd;
  const long ret = call(fd);
  process_.close(fd);
  return ret;
}

AccessOutcome UserSpace::access(std::uint32_t cmd, std::uint32_t value, std::uint8_t status) {
  AccessOutcome out;
  out.record = orv_access_reg_req{cmd, value, status, {0, 0, 0}};
  host::AddressSpace& memory = process_.memory();
  const unsigned long at = memory.put(out.record);
  out.ret = on_device([&](int fd) { return process_.ioctl(fd, ORV_IOC_ACCESS_REG, at); });
  // Read back before the unmap and whatever ret says. After a failed open this is the record as
  // submitted.
  if (auto held = memory.get<orv_access_reg_req>(at)) out.record = *held;
  memory.unmap(at);
  return out;
}

long UserSpace::speed_comp(std::uint32_t devid, std::uint32_t factor) {
  host::AddressSpace& memory = process_.memory();
  const unsigned long at = memory.put(orv_speed_comp_req{devid, factor});
  const long ret = on_device([&](int fd) { return process_.ioctl(fd, ORV_IOC_SET_SPEED_COMP, at); });
  memory.unmap(at);
  return ret;
}

long UserSpace::raw_ioctl(std::uint32_t number) {
  return on_device([&](int fd) { return process_.ioctl(fd, number, 0); });
}

PollOutcome UserSpace::poll(host::Time timeout) {
  PollOutcome out;
  // The lambda returns 0, so ret carries only an open error; the events travel separately through
  // mask, which stays 0 if the device did not open.
  out.ret = static_cast<int>(on_device([&](int fd) {
    out.mask = process_.poll(fd, POLLIN | POLLOUT, timeout);
    return 0L;
  }));
  return out;
}

SysfsReadOutcome UserSpace::sysfs_read(const std::string& name) {
  host::SysfsRead r = host::sysfs_read(pan_mcu_file(name));
  return {r.ret, std::move(r.text)};
}

ssize_t UserSpace::sysfs_write(const std::string& name, const std::string& bytes) {
  return host::sysfs_write(pan_mcu_file(name), bytes);
}

}  // namespace orvsim
