// Fuzz target: orvhex's analysis of a firmware file from arbitrary bytes, as
// orvhex makes it (its line walk, the driver's whole-file check, the
// transfer's steps and its report, tools/orvhex), on the driver's firmware
// sources linked in, with the transfer going to the bootloader model of hw/
// over the shim's bus. The oracle is the image format and the bootloader,
// written out here from the file's bytes, against what orvhex prints and
// decides:
// - the first line counts the lines as the driver's line rules give them (a
//   CR or LF ends a line, one more CR or LF right after it belongs to that
//   end), and for an accepted file the record and comment lines among the
//   terminated ones;
// - a file the check accepts is flashed completely: the transfer completes
//   with one write per record line, the bootloader's flash holds exactly the
//   bytes of the data records at their addresses (extended segment and
//   linear addresses applied; where records overlap, the AND of their bytes,
//   as NOR flash keeps them), the application is complete, and the records
//   by type are the file's;
// - the version trailer reads when its last six characters are a decimal
//   number of 16 bits, as kstrtou16 takes it;
// - the verdict is ok exactly when the check accepts the file, no line
//   gets the start-code message and the trailer reads; orvhex passes the
//   file exactly when it prints so;
// - a refused file is reported with the line of the refusal and the
//   reason, and never passes; every line number printed is one of the file's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hw/pan_bootloader.h"
#include "hw/pan_mcu.h"
#include "kernel_print.h"
#include "linked_driver_code.h"
#include "model_bus.h"
#include "tools/orvhex/line_walk.h"
#include "tools/orvhex/report.h"
#include "tools/orvhex/transfer.h"

// Last: the kernel's headers, whose macros clash with the C++ library.
extern "C" {
#include <linux/i2c.h>
}

namespace {

void require_at(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_orvhex_walk: rule at line %d broken\n", line);
  __builtin_trap();
}
#define require(ok) require_at((ok), __LINE__)

constexpr const char* kName = "fuzz.hex";

bool is_line_end(std::uint8_t c) { return c == '\r' || c == '\n'; }

struct Line {
  std::size_t start, length;
  bool terminated;
};

// The lines as the driver's walk steps over them.
std::vector<Line> split_lines(const std::vector<std::uint8_t>& f) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < f.size()) {
    std::size_t end = start;
    while (end < f.size() && !is_line_end(f[end])) ++end;
    lines.push_back({start, end - start, end < f.size()});
    if (end == f.size()) break;
    start = end + 1;
    if (start < f.size() && is_line_end(f[start])) ++start;
  }
  return lines;
}

int hex_digit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One record line: after the ':', pairs at fixed offsets (count, address
// high and low, type, count data bytes, checksum), taken without looking
// for the line's end, all within the file, summing to 0.
struct Record {
  std::uint8_t count, type;
  std::uint16_t address;
  std::vector<std::uint8_t> data;
};

// A pair as the driver's format reads it (kstrtoul base 16 of the two
// characters as a NUL-terminated string): two hex digits, a hex digit and
// an LF, '+' and a hex digit, or a hex digit and a NUL, which ends the
// string the conversion sees.
std::optional<std::uint8_t> pair_at(const std::vector<std::uint8_t>& f, std::size_t i) {
  if (i + 1 >= f.size()) return std::nullopt;
  const int a = hex_digit(f[i]), b = hex_digit(f[i + 1]);
  if (a >= 0 && b >= 0) return static_cast<std::uint8_t>(a << 4 | b);
  if (a >= 0 && (f[i + 1] == '\n' || f[i + 1] == '\0')) return static_cast<std::uint8_t>(a);
  if (f[i] == '+' && b >= 0) return static_cast<std::uint8_t>(b);
  return std::nullopt;
}

std::optional<Record> parse_record(const std::vector<std::uint8_t>& f, const Line& l) {
  const std::size_t p = l.start;
  const std::optional<std::uint8_t> count = pair_at(f, p + 1);
  if (!count || *count > 16) return std::nullopt;
  std::vector<std::uint8_t> bytes{*count};
  for (std::size_t k = 1; k < *count + 5u; ++k) {
    const std::optional<std::uint8_t> b = pair_at(f, p + 1 + 2 * k);
    if (!b) return std::nullopt;
    bytes.push_back(*b);
  }
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  if (sum != 0) return std::nullopt;
  return Record{bytes[0], bytes[3], static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]),
                std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end() - 1)};
}

// kstrtou16(text, 10) of the file's last six characters, NUL-terminated.
std::optional<std::uint16_t> trailer_version(const std::vector<std::uint8_t>& f) {
  if (f.size() < 6) return std::nullopt;
  char text[7] = {};
  std::memcpy(text, f.data() + f.size() - 6, 6);
  const char* s = text;
  if (*s == '+') ++s;
  unsigned value = 0, digits = 0;
  for (; *s >= '0' && *s <= '9'; ++s, ++digits) {
    value = value * 10 + static_cast<unsigned>(*s - '0');
    if (value > 65535) return std::nullopt;
  }
  if (!digits) return std::nullopt;
  if (*s == '\n') ++s;
  if (*s) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::vector<std::string> output_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The decimal numbers in s, in order.
std::vector<std::size_t> numbers_in(const std::string& s) {
  std::vector<std::size_t> numbers;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] < '0' || s[i] > '9') {
      ++i;
      continue;
    }
    std::size_t n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) n = n * 10 + static_cast<std::size_t>(s[i] - '0');
    numbers.push_back(n);
  }
  return numbers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> file(data, data + size);

  // orvhex's steps, as main.cpp takes them.
  const fuzzshim::LinkedDriverCode driver;
  const orvhex::LineWalk walk = orvhex::walk_lines(driver, file);
  const orvhex::FileCheck check = driver.check(file);
  hw::PanBootloader bootloader;
  bootloader.enter();
  fuzzshim::reset_model_bus(&bootloader, hw::PanMcu::kDefaultAddress, nullptr);
  i2c_adapter adapter{};
  i2c_client client{};
  std::snprintf(client.name, sizeof client.name, "pan_mcu");
  client.addr = hw::PanMcu::kDefaultAddress;
  client.adapter = &adapter;
  orvhex::Transfer t;
  {
    fuzzshim::KernelLogCapture log;
    std::size_t seen = 0;
    auto new_log_lines = [&] {
      std::vector<std::string> lines(log.lines.begin() + static_cast<std::ptrdiff_t>(seen), log.lines.end());
      seen = log.lines.size();
      return lines;
    };
    orvhex::transfer_steps(driver, &client, file, new_log_lines, t);
  }
  t.writes = fuzzshim::model_bus().i2c_transfers;
  t.refused = fuzzshim::model_bus().i2c_refused;
  t.bytes = fuzzshim::model_bus().i2c_bytes;
  t.flashed = bootloader.application();
  std::ostringstream printed;
  const bool passes = orvhex::report(kName, file, walk, check, t, printed);
  const std::vector<std::string> out = output_lines(printed.str());

  // What the file holds, by the format's rules.
  const std::vector<Line> lines = split_lines(file);
  std::size_t record_lines = 0, comment_lines = 0, start_code_lines = 0;
  // The walk sorts the lines it steps over: the terminated ones; a last
  // line without an end is left unsent, whatever it holds.
  for (const Line& l : lines) {
    if (!l.terminated) continue;
    const std::uint8_t first = file[l.start];
    if (first == ':') ++record_lines;
    else if (first == ';') ++comment_lines;
    else ++start_code_lines;
  }
  std::size_t editor_lines = 1;
  for (std::uint8_t c : file) editor_lines += c == '\n';

  require(!out.empty());
  // "NAME: N lines, R record lines, C comment lines"
  const std::vector<std::size_t> counts = numbers_in(out[0].substr(std::strlen(kName) + 2));
  require(counts.size() == 3 && counts[0] == lines.size());

  // Every line number printed is one of the file's.
  for (const std::string& l : out) {
    unsigned a = 0, b = 0;
    if (std::sscanf(l.c_str(), "  lines %u-%u:", &a, &b) == 2) require(a >= 1 && a <= b && b <= editor_lines);
    else if (std::sscanf(l.c_str(), "  line %u:", &a) == 1) require(a >= 1 && a <= editor_lines);
    else if (std::sscanf(l.c_str(), "driver check: refused: line %u:", &a) == 1) require(a >= 1 && a <= editor_lines);
  }

  const std::optional<std::uint16_t> version = trailer_version(file);
  require(t.version_read == version.has_value());
  if (version) require(t.version == *version);
  const bool verdict_ok = out.back() == "verdict: ok";
  require(passes == verdict_ok);

  if (!check.accepted) {
    require(!passes);
    const std::string refused = "driver check: refused: line " + std::to_string(check.line) + ": " + check.reason +
                                "; the upgrade would not flash the file";
    require(std::find(out.begin(), out.end(), refused) != out.end());
    return 0;
  }

  // Accepted: the whole file goes to the bootloader, and its flash holds the
  // data records.
  require(std::find(out.begin(), out.end(), "driver check: accepted") != out.end());
  require(counts[1] == record_lines && counts[2] == comment_lines);
  require(walk.comment_lines == comment_lines && walk.start_code_lines == start_code_lines);
  require(passes == (start_code_lines == 0 && version.has_value()));
  require(t.result == 0 && t.refused == 0 && t.writes == record_lines);
  std::map<std::uint32_t, std::uint8_t> flash;
  std::map<std::uint8_t, std::size_t> types;
  std::uint32_t base = 0;
  for (const Line& l : lines) {
    if (file[l.start] != ':') continue;
    require(l.terminated);
    const std::optional<Record> r = parse_record(file, l);
    require(r.has_value());
    ++types[r->type];
    const std::uint32_t value = r->count >= 2 ? static_cast<std::uint32_t>(r->data[0] << 8 | r->data[1]) : 0;
    if (r->type == 0x00)
      for (std::size_t i = 0; i < r->data.size(); ++i) {
        // NOR flash: a byte programmed again keeps the bits both clear.
        const auto [at, first] = flash.emplace(base + r->address + static_cast<std::uint32_t>(i), r->data[i]);
        if (!first) at->second &= r->data[i];
      }
    if (r->type == 0x02) base = value << 4;
    if (r->type == 0x04) base = value << 16;
  }
  require(t.flashed.complete && t.flashed.flashed);
  require(bootloader.flash().programmed_bytes() == flash.size());
  for (const auto& [address, byte] : flash) require(bootloader.flash().read(address) == byte);
  require(walk.types.size() == types.size());
  for (const auto& [type, count] : types) require(walk.types.at(type).records == count);
  return 0;
}
