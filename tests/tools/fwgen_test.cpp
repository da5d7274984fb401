// The Intel HEX generator shared by tests, benchmarks and tools: its output
// read back with a parser of the format's own rules, against the layout
// documented in tools/fwgen/fwgen.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hw/crc32.h"
#include "tools/fwgen/fwgen.h"

namespace {

struct Parsed {
  std::map<std::uint32_t, std::uint8_t> memory;  // address -> byte
  std::vector<std::uint8_t> types;               // record types in file order
  std::vector<std::string> other_lines;          // lines that are not records
  // Both flags start true and drop at the first line that ends the other way, so a file with mixed
  // line ends leaves both false, while empty text leaves both true.
  bool every_line_crlf = true;
  bool every_line_lf = true;
};

// Reads the two characters at offset `at`; std::stoul throws if no hex digit is there, so a record
// cut short ends the test with an exception.
std::uint8_t hex_byte(const std::string& s, std::size_t at) { return static_cast<std::uint8_t>(std::stoul(s.substr(at, 2), nullptr, 16)); }

// Walks the text line by line and checks each record as it goes; `upper` carries the last type 04
// record's address half over to the data records after it.
Parsed parse(const std::string& text) {
  Parsed p;
  std::uint32_t upper = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    EXPECT_NE(nl, std::string::npos) << "unterminated last line";
    if (nl == std::string::npos) break;
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    const bool cr = !line.empty() && line.back() == '\r';
    p.every_line_crlf &= cr;
    p.every_line_lf &= !cr;
    if (cr) line.pop_back();
    if (line.empty() || line[0] != ':') {
      p.other_lines.push_back(line);
      continue;
    }
    const std::uint8_t count = hex_byte(line, 1);
    // 11 is the colon plus two digits of count, four of address, two of type and two of checksum;
    // 6 data bytes make 23 characters.
    EXPECT_EQ(line.size(), 11u + 2u * count) << line;
    EXPECT_EQ(line.find_first_of("abcdef"), std::string::npos) << "lower-case digits in " << line;
    // The sum includes the checksum byte and wraps at 256, so a good record gives 0: 02 + 04 + FA
    // = 0x100.
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i + 1 < line.size(); i += 2) sum = static_cast<std::uint8_t>(sum + hex_byte(line, i));
    EXPECT_EQ(sum, 0) << "checksum of " << line;
    const std::uint16_t address = static_cast<std::uint16_t>(hex_byte(line, 3) << 8 | hex_byte(line, 5));
    const std::uint8_t type = hex_byte(line, 7);
    p.types.push_back(type);
    if (type == 0x04) upper = std::uint32_t(hex_byte(line, 9) << 8 | hex_byte(line, 11)) << 16;
    if (type != 0x00) continue;
    EXPECT_LE(count, fwgen::kRecordDataBytes);
    // The sum is computed as int and cannot wrap at 16 bits; 0xFFF8 + 8 = 0x10000 still passes, as
    // the record ends exactly at the boundary.
    EXPECT_LE(address + count, 0x10000) << "record crosses a 64 KiB boundary: " << line;
    // A byte programmed twice overwrites the first silently; callers notice overlap because the
    // map is then smaller than the image.
    for (std::uint8_t i = 0; i < count; ++i) p.memory[upper + address + i] = hex_byte(line, 9 + 2 * i);
  }
  return p;
}

TEST(FirmwareGenerator, SmallImageByteForByte) {
  const fwgen::Image img = fwgen::generate({.data_bytes = 6, .version = 42});
  // Data bytes 4 and 5 are 37 * 4 + 11 = 0x9F and 37 * 5 + 11 = 0xC4; the bytes before the
  // checksum sum to 0x193, and 0x93 + 0x6D = 0x100.
  EXPECT_EQ(img.text, ":060000002A0000009FC46D\n:00000001FF\n;00042\n");
  EXPECT_EQ(img.record_lines, 2u);
  EXPECT_EQ(img.data, (std::vector<std::uint8_t>{0x2A, 0, 0, 0, 0x9F, 0xC4}));
  EXPECT_EQ(img.crc(), hw::crc32(img.data));
}

// Across a 64 KiB boundary and above it: extended linear address records,
// the documented data, version word and trailer.
TEST(FirmwareGenerator, LayoutAcrossSegments) {
  // Eight bytes below 0x20000, so this size ends at 0x3005B and touches three 64 KiB segments.
  const std::uint32_t load = 0x1FFF8;
  const std::size_t size = 0x10000 + 100;
  const fwgen::Image img = fwgen::generate({.data_bytes = size, .load_address = load, .version = 0x1234});
  const Parsed p = parse(img.text);
  EXPECT_TRUE(p.every_line_lf);

  // Fatal, because begin() below must not be dereferenced on an empty map.
  ASSERT_EQ(p.memory.size(), size);
  EXPECT_EQ(p.memory.begin()->first, load);
  std::uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word |= std::uint32_t{p.memory.at(load + i)} << (8 * i);
  EXPECT_EQ(word, 0x1234u);
  for (std::size_t k = 4; k < size; ++k) ASSERT_EQ(p.memory.at(load + std::uint32_t(k)), std::uint8_t(37 * k + 11)) << k;
  std::vector<std::uint8_t> bytes;
  // The map iterates by ascending address, which gives the CRC its bytes in load order.
  for (auto& [a, b] : p.memory) bytes.push_back(b);
  EXPECT_EQ(img.crc(), hw::crc32(bytes));

  // 04 first (above 64 KiB), then again at 0x20000 and 0x30000; EOF last.
  std::vector<std::size_t> ext;
  for (std::size_t i = 0; i < p.types.size(); ++i)
    if (p.types[i] == 0x04) ext.push_back(i);
  ASSERT_EQ(ext.size(), 3u);
  EXPECT_EQ(ext[0], 0u);
  EXPECT_EQ(p.types.back(), 0x01);
  EXPECT_EQ(p.other_lines, (std::vector<std::string>{";04660"}));
  EXPECT_TRUE(img.text.ends_with(":00000001FF\n;04660\n"));
}

TEST(FirmwareGenerator, CrLfCommentsAndOptions) {
  const fwgen::Image img = fwgen::generate({.data_bytes = 20,
                                            .version = 7,
                                            .extended_address = true,
                                            .line_end = fwgen::LineEnd::CrLf,
                                            .comments = {"pan MCU", ""}});
  const Parsed p = parse(img.text);
  EXPECT_TRUE(p.every_line_crlf);
  // The empty comment still yields a line of its own, a bare semicolon.
  EXPECT_EQ(p.other_lines, (std::vector<std::string>{";pan MCU", ";", ";00007"}));
  EXPECT_TRUE(img.text.starts_with(";pan MCU\r\n;\r\n:020000040000FA\r\n"));
  EXPECT_TRUE(img.text.ends_with("\r\n;00007\r\n"));
  EXPECT_EQ(p.memory.size(), 20u);

  // Two data bytes hold only the low half of the version word, low byte first: 02, then 01.
  const fwgen::Image bare = fwgen::generate({.data_bytes = 2, .version = 0x0102, .trailer = false});
  EXPECT_EQ(bare.text, ":020000000201FB\n:00000001FF\n");
}

}  // namespace
