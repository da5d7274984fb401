// Generated firmware images for the pan MCU, as Intel HEX text.
//
// Layout of a generated image (docs/firmware.md has it with examples):
// - Data: `data_bytes` bytes programmed from `load_address` on. The data
//   size counts the version word: the first four data bytes are the version,
//   a 32-bit little-endian word (the version in its low 16 bits), which the
//   pan MCU reports as its firmware version once it runs the image. Every
//   other byte k (k counted from the load address, the version word's bytes
//   being 0 to 3) is (37 k + 11) mod 256. An image of fewer than four data
//   bytes holds that many bytes of the version word.
// - Records: data records of 16 bytes (the last one shorter), none crossing
//   a 64 KiB boundary, in address order; an extended linear address record
//   (type 04) before the first data record when the load address lies above
//   64 KiB or `extended_address` is set, and at each 64 KiB boundary; then the
//   end-of-file record ":00000001FF". Hex digits in upper case.
// - Comment lines (";" and the text) come first, one per `comments` entry.
// - Trailer: a last line of ';' and the version in five decimal digits.
// - Every line, the trailer too, ends with LF or with CR LF. With CR LF the
//   last six bytes are "VVVV\r\n", which the driver cannot read as a version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fwgen {

enum class LineEnd { Lf, CrLf };

struct ImageRequest {
  std::size_t data_bytes = 0;      // programmed bytes, the version word included
  std::uint32_t load_address = 0;  // where the first data byte (the version word) goes
  std::uint16_t version = 0;       // in the version word and the trailer
  bool extended_address = false;   // a type 04 record first even below 64 KiB
  bool trailer = true;
  LineEnd line_end = LineEnd::Lf;
  std::vector<std::string> comments = {};  // lines ";" + text before the records
};

// The file and what a bootloader programs from it.
struct Image {
  std::string text;
  std::uint32_t load_address = 0;
  std::vector<std::uint8_t> data;  // the bytes programmed from load_address on
  std::size_t record_lines = 0;    // record lines, end-of-file record included

  // CRC-32 (hw/crc32.h) of the programmed bytes: what the pan MCU reports
  // in register 0x1005 once it runs this image.
  std::uint32_t crc() const;
};

inline constexpr std::size_t kRecordDataBytes = 16;
inline constexpr std::size_t kVersionWordBytes = 4;

Image generate(const ImageRequest& request);

// Byte k of the data, k counted from the load address (for k >= 4).
constexpr std::uint8_t pattern_byte(std::size_t k) { return static_cast<std::uint8_t>(37 * k + 11); }

// One record line without its line end: ':', count, address, type, data,
// checksum, two upper-case hex digits each.
std::string record_line(std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> data);

}  // namespace fwgen
