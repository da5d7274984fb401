// `orvsim demo` as a whole: what it refuses before anything runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "tools/orvsim/demo/demo.h"
#include "tools/orvsim/demo/firmware_file.h"
#include "tools/orvsim/runner.h"

namespace {

// Gives each case a scratch directory of its own and options that point into it, so that a case
// changes just the one option it wants refused.
class DemoRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() / ("orvsim_demo_run_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    options_.module = ORV_MODULE_PATH;
    // Only named here, not created, so a case can assert that a refused run left no output
    // directory behind.
    options_.output_dir = dir_ / "out";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Both streams keep what earlier calls wrote; a case that runs twice has to empty them in
  // between.
  int run() { return orvsim::demo::run_demo(options_, {}, out_, err_).status; }

  std::filesystem::path dir_;
  orvsim::demo::DemoOptions options_;
  std::ostringstream out_, err_;
};

TEST_F(DemoRun, RefusesAFirmwareFileItCannotReadAndRunsNothing) {
  // Two ways to be unreadable: a path that does not exist, and one that exists but is a directory.
  for (const std::filesystem::path& bad : {dir_ / "missing.hex", dir_}) {
    SCOPED_TRACE(bad.string());
    options_.firmware = bad;
    out_.str("");
    err_.str("");
    EXPECT_EQ(run(), orvsim::kExitScriptError);
    EXPECT_EQ(out_.str(), "");
    EXPECT_NE(err_.str().find("cannot read the firmware file " + bad.string()), std::string::npos) << err_.str();
    EXPECT_FALSE(std::filesystem::exists(options_.output_dir));
  }
}

TEST_F(DemoRun, RefusesAnOutputDirectoryItCannotCreate) {
  // The firmware file has to be readable here, or the run would be refused for it before the
  // output directory mattered.
  options_.firmware = dir_ / "pan_mcu.hex";
  std::ofstream(options_.firmware) << ":00000001FF\n;00041\n";
  // A regular file in the place of a parent directory makes the creation fail whatever the user's
  // permissions are.
  std::ofstream(dir_ / "file") << "x";
  options_.output_dir = dir_ / "file" / "out";
  EXPECT_EQ(run(), orvsim::kExitScriptError);
  EXPECT_EQ(out_.str(), "");
  EXPECT_NE(err_.str().find("cannot create the output directory"), std::string::npos) << err_.str();
}

struct SummaryCase {
  const char* name;
  const char* text;
  std::size_t records;
  std::optional<std::uint16_t> version;
};

class DemoFirmwareSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(DemoFirmwareSummary, CountsRecordLinesAndReadsTheTrailer) {
  const SummaryCase& c = GetParam();
  const orvsim::demo::FirmwareSummary s = orvsim::demo::summarize_firmware(c.text);
  EXPECT_EQ(s.size, std::string_view(c.text).size());
  EXPECT_EQ(s.records, c.records);
  EXPECT_EQ(s.version, c.version);
}

// The version is expected from the last six characters. "00041\n" gives 41 and "065535" without a
// line end gives 65535, while CRLF leaves "0041\r\n" and yields none. 65536 does not fit 16 bits.
// A record is a line that starts with a colon, so "S0:00" does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, DemoFirmwareSummary,
    ::testing::Values(SummaryCase{"Lf", ";c\n:0400000029000000D3\n:00000001FF\n;00041\n", 2, 41},
                      SummaryCase{"CrLf", ":00000001FF\r\n;00041\r\n", 1, std::nullopt},
                      SummaryCase{"NoLineEnd", ":00000001FF\n;065535", 1, 65535},
                      SummaryCase{"TooLarge", ":00000001FF\n;65536\n", 1, std::nullopt},
                      SummaryCase{"ColonInsideALine", "S0:00\n:00000001FF\n;00041\n", 1, 41},
                      SummaryCase{"SemicolonInTheLastSix", ":00000001FF\n;0041\n", 1, std::nullopt},
                      SummaryCase{"Short", "12\n", 0, std::nullopt}),
    [](const ::testing::TestParamInfo<SummaryCase>& info) { return info.param.name; });

}  // namespace
