/*
 * Builds a firmware image twice over: as the bytes to be programmed and as the Intel HEX text that
 * carries them. generate() makes the bytes first, then walks through them with a Writer, which
 * collects the lines and counts the records. Each record goes through record_line(), which adds
 * the checksum.
 */
#include "tools/fwgen/fwgen.h"

#include <algorithm>
#include <cstdio>

#include "hw/crc32.h"

namespace fwgen {
namespace {

constexpr std::uint8_t kData = 0x00;
constexpr std::uint8_t kEndOfFile = 0x01;
constexpr std::uint8_t kExtendedLinearAddress = 0x04;
constexpr std::uint32_t kSegment = 0x10000;  // what one extended linear address covers

void put_byte(std::string& out, std::uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += kDigits[b >> 4];
  out += kDigits[b & 0xF];
}

// The version goes in low byte first: 0x1234 gives 34 12 00 00. The pattern starts at k = 4 with
// 37 * 4 + 11 = 159, or 9F.
std::vector<std::uint8_t> image_data(const ImageRequest& request) {
  std::vector<std::uint8_t> data(request.data_bytes);
  for (std::size_t k = 0; k < data.size(); ++k)
    data[k] = k < kVersionWordBytes ? static_cast<std::uint8_t>(std::uint32_t{request.version} >> (8 * k))
                                    : pattern_byte(k);
  return data;
}

class Writer {
 public:
  explicit Writer(LineEnd end) : end_(end == LineEnd::CrLf ? "\r\n" : "\n") {}

  void line(const std::string& text) { out_ += text + end_; }
  // Only records are counted; comments and the trailer go straight to line().
  void record(std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> data) {
    line(record_line(type, address, data));
    ++records_;
  }
  void upper_address(std::uint32_t address) {
    const std::uint8_t upper[] = {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16)};
    record(kExtendedLinearAddress, 0, upper);
  }

  std::string take() { return std::move(out_); }
  std::size_t records() const { return records_; }

 private:
  const char* end_;
  std::string out_;
  std::size_t records_ = 0;
};

}  // namespace

std::string record_line(std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> data) {
  std::string s = ":";
  std::uint8_t sum = 0;
  auto put = [&](std::uint8_t b) {
    put_byte(s, b);
    sum = static_cast<std::uint8_t>(sum + b);
  };
  put(static_cast<std::uint8_t>(data.size()));
  put(static_cast<std::uint8_t>(address >> 8));
  put(static_cast<std::uint8_t>(address));
  put(type);
  for (std::uint8_t b : data) put(b);
  // The checksum brings the sum of all bytes to 0 mod 256. The end-of-file record sums to 1 and
  // gets FF; a sum of 0 wraps to 00.
  put_byte(s, static_cast<std::uint8_t>(0x100 - sum));
  return s;
}

Image generate(const ImageRequest& request) {
  Image image;
  image.load_address = request.load_address;
  image.data = image_data(request);

  Writer w(request.line_end);
  for (const std::string& c : request.comments) w.line(";" + c);
  std::uint32_t address = request.load_address;
  if (address >= kSegment || request.extended_address) w.upper_address(address);
  for (std::size_t k = 0; k < image.data.size();) {
    // k > 0 avoids a second address record when the load address is itself a boundary. From 0xFFF8
    // the first record holds 8 bytes, then comes upper address 0001 and data at 0000.
    if (k > 0 && address % kSegment == 0) w.upper_address(address);
    // A record stops at the next 64 KiB boundary.
    std::size_t n = std::min<std::size_t>({kRecordDataBytes, image.data.size() - k, kSegment - address % kSegment});
    w.record(kData, static_cast<std::uint16_t>(address), std::span(image.data).subspan(k, n));
    k += n;
    address += static_cast<std::uint32_t>(n);
  }
  w.record(kEndOfFile, 0, {});
  if (request.trailer) {
    // Room for ';', five digits (at most 65535) and the terminating null.
    char trailer[8];
    std::snprintf(trailer, sizeof trailer, ";%05u", unsigned{request.version});
    w.line(trailer);
  }
  image.record_lines = w.records();
  image.text = w.take();
  return image;
}

std::uint32_t Image::crc() const { return hw::crc32(data); }

}  // namespace fwgen
