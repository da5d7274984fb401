// The lines that steps print into the transcript, formatted once for every
// path that carries steps out (the simulator, the kernel guest, the
// responder): hex values as 0x and lower-case digits of the field's width,
// results as the system calls' (an error as a negative errno).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hw/pan_bootloader.h"
#include "include/orv.h"

namespace orvsim {

// What the user-space steps got from their system calls.
struct AccessOutcome {
  long ret = 0;
  orv_access_reg_req record{};  // as user space holds it afterwards
};

struct PollOutcome {
  int ret = 0;   // open's error, or 0
  int mask = 0;  // the events poll reported (when the file opened)
};

struct SysfsReadOutcome {
  ssize_t ret = 0;   // the count read, or the error
  std::string text;  // what was read
};

// 0x and `digits` lower-case hex digits (more when the value needs them).
std::string hex(std::uint32_t value, int digits);

// `hw pan show`: "hw pan mode=MODE version=V crc=0xCCCCCCCC".
std::string pan_state_line(const hw::PanState& state);

// `load`, `unload`: "load ret=R", "unload ret=R".
std::string load_line(int ret);
std::string unload_line(int ret);

// `ioctl access`: "ioctl access ret=R value=0xVVVVVVVV status=0xSS".
std::string access_line(const AccessOutcome& outcome);
// `ioctl speedcomp`, `ioctl raw`: "ioctl speedcomp ret=R", "ioctl raw ret=R".
std::string speedcomp_line(long ret);
std::string raw_ioctl_line(long ret);

// `poll`: "poll mask=0xM"; "poll ret=R" when the device did not open.
std::string poll_line(const PollOutcome& outcome);

// `sysfs read NAME`: "sysfs read NAME ret=R text=TEXT" (TEXT without its
// final newline); a failed read "sysfs read NAME ret=R".
std::string sysfs_read_line(std::string_view name, const SysfsReadOutcome& outcome);
// `sysfs write NAME TEXT`: "sysfs write NAME ret=R".
std::string sysfs_write_line(std::string_view name, ssize_t ret);

// `log`: a kernel message as "<L>text".
std::string log_line(int level, std::string_view text);

// `records`: "record NAME writes=N field=value ..." (record_fields.h);
// `bytes` the record's last value, zeros when it was never written.
std::string record_line(std::string_view name, std::uint64_t writes, std::span<const std::uint8_t> bytes);

}  // namespace orvsim
