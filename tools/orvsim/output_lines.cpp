/*
 * Formats step outcomes as transcript text, joining fixed labels with decimal results and hex
 * fields whose widths are chosen here.
 */
#include "tools/orvsim/output_lines.h"

#include <cstdio>
#include <string_view>

namespace orvsim {

std::string hex(std::uint32_t value, int digits) {
  char buf[16];
  // The width is a minimum: with 2 digits, 5 gives 0x05 and 0x123 is printed in full.
  std::snprintf(buf, sizeof buf, "0x%0*x", digits, value);
  return buf;
}

std::string pan_state_line(const hw::PanState& state) {
  return std::string("hw pan mode=") + hw::mode_name(state.mode) + " version=" + std::to_string(state.version) +
         " crc=" + hex(state.crc, 8);
}

std::string access_line(const AccessOutcome& outcome) {
  return "ioctl access ret=" + std::to_string(outcome.ret) + " value=" + hex(outcome.record.value, 8) +
         " status=" + hex(outcome.record.status, 2);
}

std::string poll_line(const PollOutcome& outcome) {
  // A negative result leaves no mask to print.
  if (outcome.ret < 0) return "poll ret=" + std::to_string(outcome.ret);
  return "poll mask=" + hex(static_cast<std::uint32_t>(outcome.mask), 1);
}

std::string sysfs_read_line(const std::string& name, const SysfsReadOutcome& outcome) {
  std::string line = "sysfs read " + name + " ret=" + std::to_string(outcome.ret);
  if (outcome.ret < 0) return line;
  std::string_view text = outcome.text;
  // Drops one newline at most, so text ending in two keeps the first.
  if (text.ends_with('\n')) text.remove_suffix(1);
  return line + " text=" + std::string(text);
}

}  // namespace orvsim
