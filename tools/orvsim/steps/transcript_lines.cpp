/*
 * Formats what each step produced as one transcript line, by string concatenation and with no
 * state kept between calls. Return values and counts print in decimal, while register values,
 * CRCs, status bytes and poll masks go through hex. Poll and sysfs read lines change shape when
 * ret is negative.
 */
#include "tools/orvsim/steps/transcript_lines.h"

#include <cstdio>

#include "tools/orvsim/steps/record_fields.h"

namespace orvsim {

std::string hex(std::uint32_t value, int digits) {
  char buf[16];
  // The width is a minimum, so 0x123 with two digits prints 0x123 in full. Eight digits, the
  // prefix and the terminator take 11 of the 16 bytes.
  std::snprintf(buf, sizeof buf, "0x%0*x", digits, value);
  return buf;
}

std::string pan_state_line(const hw::PanState& state) {
  return std::string("hw pan mode=") + hw::mode_name(state.mode) + " version=" + std::to_string(state.version) +
         " crc=" + hex(state.crc, 8);
}

std::string load_line(int ret) { return "load ret=" + std::to_string(ret); }

std::string unload_line(int ret) { return "unload ret=" + std::to_string(ret); }

std::string access_line(const AccessOutcome& outcome) {
  return "ioctl access ret=" + std::to_string(outcome.ret) + " value=" + hex(outcome.record.value, 8) +
         " status=" + hex(outcome.record.status, 2);
}

std::string speedcomp_line(long ret) { return "ioctl speedcomp ret=" + std::to_string(ret); }

std::string raw_ioctl_line(long ret) { return "ioctl raw ret=" + std::to_string(ret); }

std::string poll_line(const PollOutcome& outcome) {
  if (outcome.ret < 0) return "poll ret=" + std::to_string(outcome.ret);
  // One digit is the minimum: POLLIN | POLLOUT (1 | 4) prints 0x5, no events 0x0.
  return "poll mask=" + hex(static_cast<std::uint32_t>(outcome.mask), 1);
}

std::string sysfs_read_line(std::string_view name, const SysfsReadOutcome& outcome) {
  std::string line = "sysfs read " + std::string(name) + " ret=" + std::to_string(outcome.ret);
  if (outcome.ret < 0) return line;
  std::string_view text = outcome.text;
  // Drops one newline at most, and ret stays as read: "7\n" with ret 2 prints ret=2 text=7.
  if (text.ends_with('\n')) text.remove_suffix(1);
  return line + " text=" + std::string(text);
}

std::string sysfs_write_line(std::string_view name, ssize_t ret) {
  return "sysfs write " + std::string(name) + " ret=" + std::to_string(ret);
}

std::string log_line(int level, std::string_view text) {
  return "<" + std::to_string(level) + ">" + std::string(text);
}

std::string record_line(std::string_view name, std::uint64_t writes, std::span<const std::uint8_t> bytes) {
  return "record " + std::string(name) + " writes=" + std::to_string(writes) + record_fields(name, bytes);
}

}  // namespace orvsim
