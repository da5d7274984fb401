// `orvsim demo` as a whole: the steps it shows, the plot and the capture it
// leaves, what a failed upgrade makes of it, and what it refuses before
// anything runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/orvsim/demo_shell.h"
#include "tools/fwgen/fwgen.h"
#include "tools/orvsim/demo/bundled_firmware.h"
#include "tools/orvsim/demo/demo.h"
#include "tools/orvsim/demo/firmware_file.h"
#include "tools/orvsim/runner.h"

namespace {

// Runs the whole demo in-process through the fixture, with both output streams caught in strings
// and its files kept under a temporary directory. Tests set options_ first, call run(), then check
// the exit status, the caught text and the files on disk. The full run is compared with an image
// made afresh by the generator, so its expected record count and CRC are computed rather than
// written down. The refusal tests spoil one input each and look at how far the demo got. The
// parameterized cases at the end call the firmware summary directly, without a run.
class DemoRun : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes that run at the same time apart. The output
  // directory is only named here, not created, so that a test can tell whether the demo made it.
  // The firmware path stays unset: each test must choose one before run().
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("orvsim_demo_run_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    options_.module = ORV_MODULE_PATH;
    options_.output_dir = dir_ / "out";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Output is appended to out_ and err_, so a test that runs the demo twice has to empty both in
  // between.
  int run() { return orvsim::demo::run_demo(options_, {}, out_, err_).status; }

  std::vector<std::string> out_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The index of the first line from `from` on that contains `piece`.
  std::optional<std::size_t> find(const std::vector<std::string>& lines, const std::string& piece,
                                  std::size_t from = 0) const {
    // A start past the last line finds nothing. Callers test the optional itself, as index 0 is a
    // valid hit.
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].find(piece) != std::string::npos) return i;
    return std::nullopt;
  }
  // A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
  // comparison or search in the caller.
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path dir_;
  orvsim::demo::DemoOptions options_;
  std::ostringstream out_, err_;
};

// The bundled image as the generator makes it: what the pan MCU must run and
// report after the upgrade, and how many record writes the transfer makes.
fwgen::Image bundled_image() {
  return fwgen::generate({.data_bytes = orvsim::demo::kBundledFirmwareBytes,
                          .version = orvsim::demo::kBundledFirmwareVersion,
                          .comments = {"orvsim demo: the bundled pan MCU image"}});
}

TEST_F(DemoRun, UpgradesMovesAndUnloadsInPlainLinesAndLeavesThePlotAndTheCapture) {
  options_.firmware = ORV_DEMO_FIRMWARE;
  const fwgen::Image image = bundled_image();
  // This has to hold before the rest means anything: the CRC and record count expected below come
  // from the generated image, while the demo reads the file.
  ASSERT_EQ(slurp(options_.firmware), image.text) << "the bundled file is the generator's image";
  ASSERT_EQ(run(), orvsim::kExitPassed) << err_.str();
  EXPECT_EQ(err_.str(), "");
  const std::string out = out_.str();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no colour when piped";
  EXPECT_EQ(out.find('\r'), std::string::npos) << "no progress bar redrawn when piped";

  // The steps in their order.
  const std::vector<std::string> lines = out_lines();
  char pan_state[96];
  std::snprintf(pan_state, sizeof pan_state, "] hw pan mode=application version=%u crc=0x%08x",
                unsigned{orvsim::demo::kBundledFirmwareVersion}, image.crc());
  const std::string records = std::to_string(image.record_lines);
  // Each search starts on the line after the previous hit, so the pieces must appear in this order
  // and on separate lines. "] load" is also part of "] load ret=0", but one line cannot serve for
  // both.
  std::size_t at = 0;
  for (const std::string& piece :
       {std::string("] load"), std::string("] <6>orv: pan_mcu firmware version 40"),
        std::string("] <6>orv: pan_mcu starting fw upgrade..."),
        "upgrade: " + records + "/" + records + " records (100%) at t=",
        std::string("] <6>orv: pan_mcu fw upgrade completed"), std::string("] load ret=0"),
        std::string(pan_state), std::string("] pan: "), std::string("] ioctl access ret=0"),
        std::string("] record move writes=1 "), std::string("] record position writes="),
        std::string("] unload ret=0"), std::string("plot: "), std::string("capture: ")}) {
    const auto found = find(lines, piece, at);
    ASSERT_TRUE(found) << "no line with \"" << piece << "\" after line " << at << ":\n" << out;
    at = *found + 1;
  }
  // No ioctl may return a negative result, and nothing may be logged at the kernel's error level,
  // 3.
  EXPECT_FALSE(find(lines, "ioctl access ret=-"));
  EXPECT_FALSE(find(lines, "<3>"));

  // docs/orvsim.md shows a line of this very run.
  std::istringstream doc(slurp(std::filesystem::path(ORV_SOURCE_DIR) / "docs" / "orvsim.md"));
  // The four characters cut off are the indentation of a Markdown code block. If several lines
  // qualify, the last one is compared.
  std::string shown;
  for (std::string line; std::getline(doc, line);)
    if (line.starts_with("    upgrade: ")) shown = line.substr(4);
  ASSERT_FALSE(shown.empty()) << "docs/orvsim.md has no piped progress line";
  EXPECT_TRUE(find(lines, shown)) << shown;

  // Stamped lines come in the order of their times.
  const std::regex stamp(R"(^\[ *([0-9]+)\.([0-9]{3})\] )");
  // Starting below zero lets a first stamp of 0.000 pass.
  long long last = -1;
  for (const std::string& line : lines) {
    std::smatch m;
    if (!std::regex_search(line, m, stamp)) continue;
    // The pattern demands exactly three decimals, so they are milliseconds: a stamp of 5.640 gives
    // 5 * 1000 + 640 = 5640. Equal stamps on neighbouring lines are allowed.
    const long long ms = std::stoll(m[1]) * 1000 + std::stoll(m[2]);
    EXPECT_GE(ms, last) << line;
    last = ms;
  }
  // This also fails when no line carried a stamp, since last would still be -1.
  EXPECT_GT(last, 60'000) << "minutes of the head's time";

  // The plot: every write of "position" (the record's own history keeps 10),
  // two panels of two series.
  std::size_t position_writes = 0;
  // Each matching line overwrites the count, so the last one printed is what remains.
  std::smatch m;
  for (const std::string& line : lines)
    if (std::regex_search(line, m, std::regex(R"(record position writes=([0-9]+))"))) position_writes = std::stoul(m[1]);
  EXPECT_GT(position_writes, 10u);
  // Dereferencing without a check relies on the ordered search above, which has already asserted
  // that a plot line exists; the capture line below relies on the same.
  const std::string plot_line = lines[*find(lines, "plot: ")];
  EXPECT_NE(plot_line.find("(" + std::to_string(position_writes) + " position records"), std::string::npos) << plot_line;
  const std::string svg = slurp(options_.output_dir / orvsim::demo::kPlotFile);
  std::ptrdiff_t polylines = 0;
  for (auto it = svg.find("<polyline"); it != std::string::npos; it = svg.find("<polyline", it + 1)) ++polylines;
  // Pan passes its published 0 three times (to 150400 raw, backwards, and
  // home), so its position is drawn in four runs.
  EXPECT_EQ(polylines, 7);
  EXPECT_NE(svg.find(">firmware upgrade<"), std::string::npos);

  // The capture: every record write of the upgrade, the end-of-file record
  // last of them, and as many packets as the demo told.
  if (!orvtest::tshark_installed()) GTEST_SKIP() << "tshark is not installed";
  const std::filesystem::path pcap = options_.output_dir / orvsim::demo::kCaptureFile;
  const std::string data = orvtest::shell_output("tshark -r " + pcap.string() + " -T fields -e data.data");
  std::size_t packets = 0, record_writes = 0;
  std::string last_record;
  std::istringstream in(data);
  // Every line counts as a packet, whatever it holds. Record writes are those starting with c8,
  // the address 0x64 shifted left with the write bit clear, followed by the command byte 86.
  for (std::string packet; std::getline(in, packet); ++packets)
    if (packet.rfind("c886", 0) == 0) {
      ++record_writes;
      last_record = packet;
    }
  // Equality means one write per record, with none repeated or left out.
  EXPECT_EQ(record_writes, image.record_lines);
  // After c8 and 86 come the bytes of the Intel HEX end record :00000001FF, that is length 0,
  // address 0000, type 01 and checksum ff.
  EXPECT_EQ(last_record, "c88600000001ff");
  const std::string capture_line = lines[*find(lines, "capture: ")];
  EXPECT_NE(capture_line.find("(" + std::to_string(packets) + " I2C packets"), std::string::npos) << capture_line;
}

TEST_F(DemoRun, ARefusedFirmwareFileStopsTheDemoWithStatusOneLeavingTheFiles) {
  // A data record in the middle whose checksum does not verify: the driver
  // refuses the file before the upgrade, the MCU keeps its firmware, and
  // the demo, which is there to show an upgrade, stops after the load.
  std::string text = bundled_image().text;
  // Searching from the middle finds a 16-byte data record at the start of a line. Adding 1 steps
  // over the newline, so the index is that of the colon.
  const std::size_t line = text.find("\n:10", text.size() / 2) + 1;
  const std::size_t checksum = text.find('\n', line) - 1;
  // The last digit of the checksum is replaced by one that surely differs: 0 becomes 1, anything
  // else becomes 0.
  text[checksum] = text[checksum] == '0' ? '1' : '0';
  const auto line_number = std::count(text.begin(), text.begin() + static_cast<long>(line), '\n') + 1;
  options_.firmware = dir_ / "corrupt.hex";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the demo reads it.
  std::ofstream(options_.firmware, std::ios::binary) << text;
  EXPECT_EQ(run(), orvsim::kExitFailed);
  EXPECT_NE(err_.str().find("orvsim demo: load: no record reached"), std::string::npos) << err_.str();
  const std::vector<std::string> lines = out_lines();
  // The driver's message names pan_mcu.hex although the file on disk is corrupt.hex.
  EXPECT_TRUE(find(lines, "<3>orv: pan_mcu firmware file pan_mcu.hex refused: line " + std::to_string(line_number) +
                              ": record checksum error"))
      << out_.str();
  EXPECT_TRUE(find(lines, "hw pan mode=application version=40")) << out_.str();
  EXPECT_FALSE(find(lines, "ioctl access"));
  EXPECT_TRUE(std::filesystem::exists(options_.output_dir / orvsim::demo::kPlotFile));
  EXPECT_TRUE(std::filesystem::exists(options_.output_dir / orvsim::demo::kCaptureFile));
}

TEST_F(DemoRun, RefusesAFirmwareFileItCannotReadAndRunsNothing) {
  // The second path is an existing directory, so checking that the path exists would not be enough
  // to refuse it.
  for (const std::filesystem::path& bad : {dir_ / "missing.hex", dir_}) {
    SCOPED_TRACE(bad.string());
    options_.firmware = bad;
    out_.str("");
    err_.str("");
    EXPECT_EQ(run(), orvsim::kExitScriptError);
    EXPECT_EQ(out_.str(), "");
    EXPECT_NE(err_.str().find("cannot read the firmware file " + bad.string()), std::string::npos) << err_.str();
    // The firmware is therefore read before the output directory is created.
    EXPECT_FALSE(std::filesystem::exists(options_.output_dir));
  }
}

TEST_F(DemoRun, RefusesAnOutputDirectoryItCannotCreate) {
  // A readable file, so that the refusal can come only from the output directory.
  options_.firmware = dir_ / "pan_mcu.hex";
  std::ofstream(options_.firmware) << ":00000001FF\n;00041\n";
  std::ofstream(dir_ / "file") << "x";
  // The parent is a regular file, so creating the directory fails whatever permissions the test
  // runs with.
  options_.output_dir = dir_ / "file" / "out";
  EXPECT_EQ(run(), orvsim::kExitScriptError);
  EXPECT_EQ(out_.str(), "");
  EXPECT_NE(err_.str().find("cannot create the output directory"), std::string::npos) << err_.str();
}

// An empty version means that the text must yield none, which differs from a version of 0.
struct SummaryCase {
  const char* name;
  const char* text;
  std::size_t records;
  std::optional<std::uint16_t> version;
};

class DemoFirmwareSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(DemoFirmwareSummary, CountsLinesReadsTrailer) {
  const SummaryCase& c = GetParam();
  const orvsim::demo::FirmwareSummary s = orvsim::demo::summarize_firmware(c.text);
  EXPECT_EQ(s.size, std::string_view(c.text).size());
  EXPECT_EQ(s.records, c.records);
  EXPECT_EQ(s.version, c.version);
}

// The cases fit a version read from the last six characters, with one closing newline allowed.
// ";00041\n" leaves "00041\n", which is 41, and ";065535" leaves "065535". With CrLf the six are
// "0041\r\n", where the carriage return spoils the number, and ";0041\n" still contains the
// semicolon. 65536 does not fit in 16 bits. A colon counts as a record only at the start of a
// line.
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
