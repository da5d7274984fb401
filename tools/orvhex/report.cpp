/*
 * Turns the results of the line walk, the driver's check and the transfer into text on one stream,
 * and counts problems as it goes. The count starts from the walk, the check and the transfer
 * result, and the version trailer can add one more before the verdict line and the return value
 * are taken from it. Lines listed as issues are explanation: being listed does not itself add to
 * the count.
 */
#include "tools/orvhex/report.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace orvhex {
namespace {

const char* type_name(std::uint8_t type) {
  switch (type) {
    case 0x00: return "data";
    case 0x01: return "end of file";
    case 0x02: return "extended segment address";
    case 0x03: return "start segment address";
    case 0x04: return "extended linear address";
    case 0x05: return "start linear address";
    default: return "unknown type";
  }
}

// The result is cut at 255 characters. Strings must be passed as c_str(), since the arguments go
// to a C variadic function.
std::string format(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

std::string plural(std::size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

}  // namespace

bool report(const std::string& name, std::span<const std::uint8_t> file, const LineWalk& walk,
            const FileCheck& check, const Transfer& t, std::ostream& out) {
  // A copy, because the walk is const and one more issue may be appended below.
  std::vector<LineIssue> issues = walk.issues;
  // A record that decodes but that the bootloader refuses stops the transfer
  // too; the walk cannot see it, the transfer's remaining count points at it.
  if (t.result != 0 && t.left <= file.size()) {
    // With 1000 bytes and 200 left, offset 800 is the first byte not processed. The bound above
    // keeps this subtraction from wrapping.
    const std::size_t line = line_number(file, file.size() - t.left);
    // A record with a bad checksum stops the transfer at a line the walk has already listed, so it
    // is not added twice.
    const bool known = std::any_of(issues.begin(), issues.end(), [&](const LineIssue& i) { return i.first_line == line; });
    if (!known) issues.push_back({line, line, "rejected: the bootloader does not take the record, and the transfer stops there"});
  }
  // Two start-code lines, a refused check and a completed transfer make 3 here.
  std::size_t problems = walk.start_code_lines + (check.accepted ? 0 : 1) + (t.result != 0 ? 1 : 0);
  out << name << ": " << plural(walk.lines, "line") << ", " << plural(walk.record_lines, "record line") << ", "
      << plural(walk.comment_lines, "comment line") << "\n";

  out << "records by type:\n";
  if (walk.types.empty()) out << "  (none)\n";
  for (const auto& [type, r] : walk.types) {
    out << format("  %02X %-26s %s", type, type_name(type), plural(r.records, "record").c_str());
    // Without data bytes, lowest and highest still hold their starting values, which form no
    // range.
    if (type == 0x00 && r.data_bytes)
      out << format(", 0x%08x-0x%08x, %zu bytes", r.lowest, r.highest, r.data_bytes);
    out << "\n";
  }

  out << "lines the transfer rejects, replaces or leaves unsent:\n";
  if (issues.empty()) out << "  (none)\n";
  for (const LineIssue& i : issues) {
    if (i.first_line == i.last_line) out << "  line " << i.first_line << ": " << i.what << "\n";
    else out << "  lines " << i.first_line << "-" << i.last_line << ": " << i.what << "\n";
  }
  if (walk.issues_left_out) out << "  and " << plural(walk.issues_left_out, "line") << " more\n";

  if (check.accepted)
    out << "driver check: accepted\n";
  else
    out << "driver check: refused: line " << check.line << ": " << check.reason
        << "; the upgrade would not flash the file\n";

  // The version is printed either way, but an unread trailer counts as a problem.
  if (t.version_read) {
    out << "version trailer: " << t.version << "\n";
  } else {
    out << "version trailer: does not read; the upgrade takes the file as version " << t.version << "\n";
    ++problems;
  }

  out << format("transfer: %s (%zu refused), %zu bytes, bus time %.3f ms at 400 kHz, %.3f ms in all; ",
                plural(t.writes, "write").c_str(), t.refused, t.bytes,
                std::chrono::duration<double, std::milli>(t.bus_time).count(),
                std::chrono::duration<double, std::milli>(t.duration).count());
  out << (t.result == 0 ? "completes" : "fails") << ", " << t.left << " bytes left\n";

  // Information only: neither branch changes the problem count.
  if (t.flashed.complete && t.flashed.flashed)
    out << format("flashed: version %u, crc 0x%08x, as the pan MCU reports them once it runs the image\n",
                  t.flashed.version, t.flashed.crc);
  else
    out << "flashed: incomplete (no end-of-file record last); the MCU stays in its bootloader\n";

  if (!t.log.empty()) {
    out << "driver log:\n";
    for (const std::string& line : t.log) out << "  " << line << "\n";
  }
  out << (problems ? "verdict: " + plural(problems, "problem") : std::string("verdict: ok")) << "\n";
  return problems == 0;
}

}  // namespace orvhex
