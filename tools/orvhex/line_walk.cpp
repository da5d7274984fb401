#include "tools/orvhex/line_walk.h"

#include <algorithm>
#include <cstdio>

namespace orvhex {
namespace {

constexpr std::uint8_t kTypeData = 0x00;
constexpr std::uint8_t kTypeExtendedSegment = 0x02;
constexpr std::uint8_t kTypeExtendedLinear = 0x04;
constexpr unsigned kRecordDataMax = 16;

// Line numbers of offsets that only move forward, as the walk's do: each
// call counts the line ends since the last, so the whole walk reads the file
// once and holds nothing per line.
class LineCounter {
 public:
  explicit LineCounter(std::span<const std::uint8_t> file) : file_(file) {}
  std::size_t at(std::size_t offset) {
    for (; counted_ < offset; ++counted_)
      if (file_[counted_] == '\n') ++line_;
    return line_;
  }

 private:
  std::span<const std::uint8_t> file_;
  std::size_t counted_ = 0;
  std::size_t line_ = 1;
};

void add_issue(LineWalk& walk, LineIssue issue) {
  if (walk.issues.size() < LineWalk::kMaxIssues) walk.issues.push_back(std::move(issue));
  else ++walk.issues_left_out;
}

std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

// Why the driver calls a record line malformed, told from its count pair.
std::string malformed_reason(const DriverCode& driver, const std::uint8_t* line, const std::uint8_t* last) {
  std::uint8_t count = 0;
  // last is the final byte itself, so the start code and two digits need a distance of at least 2.
  if (last - line < 2) return "the count lies past the end of the file";
  if (!driver.hex_pair(reinterpret_cast<const char*>(line) + 1, &count)) return "the count is not a hex pair";
  if (count > kRecordDataMax) return "count " + std::to_string(count) + " is above 16";
  // What remains once the count itself has proved readable and within the limit.
  return "a pair is not hex, or the record runs past the end of the file";
}

}  // namespace

std::size_t line_number(std::span<const std::uint8_t> file, std::size_t offset) {
  return LineCounter(file).at(offset);
}

LineWalk walk_lines(const DriverCode& driver, std::span<const std::uint8_t> file) {
  LineWalk walk;
  if (file.empty()) return walk;
  LineCounter numbers(file);
  const std::uint8_t* first = file.data();
  const std::uint8_t* last = first + file.size() - 1;
  std::uint32_t base = 0;               // from the last extended address record
  std::size_t stopped_at = 0;           // the line of a record that stopped the transfer
  const std::uint8_t* line = first;
  const std::uint8_t* end = driver.find_newline(line, last);
  auto number = [&](const std::uint8_t* p) { return numbers.at(static_cast<std::size_t>(p - first)); };

  // Every line after a record that stops the transfer: one range.
  auto unsent = [&](std::size_t n) {
    if (walk.issues.back().first_line == stopped_at) walk.issues.push_back({n, n, ""});
    walk.issues.back().last_line = n;
    walk.issues.back().what = "not sent: the transfer stopped at line " + std::to_string(stopped_at);
  };

  while (end) {
    ++walk.lines;
    const std::size_t n = number(line);
    if (stopped_at) {
      unsent(n);
    } else if (line[0] == ':') {
      ++walk.record_lines;
      switch (driver.decode(line, last)) {
        case Decoded::Ok: {
          ++walk.decoded;
          const std::span<const std::uint8_t> r = driver.record();
          const std::uint8_t count = r[0], type = r[3];
          const std::uint32_t address = static_cast<std::uint32_t>(r[1] << 8 | r[2]);
          RecordType& t = walk.types[type];
          ++t.records;
          t.data_bytes += count;
          if (type == kTypeData && count) {
            t.lowest = std::min(t.lowest, base + address);
            t.highest = std::max(t.highest, base + address + count - 1);
          }
          const std::uint32_t value = count >= 2 ? static_cast<std::uint32_t>(r[4] << 8 | r[5]) : 0;
          if (type == kTypeExtendedLinear) base = value << 16;
          if (type == kTypeExtendedSegment) base = value << 4;
          break;
        }
        case Decoded::Malformed:
          add_issue(walk, {n, n, "replaced by a write of the address alone: " + malformed_reason(driver, line, last)});
          break;
        case Decoded::BadChecksum:
          // Kept past the bound, as the unsent range after it: one each.
          walk.issues.push_back({n, n, "rejected: its checksum does not verify, and the transfer stops there"});
          stopped_at = n;
          break;
      }
    } else if (line[0] == ';') {
      ++walk.comment_lines;
    } else {
      ++walk.start_code_lines;
      add_issue(walk, {n, n, "skipped: neither a record nor a comment (start code " + hex2(line[0]) + " " +
                                 hex2(line < last ? line[1] : 0) + ")"});
    }
    line = driver.next_line(end, last);
    if (!line) return walk;
    end = driver.find_newline(line, last);
  }
  ++walk.lines;
  const std::size_t n = number(line);
  if (stopped_at) unsent(n);
  else add_issue(walk, {n, n, "not sent: no line end (" + std::to_string(last - line + 1) + " bytes left)"});
  return walk;
}

}  // namespace orvhex
