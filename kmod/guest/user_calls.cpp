/*
 * Makes each user-space step as one system call on a freshly opened descriptor, so no open file
 * carries over between steps. The callable given to on_file does the call and turns its failure
 * into a negative translated errno; a failed open gives the same kind of value, and the callable
 * never runs.
 */
#include "user_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "port/include/errno_translation.h"

namespace guest {
namespace {

constexpr const char* kControlDevice = "/dev/pantilt";
constexpr const char* kPanMcuDir = "/sys/bus/i2c/devices/0-0064/";

// Opens `path`, makes `call` on it and closes it: call's result, or open's error.
template <class Call>
long on_file(const std::string& path, int flags, Call&& call) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return -orv_errno::to_target(errno);
  const long ret = call(fd);
  ::close(fd);
  return ret;
}

// To be called inside the callable, straight after the system call: on_file's close may overwrite
// errno.
long result(long ret) { return ret < 0 ? -orv_errno::to_target(errno) : ret; }

}  // namespace

orvsim::AccessOutcome ioctl_access(std::uint32_t cmd, std::uint32_t value, std::uint8_t status) {
  orvsim::AccessOutcome out;
  out.record = orv_access_reg_req{cmd, value, status, {0, 0, 0}};
  // The driver gets the address of out.record, so whatever it writes back reaches the caller;
  // after a failed open the record holds the request unchanged.
  out.ret = on_file(kControlDevice, O_RDWR,
                    [&](int fd) { return result(::ioctl(fd, ORV_IOC_ACCESS_REG, &out.record)); });
  return out;
}

long ioctl_speed_comp(std::uint32_t devid, std::uint32_t factor) {
  orv_speed_comp_req req{devid, factor};
  return on_file(kControlDevice, O_RDWR, [&](int fd) { return result(::ioctl(fd, ORV_IOC_SET_SPEED_COMP, &req)); });
}

long ioctl_raw(std::uint32_t number) {
  return on_file(kControlDevice, O_RDWR, [&](int fd) { return result(::ioctl(fd, number, nullptr)); });
}

orvsim::PollOutcome poll_device(std::chrono::nanoseconds timeout) {
  orvsim::PollOutcome out;
  out.ret = static_cast<int>(on_file(kControlDevice, O_RDWR, [&](int fd) {
    pollfd p{fd, POLLIN | POLLOUT, 0};
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    // The cast drops the fraction: 2.5 s becomes 2 s and 500000000 ns.
    const timespec ts{static_cast<time_t>(s.count()), static_cast<long>((timeout - s).count())};
    const int n = ::ppoll(&p, 1, &ts, nullptr);
    if (n < 0) return static_cast<long>(-orv_errno::to_target(errno));
    // A timeout also returns 0, with an empty mask; POLLERR and POLLHUP can appear without being
    // asked for.
    out.mask = p.revents;
    return 0L;
  }));
  return out;
}

orvsim::SysfsReadOutcome sysfs_read(const std::string& name) {
  orvsim::SysfsReadOutcome out;
  std::array<char, 4096> page{};
  out.ret = on_file(kPanMcuDir + name, O_RDONLY, [&](int fd) {
    const ssize_t n = ::read(fd, page.data(), page.size());
    // At end of file or on an error the text stays empty, and errno is still read's when result
    // looks at it.
    if (n > 0) out.text.assign(page.data(), static_cast<std::size_t>(n));
    return result(n);
  });
  return out;
}

ssize_t sysfs_write(const std::string& name, const std::string& bytes) {
  // A short count is returned as it is, with no second write for the remaining bytes.
  return on_file(kPanMcuDir + name, O_WRONLY,
                 [&](int fd) { return result(::write(fd, bytes.data(), bytes.size())); });
}

}  // namespace guest
