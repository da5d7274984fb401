// orvhex FILE run as users run it, on generated images (tools/fwgen, whose
// layout and CRC-32 are the expected values) and on the hand-written odd
// samples of tests/firmware/: what it reports and its exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/live/live_fixture.h"
#include "tests/live/served_head.h"
#include "tools/fwgen/fwgen.h"

namespace orvtest {
namespace {

struct Checked {
  int status;
  std::string report;
};

class OrvhexTest : public ::testing::Test {
 protected:
  Checked check(const std::filesystem::path& file) {
    const ShellResult r = shell(std::string(ORV_ORVHEX_PATH) + " " + shell_quoted(file) + " 2>&1");
    return {r.status, r.out};
  }
  Checked check_text(const std::string& text) {
    const std::filesystem::path file = dir_.path() / "image.hex";
    std::ofstream(file, std::ios::binary) << text;
    return check(file);
  }
  static std::filesystem::path sample(const char* name) {
    return std::filesystem::path(ORV_SOURCE_DIR) / "tests" / "firmware" / name;
  }

  ScratchDir dir_{"orv_orvhex"};
};

bool has_line(const std::string& report, const std::string& line) {
  return report.find(line + "\n") != std::string::npos;
}

std::string crc_text(std::uint32_t crc) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", crc);
  return buf;
}

// The bus time of a generated image's transfer at 400 kHz: one write per
// record of count c, the command byte and c + 5 record bytes, each write
// 1 + 9 + 9 bytes + 1 bits of 2.5 us.
double bus_ms(const fwgen::Image& image) {
  double bits = 0;
  std::size_t pos = 0;
  while ((pos = image.text.find(':', pos)) != std::string::npos) {
    const unsigned count = static_cast<unsigned>(std::stoul(image.text.substr(pos + 1, 2), nullptr, 16));
    bits += 11 + 9.0 * (count + 6);
    ++pos;
  }
  return bits * 2.5 / 1000;
}

TEST_F(OrvhexTest, GoodImagePasses) {
  fwgen::ImageRequest request;
  request.data_bytes = 65536;
  request.version = 42;
  const fwgen::Image image = fwgen::generate(request);
  const Checked c = check_text(image.text);
  EXPECT_EQ(c.status, 0) << c.report;
  EXPECT_TRUE(has_line(c.report, "  00 data                       4096 records, 0x00000000-0x0000ffff, 65536 bytes"))
      << c.report;
  EXPECT_TRUE(has_line(c.report, "  01 end of file                1 record")) << c.report;
  EXPECT_TRUE(has_line(c.report, "  (none)")) << c.report;
  EXPECT_TRUE(has_line(c.report, "driver check: accepted")) << c.report;
  EXPECT_TRUE(has_line(c.report, "version trailer: 42")) << c.report;
  char transfer[160];
  std::snprintf(transfer, sizeof transfer, "transfer: %zu writes (0 refused), ", image.record_lines);
  EXPECT_NE(c.report.find(transfer), std::string::npos) << c.report;
  char bus[64];
  std::snprintf(bus, sizeof bus, "bus time %.3f ms at 400 kHz", bus_ms(image));
  EXPECT_NE(c.report.find(bus), std::string::npos) << c.report;
  EXPECT_TRUE(has_line(c.report, "flashed: version 42, crc " + crc_text(image.crc()) +
                                     ", as the pan MCU reports them once it runs the image"))
      << c.report;
  EXPECT_TRUE(has_line(c.report, "verdict: ok")) << c.report;
}

TEST_F(OrvhexTest, ExtendedAddressesShowInTheRange) {
  fwgen::ImageRequest request;
  request.data_bytes = 100;
  request.load_address = 0x20000;
  request.version = 7;
  const Checked c = check_text(fwgen::generate(request).text);
  EXPECT_EQ(c.status, 0) << c.report;
  EXPECT_TRUE(has_line(c.report, "  00 data                       7 records, 0x00020000-0x00020063, 100 bytes"))
      << c.report;
  EXPECT_TRUE(has_line(c.report, "  04 extended linear address    1 record")) << c.report;
}

TEST_F(OrvhexTest, CrLfImageHasNoReadableTrailer) {
  fwgen::ImageRequest request;
  request.data_bytes = 64;
  request.version = 42;
  request.line_end = fwgen::LineEnd::CrLf;
  const Checked c = check_text(fwgen::generate(request).text);
  EXPECT_EQ(c.status, 1) << c.report;
  EXPECT_TRUE(has_line(c.report, "version trailer: does not read; the upgrade takes the file as version 65535"))
      << c.report;
}

struct Sample {
  const char* name;
  const char* file;
  const char* line;  // a line of the report that says what is wrong
};

// Test names print the case by its name, the same in every build.
void PrintTo(const Sample& c, std::ostream* os) { *os << c.name; }

const Sample kBadSamples[] = {
    {"Count17Replaced", "count17.hex", "  line 2: replaced by a write of the address alone: count 17 is above 16"},
    {"BadChecksumStops", "bad_checksum.hex", "  line 2: rejected: its checksum does not verify, and the transfer stops there"},
    {"BadChecksumLeavesTheRest", "bad_checksum.hex", "  lines 3-4: not sent: the transfer stopped at line 2"},
    {"CutOffTail", "cut_off.hex", "  line 3: not sent: no line end (17 bytes left)"},
    {"MotorolaLine", "s0.hex", "  line 1: skipped: neither a record nor a comment (start code 53 30)"},
    {"CrLfEmptyLine", "crlf.hex", "  line 3: skipped: neither a record nor a comment (start code 0D 0A)"},
    {"NoTrailer", "no_trailer.hex", "version trailer: does not read; the upgrade takes the file as version 65535"},
    {"CommentsOnly", "comments_only.hex", "flashed: incomplete (no end-of-file record last); the MCU stays in its bootloader"},
    // The driver's check, as the upgrade would refuse the file.
    {"Count17Refused", "count17.hex", "driver check: refused: line 2: malformed record; the upgrade would not flash the file"},
    {"BadChecksumRefused", "bad_checksum.hex",
     "driver check: refused: line 2: record checksum error; the upgrade would not flash the file"},
    {"CutOffRefused", "cut_off.hex",
     "driver check: refused: line 3: record without line end; the upgrade would not flash the file"},
    {"CommentsOnlyRefused", "comments_only.hex",
     "driver check: refused: line 2: no end-of-file record; the upgrade would not flash the file"},
};

class OrvhexSampleTest : public OrvhexTest, public ::testing::WithParamInterface<Sample> {};

TEST_P(OrvhexSampleTest, FailsAndSaysWhy) {
  const Checked c = check(sample(GetParam().file));
  EXPECT_EQ(c.status, 1) << c.report;
  EXPECT_TRUE(has_line(c.report, GetParam().line)) << c.report;
}

INSTANTIATE_TEST_SUITE_P(Samples, OrvhexSampleTest, ::testing::ValuesIn(kBadSamples),
                         [](const ::testing::TestParamInfo<Sample>& info) { return std::string(info.param.name); });

// A record that decodes but that the bootloader does not take (type 07):
// eleven refused writes, and the line is named from the transfer's remaining count.
TEST_F(OrvhexTest, RecordTheBootloaderRefusesIsNamed) {
  const Checked c = check_text(":0400000001020304F2\n:0400000701020304EB\n:00000001FF\n;00009\n");
  EXPECT_EQ(c.status, 1) << c.report;
  EXPECT_TRUE(has_line(c.report, "  line 2: rejected: the bootloader does not take the record, and the transfer stops there"))
      << c.report;
  EXPECT_NE(c.report.find("transfer: 12 writes (11 refused)"), std::string::npos) << c.report;
}

// Records that decode, a version that reads, nothing skipped: only the
// driver's check sees that the end-of-file record is missing, which would
// leave the MCU in its bootloader.
TEST_F(OrvhexTest, FileWithoutEndOfFileRecordFails) {
  const Checked c = check_text(":0400000001020304F2\n;00001\n");
  EXPECT_EQ(c.status, 1) << c.report;
  EXPECT_TRUE(has_line(c.report, "driver check: refused: line 2: no end-of-file record; the upgrade would not flash the file"))
      << c.report;
  EXPECT_TRUE(has_line(c.report, "verdict: 1 problem")) << c.report;
}

// Six digits after the last line end: a trailer that reads, bytes the
// transfer leaves alone as it leaves every tail, and a file the check takes.
TEST_F(OrvhexTest, TrailerWithoutLineEndPasses) {
  const Checked c = check_text(":0400000029000000D3\n:00000001FF\n000041");
  EXPECT_EQ(c.status, 0) << c.report;
  EXPECT_TRUE(has_line(c.report, "version trailer: 41")) << c.report;
  EXPECT_TRUE(has_line(c.report, "verdict: ok")) << c.report;
}

TEST_F(OrvhexTest, MissingFileIsAUsageError) {
  EXPECT_EQ(check(dir_.path() / "none.hex").status, 2);
}

// Only a regular file of at most 16 MiB is read, and without blocking: a
// device that never ends, a FIFO nobody writes, a directory and a file past
// the bound are usage errors that say why.
TEST_F(OrvhexTest, OnlyBoundedRegularFilesAreRead) {
  const std::filesystem::path fifo = dir_.path() / "fifo.hex", big = dir_.path() / "big.hex";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(big, std::ios::binary).close();
  std::filesystem::resize_file(big, 16 * 1024 * 1024 + 1);  // sparse: no disk
  const std::pair<std::filesystem::path, const char*> rows[] = {
      {"/dev/zero", "is not a regular file"},
      {fifo, "is not a regular file"},
      {dir_.path(), "directory"},
      {big, "is larger than 16777216 bytes"},
  };
  for (const auto& [file, why] : rows) {
    const Checked c = check(file);
    EXPECT_EQ(c.status, 2) << file << ": " << c.report;
    EXPECT_NE(c.report.find(why), std::string::npos) << file << ": " << c.report;
  }
}

// A file of junk has an issue on every line: the report names the first
// thousand and counts the rest.
TEST_F(OrvhexTest, JunkLinesAreListedUpToAThousand) {
  std::string junk;
  for (int i = 0; i < 5000; ++i) junk += "x\n";
  const Checked c = check_text(junk);
  EXPECT_EQ(c.status, 1);
  EXPECT_TRUE(has_line(c.report, "  line 1000: skipped: neither a record nor a comment (start code 78 0A)")) << c.report;
  EXPECT_FALSE(has_line(c.report, "  line 1001: skipped: neither a record nor a comment (start code 78 0A)"));
  EXPECT_TRUE(has_line(c.report, "  and 4000 lines more")) << c.report.substr(0, 2000);
}

}  // namespace
}  // namespace orvtest
