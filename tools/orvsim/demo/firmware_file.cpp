/*
 * Summarises a firmware image held as text, after reading the whole file in binary so that the
 * byte count and the last bytes are those on disk. Counting and trailer parsing are independent,
 * so an image without a readable version still yields its size and records.
 */
#include "tools/orvsim/demo/firmware_file.h"

#include <fstream>
#include <iterator>

namespace orvsim::demo {
namespace {

std::optional<std::uint16_t> trailer_version(std::string_view text) {
  if (text.size() < 6) return std::nullopt;
  // Without a line end all six bytes must be digits. "00513\n" gives 513, while "70000\n" exceeds
  // 65535 and gives nullopt.
  std::string_view tail = text.substr(text.size() - 6);
  if (tail.back() == '\n') tail.remove_suffix(1);
  if (tail.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : tail) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 0xffff) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

FirmwareSummary summarize_firmware(std::string_view text) {
  FirmwareSummary s;
  s.size = text.size();
  bool line_start = true;
  for (char c : text) {
    if (line_start && c == ':') ++s.records;
    line_start = c == '\n' || c == '\r';
  }
  s.version = trailer_version(text);
  return s;
}

std::optional<FirmwareSummary> read_firmware_summary(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return summarize_firmware(text);
}

}  // namespace orvsim::demo
