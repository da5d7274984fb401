// The firmware files of a script: what `fwfile` puts on the firmware search
// path is what the kernel's loader hands the driver, and each script has a
// search path of its own that starts empty and goes away with the script.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tools/fwgen/fwgen.h"
#include "tools/orvsim/steps/parser.h"
#include "tools/orvsim/session.h"
// Last: it brings in the kernel headers, whose macros clash with the C++ library.
#include "host/base/firmware_loader.h"
#include "tests/fixtures/scratch_dir.h"

namespace orvtest {
namespace {

namespace fs = std::filesystem;

class OrvsimFirmwareFiles : public ::testing::Test {
 protected:
  OrvsimFirmwareFiles() { fs::create_directories(dir_ / "images"); }

  // Runs every step of `source`, a script in dir_.
  void run(const std::string& source) {
    auto parsed = orvsim::parse_script(source, dir_ / "s.orv");
    ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front().text();
    script_ = std::move(parsed.script);
    session_.emplace(script_, orvsim::SessionOptions{ORV_MODULE_PATH}, transcript_, err_);
    for (const orvsim::Step& step : script_.steps) ASSERT_TRUE(session_->run(step)) << err_.str();
  }

  // request_firmware as the driver makes it: the file's bytes, or the error.
  std::string request(const char* name, int* error = nullptr) {
    auto& loader = session_->head().host().service<host::FirmwareLoader>();
    const firmware* fw = nullptr;
    const int ret = loader.request(&fw, name, nullptr, nullptr);
    if (error) *error = ret;
    if (ret != 0) return {};
    std::string bytes(reinterpret_cast<const char*>(fw->data), fw->size);
    loader.release(fw);
    return bytes;
  }

  static std::string generated(std::size_t bytes, std::uint16_t version, fwgen::LineEnd end) {
    fwgen::ImageRequest wanted;
    wanted.data_bytes = bytes;
    wanted.version = version;
    wanted.line_end = end;
    return fwgen::generate(wanted).text;
  }

  ScratchDir scratch_{"orvsim_fw"};
  fs::path dir_ = scratch_.path();
  orvsim::Script script_;
  orvsim::Transcript transcript_;
  std::ostringstream err_;
  std::optional<orvsim::Session> session_;
};

TEST_F(OrvsimFirmwareFiles, FilesReachTheLoaderUnderTheirNames) {
  const std::string own = ":0400000029000000D3\n:00000001FF\n;00041\n";
  std::ofstream(dir_ / "images" / "fw.hex", std::ios::binary) << own;
  run("fwfile pan_mcu.hex images/fw.hex\n"
      "fwfile gen.hex gen 100 513\n"
      "fwfile crlf.hex gen 100 513 crlf\n"
      "fwfile sub/gone.hex gen 4 1\n"
      "fwfile sub/gone.hex none\n");
  // The copy is the file as it was at the step.
  std::ofstream(dir_ / "images" / "fw.hex", std::ios::binary) << "changed later\n";
  EXPECT_EQ(request("pan_mcu.hex"), own);

  const std::string lf = request("gen.hex");
  EXPECT_EQ(lf, generated(100, 513, fwgen::LineEnd::Lf));
  EXPECT_TRUE(lf.ends_with("\n;00513\n")) << lf;
  const std::string crlf = request("crlf.hex");
  EXPECT_EQ(crlf, generated(100, 513, fwgen::LineEnd::CrLf));
  EXPECT_TRUE(crlf.ends_with("\r\n;00513\r\n")) << crlf;

  int error = 0;
  request("sub/gone.hex", &error);
  EXPECT_EQ(error, -TARGET_ENOENT);
}

TEST_F(OrvsimFirmwareFiles, EachScriptHasAnEmptySearchPathOfItsOwn) {
  run("fwfile pan_mcu.hex gen 64 41\n");
  const fs::path first = session_->firmware().path();
  ASSERT_TRUE(fs::is_regular_file(first / "pan_mcu.hex"));

  session_.reset();
  EXPECT_FALSE(fs::exists(first));  // removed with everything in it

  run("log\n");
  EXPECT_NE(session_->firmware().path(), first);
  int error = 0;
  request("pan_mcu.hex", &error);
  EXPECT_EQ(error, -TARGET_ENOENT);
}

}  // namespace
}  // namespace orvtest
