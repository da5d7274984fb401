// Records of a firmware image: line ends, hex pairs, checksums, the
// decoding of one record line into byte_buf, the version trailer and the
// diagnostic dump. Every image lies in an allocation of its exact size, so
// that AddressSanitizer proves no byte past it is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fixtures/firmware_fixture.h"
#include "tests/fixtures/host_fixture.h"

extern "C" {
#include <linux/firmware.h>
}
// The driver's declarations, for its functions reached by name (kernel headers: last).
#include "driver/firmware/orv_firmware.h"

namespace orvtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Results of the record decoding, as the driver numbers them.
enum Decoded { kDecoded = 0, kBadChecksum = 1, kMalformed = 2 };

class FirmwareRecords : public HostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(load_module(), 0);
    new_log();
  }

  const u8* find_newline(const u8* start, const u8* end) {
    return ORV_FUNC(mod(), find_newline)(start, end);
  }
  int hexdigits2byte(const char* digits, u8* byte) {
    return ORV_FUNC(mod(), hexdigits2byte)(digits, byte);
  }
  int verify(const Bytes& b) {
    const ExactImage img(std::string(b.begin(), b.end()));
    return ORV_FUNC(mod(), verify_data_record)(img.data(), int(b.size()));
  }
  // Decodes the record line at the start of `text`, handed over as an image
  // of exactly text's bytes.
  int decode(const std::string& text) {
    const ExactImage img(text);
    return ORV_FUNC(mod(), decode_record)(img.data(), img.data() + img.size() - 1);
  }
  Bytes buffer(std::size_t from, std::size_t n) {
    const u8* buf = &mod().var<u8>("byte_buf");
    return Bytes(buf + from, buf + from + n);
  }
  void hexdump(const Bytes& b) {
    const ExactImage img(std::string(b.begin(), b.end()));
    ORV_FUNC(mod(), hexdump)(img.data(), int(b.size()));
  }
  // The version the upgrade reads from a file of these bytes.
  std::uint16_t file_version(const std::string& text) {
    const ExactImage img(text);
    const firmware fw{img.size(), img.data(), nullptr, nullptr};
    i2c_client client{};
    std::snprintf(client.name, sizeof client.name, "pan_mcu");
    return ORV_FUNC(mod(), orv_fw_file_version)(&client, &fw);
  }
};

TEST_F(FirmwareRecords, FindNewline) {
  const ExactImage img(std::string("ab\rc\nd"));
  const u8* p = img.data();
  EXPECT_EQ(find_newline(p, p + 5), p + 2);
  EXPECT_EQ(find_newline(p + 2, p + 5), p + 2);  // the start itself
  EXPECT_EQ(find_newline(p + 3, p + 5), p + 4);
  EXPECT_EQ(find_newline(p + 5, p + 5), nullptr);  // the last byte, not a line end
  EXPECT_EQ(find_newline(p, p + 1), nullptr);      // stops at the end given
  EXPECT_EQ(find_newline(p + 4, p + 3), nullptr);  // start after end
  EXPECT_EQ(find_newline(p + 6, p + 5), nullptr);  // one past the image
}

TEST_F(FirmwareRecords, HexDigitPairs) {
  struct Case {
    const char* pair;
    int ret;
    std::uint8_t value;
  };
  for (const Case& c : {Case{"3a", 0, 0x3A}, Case{"3A", 0, 0x3A}, Case{"00", 0, 0}, Case{"ff", 0, 0xFF},
                        Case{"A\n", 0, 0x0A}, Case{"+A", 0, 0x0A}, Case{"G0", -1, 0}, Case{"0x", -1, 0},
                        Case{" A", -1, 0}, Case{"A ", -1, 0}, Case{"A\r", -1, 0}, Case{"-1", -1, 0},
                        Case{"\n0", -1, 0}}) {
    SCOPED_TRACE(c.pair);
    const ExactImage two(std::string(c.pair, 2));
    u8 out = 0x77;
    EXPECT_EQ(hexdigits2byte(reinterpret_cast<const char*>(two.data()), &out), c.ret);
    EXPECT_EQ(out, c.ret == 0 ? c.value : 0x77);
  }
}

TEST_F(FirmwareRecords, ChecksumOfRecordBytes) {
  EXPECT_EQ(verify({}), 1);
  EXPECT_EQ(ORV_FUNC(mod(), verify_data_record)(nullptr, -3), 1);
  EXPECT_EQ(verify({0x00, 0x00, 0x00, 0x01, 0xFF}), 1);  // sum 0x100
  EXPECT_EQ(verify({0x10, 0x01, 0x00, 0x00}), 0);
  EXPECT_EQ(verify({0x80, 0x80}), 1);
}

TEST_F(FirmwareRecords, DecodingOneRecordLine) {
  EXPECT_EQ(decode(":00000001FF\n"), kDecoded);
  EXPECT_EQ(buffer(1, 5), (Bytes{0x00, 0x00, 0x00, 0x01, 0xFF}));
  EXPECT_EQ(decode(":00000001ff"), kDecoded);  // lower case, the image ends with the checksum

  const std::string full = ":10010000214601360121470136007EFE09D2190140\n";
  ASSERT_EQ(decode(full), kDecoded);
  EXPECT_EQ(buffer(1, 21), (Bytes{0x10, 0x01, 0x00, 0x00, 0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01, 0x36,
                                  0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01, 0x40}));

  // Characters after the checksum pair are ignored.
  EXPECT_EQ(decode(":00000001FFjunk\n"), kDecoded);
  EXPECT_EQ(decode(":00000001FE\n"), kBadChecksum);
  EXPECT_EQ(decode(":0400000001020304F3\n"), kBadChecksum);

  // 17 data bytes do not fit: malformed before any other pair is read.
  EXPECT_EQ(decode(":11000000000102030405060708090A0B0C0D0E0F1067\n"), kMalformed);
  EXPECT_EQ(decode(":G0000001FF\n"), kMalformed);
  EXPECT_EQ(decode(":0000000GFF\n"), kMalformed);
  EXPECT_EQ(decode(":000000 1FF\n"), kMalformed);
  // A line end inside the expected pairs makes a pair fail...
  EXPECT_EQ(decode(":04000000\n"), kMalformed);
  // ...unless it follows a single digit, which kstrtoul takes: "F\n" is 0x0F.
  EXPECT_EQ(decode(":0000000F\n"), kMalformed);  // the checksum pair lies past the image
  EXPECT_EQ(decode(":000000F1\n"), kMalformed);
}

// Cut off at every length: the record is malformed, and ASan sees that no
// byte past the cut was read.
TEST_F(FirmwareRecords, RecordsCutShortAreMalformedWithoutReadingPastTheImage) {
  const std::string line = ":0400000001020304F2";
  for (std::size_t len = 1; len < line.size(); ++len) {
    SCOPED_TRACE(len);
    EXPECT_EQ(decode(line.substr(0, len)), kMalformed);
  }
  EXPECT_EQ(decode(line), kDecoded);
}

TEST_F(FirmwareRecords, VersionTrailer) {
  EXPECT_EQ(file_version(":00000001FF\n;00042\n"), 42);
  EXPECT_EQ(new_log(), (std::vector<std::string>{"<6>orv: pan_mcu firmware file loaded, size=19 version=42"}));
  EXPECT_EQ(file_version("x+12345"), 12345);  // '+' and five digits, no line end
  EXPECT_EQ(file_version("065535"), 65535);
  new_log();

  // No readable version: 65535.
  for (const std::string& text : {std::string(":00000001FF\r\n;00042\r\n"), std::string("12345"),
                                  std::string("\n65536"), std::string(";0042 \n")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(file_version(text), 65535);
    EXPECT_EQ(new_log(), (std::vector<std::string>{"<6>orv: pan_mcu firmware file loaded, size=" +
                                                   std::to_string(text.size()) + " version=???"}));
  }
}

TEST_F(FirmwareRecords, DiagnosticDump) {
  Bytes twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(std::uint8_t(i * 13));
  hexdump(twenty);
  EXPECT_EQ(new_log(), (std::vector<std::string>{"<4>00 0D 1A 27 34 41 4E 5B 68 75 82 8F 9C A9 B6 C3 ",
                                                 "<4>D0 DD EA F7 "}));
  hexdump(Bytes(16, 0xab));
  EXPECT_EQ(new_log(), (std::vector<std::string>{"<4>AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB ", "<4>"}));
  hexdump({});
  EXPECT_EQ(new_log(), (std::vector<std::string>{"<4>"}));
}

}  // namespace
}  // namespace orvtest
