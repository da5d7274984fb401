// The check of a whole firmware image, run by the upgrade before the MCU
// leaves its firmware: which images it accepts, and for the others the
// reason and the line (counted as an editor counts lines) it names. Nothing
// is sent and nothing logged. Images lie in allocations of their exact size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/driver/damaged_images.h"
#include "tests/fixtures/firmware_fixture.h"
#include "tests/fixtures/host_fixture.h"
#include "tools/fwgen/fwgen.h"
// The driver's declarations, for its functions reached by name (kernel headers: last).
#include "driver/firmware/orv_firmware.h"

namespace orvtest {
namespace {

std::string with_checksum_broken_on_line(std::string text, int line) {
  std::size_t at = 0;
  for (int i = 1; i < line; ++i) at = text.find('\n', at) + 1;
  const std::size_t end = text.find_first_of("\r\n", at) - 1;
  text[end] = text[end] == '0' ? '1' : '0';
  return text;
}

// Beyond one of each kind of damage: the edges of each rule, the counting
// of lines, and good files.
const ImageCase kMoreCases[] = {
    {"PairPastTheImage", ":0400000001020304F2\n:000000", "line 2: record without line end"},
    {"UnterminatedEndOfFile", ":0400000001020304F2\n:00000001FF", "line 2: record without line end"},
    {"NoEndOfFileBeforeATail", ":0400000001020304F2\n;0000", "line 2: no end-of-file record"},
    {"SecondEndOfFile", ":00000001FF\n:00000001FF\n", "line 2: record after the end-of-file record"},
    {"EmptyFile", "", "line 1: no end-of-file record"},
    {"NoLineEndOnAComment", ";00042", "line 1: no end-of-file record"},
    // Lines as an editor counts them: CR LF and LF end one each, empty
    // lines count, a lone CR ends a line for the transfer but not here.
    {"CrLfLines", with_checksum_broken_on_line(firmware_sample("crlf.hex"), 4), "line 4: record checksum error"},
    {"EmptyLfLines", ":0400000001020304F2\n\n\n:0400040005060708DF\n:00000001FF\n", "line 4: record checksum error"},
    {"LoneCrEnds", ":0400000001020304F2\r:0400040005060708DF\r:00000001FF\r", "line 1: record checksum error"},
    {"LfCrEnds", ":0400000001020304F2\n\r:00000006FA\n\r:00000001FF\n\r", "line 2: unknown record type"},
    // Good: every record line decodes, has a line end, and the last is the
    // end-of-file record; comments, other lines and a tail do not matter.
    {"Generated", fwgen::generate({.data_bytes = 4096, .version = 41}).text, "accepted"},
    {"GeneratedCrLf", fwgen::generate({.data_bytes = 100, .version = 41, .line_end = fwgen::LineEnd::CrLf}).text,
     "accepted"},
    {"GeneratedExtendedAddress",
     fwgen::generate({.data_bytes = 64, .load_address = 0x1fff0, .version = 41}).text, "accepted"},
    {"CrLfSample", firmware_sample("crlf.hex"), "accepted"},
    {"MotorolaLine", firmware_sample("s0.hex"), "accepted"},
    {"NoTrailer", firmware_sample("no_trailer.hex"), "accepted"},
    {"StartLinearAddressAndLowerCase", ":0400000500000000f7\n:00000001ff\n", "accepted"},
    {"TrailerWithoutLineEnd", ":00000001FF\n;00042", "accepted"},
    {"EmptyLinesAfterTheEnd", ":00000001FF\n\n\n\n", "accepted"},
    {"CharactersAfterTheChecksum", ":00000001FF junk\n", "accepted"},
};

class FirmwareCheck : public PanBusTest, public ::testing::WithParamInterface<ImageCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(load_module(), 0);
    new_log();
  }
  std::string verdict(const std::string& text) {
    const ExactImage img(text);
    unsigned int line = 0;
    const orv_fw_check found = ORV_FUNC(mod(), flash_check)(img.data(), img.size(), &line);
    if (found == ORV_FW_CHECK_OK) return "accepted";
    return "line " + std::to_string(line) + ": " + ORV_FUNC(mod(), flash_check_reason)(found);
  }
};

TEST_P(FirmwareCheck, NamesTheFirstReason) {
  const std::uint64_t transfers = pan.counters().transfers;
  EXPECT_EQ(verdict(GetParam().image), GetParam().verdict);
  EXPECT_EQ(new_log(), std::vector<std::string>{});
  EXPECT_EQ(pan.counters().transfers, transfers);
}

std::string case_name(const ::testing::TestParamInfo<ImageCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Damaged, FirmwareCheck, ::testing::ValuesIn(damaged_images()), case_name);
INSTANTIATE_TEST_SUITE_P(Images, FirmwareCheck, ::testing::ValuesIn(kMoreCases), case_name);

}  // namespace
}  // namespace orvtest
