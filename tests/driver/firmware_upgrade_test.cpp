// The upgrade procedure against the pan MCU model, in virtual time: every
// outcome of the procedure (file present or absent; MCU in its bootloader,
// in a firmware with or without the packet error code, silent), its log,
// the frames on the bus and the waits between them, what the MCU runs
// afterwards, and the firmware file released exactly once on every path
// (the host reports anything else, and the fixture checks it after each run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "hw/crc8.h"
#include "hw/pan_mcu.h"
#include "tests/driver/damaged_images.h"
#include "tests/fixtures/firmware_fixture.h"
#include "tools/fwgen/fwgen.h"
// The driver's declarations, for its functions reached by name (kernel headers: last).
#include "driver/firmware/orv_firmware.h"

namespace orvtest {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;
using hw::PanMode;
using hw::PanState;
namespace reg = hw::pan_reg;

constexpr std::uint16_t kFileVersion = 50;
constexpr std::uint32_t kRunning = hw::PanMcu::kDefaultFirmwareVersion;  // 40
constexpr std::uint16_t kBootloader = hw::PanBootloader::kDefaultVersion;  // 7

// The bootloader's answer to a read of 0x10: version 7 and its check byte.
const std::string kVersionRead = "w 10 r 00 07 " + [] {
  char b[3];
  std::snprintf(b, sizeof b, "%02x", hw::crc8_smbus(Bytes{0x00, 0x07}));
  return std::string(b);
}() + " = 2";

// In front of the pan MCU: refuses, at the address byte, the next transfers
// whose first message is a write of `length` bytes starting with `prefix`;
// everything else goes to the model.
class RefusingGate : public hw::I2cTarget {
 public:
  explicit RefusingGate(hw::PanMcu& model) : model_(model) {}
  void refuse(Bytes prefix, std::size_t length, unsigned times) { rules_.push_back({std::move(prefix), length, times}); }

  hw::I2cOutcome transfer(std::span<hw::I2cMessage> msgs, hw::Time now) override {
    for (Rule& r : rules_)
      if (r.times && matches(r, msgs[0])) {
        --r.times;
        return {hw::I2cStop::AddressNak, 0, 0};
      }
    return model_.transfer(msgs, now);
  }

 private:
  struct Rule {
    Bytes prefix;
    std::size_t length;
    unsigned times;
  };
  static bool matches(const Rule& r, const hw::I2cMessage& m) {
    return !m.read && m.buf.size() == r.length && std::equal(r.prefix.begin(), r.prefix.end(), m.buf.begin());
  }
  hw::PanMcu& model_;
  std::deque<Rule> rules_;
};

class Upgrade : public PanBusTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(load_module(), 0);
    host.service<host::I2cCore>().attach(0, hw::PanMcu::kDefaultAddress, gate);
    dir.use(host);
    new_log();
    frames();
  }
  void TearDown() override {
    EXPECT_EQ(loader().held(), 0u);
    PanBusTest::TearDown();  // unloads: a file still held would be reported
  }

  host::FirmwareLoader& loader() { return host.service<host::FirmwareLoader>(); }
  fwgen::Image put_file(std::uint16_t version = kFileVersion, fwgen::LineEnd end = fwgen::LineEnd::Lf) {
    fwgen::Image img = fwgen::generate({.data_bytes = 40, .version = version, .line_end = end});
    dir.put("pan_mcu.hex", img.text);
    return img;
  }

  // One run of the procedure. Whatever the path, the file is handed back
  // exactly once before it returns.
  int upgrade(std::uint8_t force = 0) {
    const std::uint64_t before = loader().requests();
    const int ret = ORV_FUNC(mod(), orv_i2c_flash_upgrade)(client, force);
    EXPECT_EQ(loader().held(), 0u);
    EXPECT_EQ(loader().releases(), loader().requests());
    EXPECT_LE(loader().requests(), before + 1);
    return ret;
  }
  std::vector<Frame> frames() { return frames_since(host, cursor_); }

  FirmwareDir dir;
  RefusingGate gate{pan};
  hw::Capture::Cursor cursor_ = host.capture().cursor();
};

// Index of the first frame from `from` on whose text starts with `prefix`.
std::size_t find(const std::vector<Frame>& f, const std::string& prefix, std::size_t from = 0) {
  for (std::size_t i = from; i < f.size(); ++i)
    if (f[i].text.starts_with(prefix)) return i;
  ADD_FAILURE() << "no frame starting with " << prefix;
  return f.size() - 1;
}
hw::Time gap_before(const std::vector<Frame>& f, std::size_t i) { return f[i].start - f[i - 1].end; }

std::size_t count(const std::vector<Frame>& f, const std::string& prefix) {
  std::size_t n = 0;
  for (const Frame& x : f) n += x.text.starts_with(prefix);
  return n;
}

// The procedure's own lines, without the register link's retries and
// error-cause lines (which its own tests cover).
Lines procedure_lines(const Lines& log) {
  static const char* const link[] = {"<6>orv: Retry", "<3>orv: Failed retrying", "<3>orv: Failed getting",
                                     "<3>orv: Remote error", "<3>orv: CRC", "<6>orv: CRC", "<3>orv: Failed to read"};
  Lines out;
  for (const std::string& l : log) {
    bool skip = false;
    for (const char* p : link) skip |= l.starts_with(p);
    if (!skip) out.push_back(l);
  }
  return out;
}

std::string loaded(const fwgen::Image& img, const std::string& version) {
  return "<6>orv: pan_mcu firmware file loaded, size=" + std::to_string(img.text.size()) + " version=" + version;
}

// ---------------------------------------------------------------------------
// File present.

TEST_F(Upgrade, OlderFirmwareWithPecIsPreparedUpgradedAndItsGpioStateRestored) {
  const fwgen::Image img = put_file();
  pan.set_register(reg::kGpioStateA, 0x1234);
  pan.set_register(reg::kGpioStateB, 0xbeef);
  pan.set_register(reg::kPoeStatus, 1);

  EXPECT_EQ(upgrade(), 0);
  EXPECT_EQ(new_log(), (Lines{loaded(img, "50"), "<6>orv: pan_mcu bootloader version 7", "<6>orv: pan_mcu firmware version 40",
                              "<6>orv: pan_mcu PoE status is 'af only' (1)", "<6>orv: pan_mcu firmware upgrade will be done...",
                              "<6>orv: Prepare mcu to start bootloader...", "<6>orv: Save gpio state before upgrade",
                              "<6>orv: pan_mcu bootloader (ver 7) started", "<6>orv: pan_mcu starting fw upgrade...",
                              "<6>orv: pan_mcu fw upgrade completed", "<6>orv: pan_mcu firmware (ver 50) started after upgrade",
                              "<6>orv: pan_mcu gpio state restored after upgrade",
                              "<6>orv: pan_mcu PoE status after upgrade is 'af only' (1)"}));

  const std::vector<Frame> f = frames();
  // 0xB4, then 5 s before the GPIO state is read.
  const std::size_t prepare = find(f, "w 10 02 b4");
  EXPECT_TRUE(f[prepare + 1].text.starts_with("w 12 02")) << f[prepare + 1].text;
  expect_slept(f, prepare + 1, 5000);
  // 0xA5, 200 ms, then the bootloader (500 ms to start) asked every 200 ms.
  const std::size_t start = find(f, "w 10 02 a5");
  const std::size_t first_record = find(f, "w 86");
  EXPECT_EQ(f[start + 1].text, "w = -6");
  expect_slept(f, start + 1, 200);
  ASSERT_EQ(first_record, start + 4);
  EXPECT_EQ(f[start + 3].text, kVersionRead);
  for (std::size_t i = start + 2; i <= start + 3; ++i) expect_slept(f, i, 200);
  // The records back to back, the start command right after them, 200 ms.
  const std::size_t start_app = find(f, "w 81 01");
  EXPECT_EQ(start_app - first_record, img.record_lines);
  for (std::size_t i = first_record + 1; i <= start_app; ++i) EXPECT_EQ(gap_before(f, i), 0ns) << f[i].text;
  EXPECT_TRUE(f[start_app + 1].text.starts_with("w 10 04")) << f[start_app + 1].text;
  expect_slept(f, start_app + 1, 200);
  // GPIO state back, B before A, with the values saved.
  EXPECT_TRUE(f[start_app + 2].text.starts_with("w 12 05 be ef")) << f[start_app + 2].text;
  EXPECT_TRUE(f[start_app + 3].text.starts_with("w 12 02 12 34")) << f[start_app + 3].text;

  EXPECT_EQ(pan.state(), (PanState{PanMode::Application, kFileVersion, img.crc()}));
  EXPECT_EQ(pan.get_register(reg::kGpioStateA, host.now()), 0x1234u);
  EXPECT_EQ(pan.get_register(reg::kGpioStateB, host.now()), 0xbeefu);
  EXPECT_EQ(pan.flash().image(), img.data);
}

TEST_F(Upgrade, FirmwareNotOlderThanTheFileStaysUnlessForced) {
  put_file(kRunning);
  EXPECT_EQ(upgrade(), 0);
  const Lines lines = new_log();
  EXPECT_EQ(lines.back(), "<6>orv: pan_mcu PoE status is 'at' (0)");
  const std::vector<Frame> f = frames();
  EXPECT_EQ(f.size(), 4u);  // 0x10, 0x1006, 0x1004, 0x1003: reads only
  EXPECT_EQ(count(f, "w 10 02"), 0u);
  EXPECT_EQ(pan.counters().writes.size(), 0u);

  const fwgen::Image img = put_file(kRunning);
  EXPECT_EQ(upgrade(1), 0);
  EXPECT_EQ(count(frames(), "w 86"), img.record_lines);
  EXPECT_EQ(pan.state().version, kRunning);
  EXPECT_EQ(pan.application().flashed, true);
}

TEST_F(Upgrade, McuInItsBootloaderIsWrittenAndStartedWithoutComparing) {
  const fwgen::Image img = put_file(30);  // older than what the MCU holds: no comparison
  pan.set_bootloader(kBootloader);
  EXPECT_EQ(upgrade(), 0);
  EXPECT_EQ(new_log(), (Lines{loaded(img, "30"), "<6>orv: pan_mcu started directly in bootloader, version 7",
                              "<6>orv: pan_mcu starting fw upgrade...", "<6>orv: pan_mcu fw upgrade completed",
                              "<6>orv: pan_mcu firmware (ver 30) started after upgrade",
                              "<6>orv: pan_mcu PoE status after upgrade is 'at' (0)"}));
  const std::vector<Frame> f = frames();
  EXPECT_EQ(f[0].text, kVersionRead);
  EXPECT_EQ(gap_before(f, 1), 0ns);  // straight to the records
  EXPECT_EQ(count(f, "w 12"), 0u);   // nothing saved, nothing restored
  EXPECT_EQ(pan.state(), (PanState{PanMode::Application, 30, img.crc()}));
}

TEST_F(Upgrade, OldFirmwareWithoutPecGoesToItsBootloaderAtOnce) {
  const fwgen::Image img = put_file(20);  // older still: replaced whatever its version
  pan.set_firmware(kRunning, false);
  EXPECT_EQ(upgrade(), 0);
  EXPECT_EQ(procedure_lines(new_log()),
            (Lines{loaded(img, "20"), "<6>orv: pan_mcu started in firmware, version 40 (without CRC)",
                   "<6>orv: pan_mcu started bootloader, version 7", "<6>orv: pan_mcu starting fw upgrade...",
                   "<6>orv: pan_mcu fw upgrade completed", "<6>orv: pan_mcu firmware (ver 20) started after upgrade",
                   "<6>orv: pan_mcu PoE status after upgrade is 'at' (0)"}));
  const std::vector<Frame> f = frames();
  const std::size_t start = find(f, "w 10 02 a5 = 1");  // without PEC, a lone write
  EXPECT_EQ(gap_before(f, start + 1), 0ns);             // asked at once, then every 200 ms
  const std::size_t answered = find(f, "w 10 r 00 07", start);
  EXPECT_EQ(answered, start + 4);  // 0, 200, 400 ms refused; 600 ms after 0xA5 it answers
  EXPECT_EQ(count(f, "w 10 02 b4"), 0u);
  EXPECT_EQ(count(f, "w 12"), 0u);
  EXPECT_EQ(pan.state(), (PanState{PanMode::Application, 20, img.crc()}));
  EXPECT_EQ(pan.firmware(), hw::PanFirmware::Application);
}

TEST_F(Upgrade, SilentMcuFailsAfterAllFourLooks) {
  put_file();
  pan.set_absent();
  EXPECT_EQ(upgrade(), -TARGET_EIO);
  EXPECT_EQ(procedure_lines(new_log()).back(), "<3>orv: pan_mcu failed get firmware version");
  const std::vector<Frame> f = frames();
  EXPECT_EQ(f.front().text, "w = -6");
  EXPECT_EQ(count(f, "w 86"), 0u);
}

// ---------------------------------------------------------------------------
// No file.

TEST_F(Upgrade, NoFileAndAFirmwareWithPec) {
  EXPECT_EQ(upgrade(), 0);
  // The loader's own warning first, prefixed as dev_warn prefixes it: the
  // client is bound to the module's driver "orv".
  const std::string dev = std::string("orv ") + dev_name(&client->dev);
  EXPECT_EQ(new_log(), (Lines{"<4>" + dev + ": Direct firmware load for pan_mcu.hex failed with error -2",
                              "<3>orv: orv_i2c_flash_upgrade() Firmware file \"pan_mcu.hex\" not found for pan_mcu",
                              "<6>orv: pan_mcu firmware started, version 40"}));
  const std::vector<Frame> f = frames();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].text, "w 10 r = -6");
  EXPECT_TRUE(f[1].text.starts_with("w 10 04")) << f[1].text;
}

TEST_F(Upgrade, NoFileAndAnMcuInItsBootloaderStartsWhatItHolds) {
  pan.set_bootloader(kBootloader);
  EXPECT_EQ(upgrade(), 0);
  const Lines log = procedure_lines(new_log());
  EXPECT_EQ(Lines(log.begin() + 2, log.end()),
            (Lines{"<6>orv: pan_mcu started in bootloader, version 7", "<6>orv: pan_mcu firmware started, version 40"}));
  const std::vector<Frame> f = frames();
  ASSERT_EQ(f.size(), 7u);
  EXPECT_EQ(f[0].text, kVersionRead);
  EXPECT_EQ(f[1].text, "w 81 01 = 1");
  // Asked for at once: still booting, the read with its retry and the
  // error-cause read with its retry are refused; 200 ms later it answers.
  EXPECT_EQ(gap_before(f, 2), 0ns);
  for (std::size_t i = 2; i < 6; ++i) EXPECT_EQ(f[i].text, "w = -6");
  expect_slept(f, 6, 200);
  EXPECT_TRUE(f[6].text.starts_with("w 10 04")) << f[6].text;
  EXPECT_EQ(pan.state().mode, PanMode::Application);
}

TEST_F(Upgrade, NoFileAndNothingThatAnswersWithPec) {
  for (bool absent : {true, false}) {
    SCOPED_TRACE(absent ? "absent" : "firmware without PEC");
    if (absent) pan.set_absent();
    else pan.set_firmware(kRunning, false);
    EXPECT_EQ(upgrade(), -TARGET_EIO);
    EXPECT_EQ(procedure_lines(new_log()).back(), "<3>orv: pan_mcu failed to start firmware");
  }
}

TEST_F(Upgrade, OtherLoaderErrorsAreReportedWithTheirCode) {
  std::filesystem::create_directory(dir.path() / "pan_mcu.hex");  // a directory: -EINVAL
  EXPECT_EQ(upgrade(), 0);
  const Lines log = new_log();
  ASSERT_GE(log.size(), 3u);
  // The loader's line for the directory (not for a missing file), then its last.
  EXPECT_EQ(log[0], "<4>orv 0-0064: loading " + (dir.path() / "pan_mcu.hex").string() + " failed with error -22");
  EXPECT_EQ(log[2], "<3>orv: orv_i2c_flash_upgrade() Firmware file \"pan_mcu.hex\"request failed (err=-22) for pan_mcu");
  EXPECT_EQ(log.back(), "<6>orv: pan_mcu firmware started, version 40");
}

// ---------------------------------------------------------------------------
// A damaged file: refused before anything is written to the MCU, with one
// line naming the reason, and then the MCU is treated as without a file.

// (An empty file never reaches the check: the loader refuses it with -EINVAL.)

// What the MCU runs when the file is refused, and how the no-file path ends.
struct McuAtRefusal {
  const char* what;
  void (*set_up)(hw::PanMcu&);
  int result;
  Lines after;  // the lines after the refusal
  PanMode mode;
};

TEST_F(Upgrade, DamagedFileIsRefusedBeforeTheMcuIsTouched) {
  const McuAtRefusal mcus[] = {
      {"firmware with PEC", [](hw::PanMcu&) {}, 0, {"<6>orv: pan_mcu firmware started, version 40"},
       PanMode::Application},
      {"bootloader", [](hw::PanMcu& p) { p.set_bootloader(kBootloader); }, 0,
       {"<6>orv: pan_mcu started in bootloader, version 7", "<6>orv: pan_mcu firmware started, version 40"},
       PanMode::Application},
      {"firmware without PEC", [](hw::PanMcu& p) { p.set_firmware(kRunning, false); }, -TARGET_EIO,
       {"<3>orv: pan_mcu failed to start firmware"}, PanMode::Application},
      {"absent", [](hw::PanMcu& p) { p.set_absent(); }, -TARGET_EIO, {"<3>orv: pan_mcu failed to start firmware"},
       PanMode::Off},
  };
  for (const McuAtRefusal& m : mcus) {
    for (const ImageCase& d : damaged_images()) {
      SCOPED_TRACE(std::string(m.what) + ", " + d.name);
      dir.put("pan_mcu.hex", d.image);
      pan.set_firmware(kRunning, true);
      m.set_up(pan);
      const hw::PanApplication held = pan.application();
      pan.reset_counters();
      new_log();
      frames();

      EXPECT_EQ(upgrade(), m.result);
      const Lines log = procedure_lines(new_log());
      ASSERT_GE(log.size(), 2u);
      EXPECT_TRUE(log[0].starts_with("<6>orv: pan_mcu firmware file loaded, size=" + std::to_string(d.image.size())))
          << log[0];
      Lines expected{"<3>orv: pan_mcu firmware file pan_mcu.hex refused: " + d.verdict};
      expected.insert(expected.end(), m.after.begin(), m.after.end());
      EXPECT_EQ(Lines(log.begin() + 1, log.end()), expected);
      // Only the no-file path's traffic: no record, no mode request, no
      // GPIO state; the MCU runs what it ran, or starts what it holds.
      const std::vector<Frame> f = frames();
      EXPECT_EQ(count(f, "w 86") + count(f, "w = 1"), 0u);
      EXPECT_EQ(count(f, "w 10 02"), 0u);
      EXPECT_EQ(count(f, "w 12"), 0u);
      EXPECT_EQ(pan.counters().mode_requests, std::vector<std::uint32_t>{});
      EXPECT_EQ(pan.bootloader_counters().records + pan.bootloader_counters().empty_writes, 0u);
      EXPECT_EQ(pan.state().mode, m.mode);
      EXPECT_EQ(pan.application(), held);
    }
  }
}

// An empty file does not even load (a kernel's loader refuses a file of size
// 0): the MCU is treated as without a file all the same.
TEST_F(Upgrade, EmptyFileIsALoaderError) {
  dir.put("pan_mcu.hex", "");
  EXPECT_EQ(upgrade(), 0);
  const Lines log = new_log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "<4>orv 0-0064: loading " + (dir.path() / "pan_mcu.hex").string() + " failed with error -22");
  EXPECT_EQ(log[2], "<3>orv: orv_i2c_flash_upgrade() Firmware file \"pan_mcu.hex\"request failed (err=-22) for pan_mcu");
  EXPECT_EQ(log[3], "<6>orv: pan_mcu firmware started, version 40");
  EXPECT_EQ(count(frames(), "w 10 02"), 0u);
}

// A good file goes as it did: its records as they stand, the start-code
// message of its "S0" line kept.
TEST_F(Upgrade, GoodFileWithOddLinesIsFlashedAsItStands) {
  const std::string text = firmware_sample("s0.hex");
  dir.put("pan_mcu.hex", text);
  pan.set_bootloader(kBootloader);
  EXPECT_EQ(upgrade(), 0);
  const Lines log = new_log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "<4>Module orv: Did not get proper start code: 53 30"), 1);
  EXPECT_EQ(log.end(), std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.find("refused") != l.npos; }));
  const Lines f = texts(frames());
  const auto first = std::find(f.begin(), f.end(), "w 86 04 00 00 00 01 02 03 04 f2 = 1");
  ASSERT_GE(std::distance(first, f.end()), 3);
  EXPECT_EQ(Lines(first, first + 3), (Lines{"w 86 04 00 00 00 01 02 03 04 f2 = 1", "w 86 00 00 00 01 ff = 1", "w 81 01 = 1"}));
}

// ---------------------------------------------------------------------------
// Edge cases along the way.

TEST_F(Upgrade, UnreadableVersionCountsAs65535) {
  const fwgen::Image img = put_file(kFileVersion, fwgen::LineEnd::CrLf);
  pan.set_firmware(65534, true);
  EXPECT_EQ(upgrade(), 0);
  const Lines log = new_log();
  EXPECT_EQ(log[0], loaded(img, "???"));
  EXPECT_EQ(count(frames(), "w 86"), img.record_lines);

  put_file(kFileVersion, fwgen::LineEnd::CrLf);
  pan.set_firmware(65535, true);
  EXPECT_EQ(upgrade(), 0);
  EXPECT_EQ(count(frames(), "w 86"), 0u);
}

TEST_F(Upgrade, PreparationDependsOnTheRunningVersion) {
  for (std::uint32_t running : {31u, 32u}) {
    SCOPED_TRACE(running);
    put_file();
    pan.set_firmware(running, true);
    new_log();
    EXPECT_EQ(upgrade(), 0);
    const std::vector<Frame> f = frames();
    const std::size_t gpio = find(f, "w 12 02");
    const Lines log = new_log();
    EXPECT_EQ(log[5], running < 32 ? "<6>orv: Old FW, wait some time before starting bootloader..."
                                   : "<6>orv: Prepare mcu to start bootloader...");
    EXPECT_EQ(count(f, "w 10 02 b4"), running < 32 ? 0u : 1u);
    expect_slept(f, gpio, 5000);
  }
}

TEST_F(Upgrade, FailedPreparationSkipsTheWaitAndGoesOn) {
  put_file();
  gate.refuse({0x10, 0x02, 0xb4}, 4, 2);  // the write with PEC and its retry
  EXPECT_EQ(upgrade(), 0);
  const Lines lines = procedure_lines(new_log());
  EXPECT_EQ(lines[5], "<3>orv: Failed to prepare mcu to start bootloader");
  EXPECT_EQ(lines[6], "<6>orv: Save gpio state before upgrade");
  const std::vector<Frame> f = frames();
  const std::size_t gpio = find(f, "w 12 02");
  EXPECT_LT(gap_before(f, gpio), 1ms);
  EXPECT_EQ(pan.state().version, kFileVersion);
}

TEST_F(Upgrade, GpioStateHalfReadIsNeitherKeptNorRestored) {
  put_file();
  gate.refuse({0x12, 0x05}, 3, 2);  // the read request of 0x1205 and its retry
  EXPECT_EQ(upgrade(), 0);
  const Lines lines = procedure_lines(new_log());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "<3>orv: pan_mcu failed to save GPIO state"), 1);
  EXPECT_EQ(lines.back(), "<6>orv: pan_mcu PoE status after upgrade is 'at' (0)");
  const std::vector<Frame> f = frames();
  EXPECT_EQ(count(std::vector<Frame>(f.begin() + long(find(f, "w 81 01")), f.end()), "w 12"), 0u);
}

TEST_F(Upgrade, GpioRestoreMakesTheSecondWriteAfterAFailedFirst) {
  put_file();
  pan.set_register(reg::kGpioStateA, 0x0a0a);
  gate.refuse({0x12, 0x05}, 5, 2);  // the write frame of 0x1205 and its retry
  EXPECT_EQ(upgrade(), 0);
  const Lines lines = procedure_lines(new_log());
  EXPECT_EQ(lines[lines.size() - 2], "<3>orv: pan_mcu failed restore GPIO state after upgrade");
  EXPECT_EQ(pan.get_register(reg::kGpioStateA, host.now()), 0x0a0au);
}

// The start command refused, or a bootloader that never answers: -EIO,
// the MCU keeps its firmware or is left starting its bootloader.
TEST_F(Upgrade, BootloaderThatDoesNotStart) {
  struct Case {
    const char* what;
    bool pec;
    bool refuse_start;
    std::string message;
  };
  const Case cases[] = {
      {"0xA5 with PEC refused", true, true, "<3>orv: pan_mcu failed to send start bootloader"},
      {"0xA5 without PEC refused", false, true, "<3>orv: pan_mcu failed to send start bootloader"},
      {"bootloader silent", true, false, "<3>orv: pan_mcu failed to start bootloader"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_file();
    pan.set_firmware(kRunning, c.pec);
    pan.set_bootloader_times(60s, hw::PanBootloader::kDefaultBootTime);
    if (c.refuse_start) gate.refuse({0x10, 0x02, 0xa5}, c.pec ? 4 : 3, 2);
    EXPECT_EQ(upgrade(), -TARGET_EIO);
    EXPECT_EQ(procedure_lines(new_log()).back(), c.message);
    const std::vector<Frame> f = frames();
    EXPECT_EQ(count(f, "w 86"), 0u);
    if (c.refuse_start) {
      EXPECT_EQ(pan.state().mode, PanMode::Application);
      continue;
    }
    // 200 ms, then 11 looks 200 ms apart: each one refused transfer.
    const std::size_t start = find(f, "w 10 02 a5");
    ASSERT_EQ(f.size(), start + 12);
    expect_slept(f, start + 1, 200);
    for (std::size_t i = start + 2; i < f.size(); ++i) expect_slept(f, i, 200);
    EXPECT_EQ(pan.state().mode, PanMode::Bootloader);
  }
}

TEST_F(Upgrade, BootloaderVersionZeroTakesNoImage) {
  put_file();
  pan.set_bootloader(0);
  pan.set_firmware(kRunning, true);  // runs its firmware over a bootloader of version 0
  EXPECT_EQ(upgrade(), 0);
  EXPECT_EQ(procedure_lines(new_log()).back(), "<6>orv: pan_mcu bootloader (ver 0) started");
  EXPECT_EQ(count(frames(), "w 86"), 0u);
  EXPECT_EQ(pan.state().mode, PanMode::Bootloader);
}

TEST_F(Upgrade, BootloaderVersionSixStartsItsFirmwareInThreeSeconds) {
  put_file();
  pan.set_bootloader(6);
  EXPECT_EQ(upgrade(), 0);
  const std::vector<Frame> f = frames();
  const std::size_t start_app = find(f, "w 81 01");
  ASSERT_EQ(f.size(), start_app + 3);  // one read of 0x1004, then 0x1003
  EXPECT_TRUE(f[start_app + 1].text.starts_with("w 10 04")) << f[start_app + 1].text;
  expect_slept(f, start_app + 1, 3000);

  // A firmware slower to start than that: one look, and the upgrade fails.
  put_file();
  pan.set_bootloader(6);
  pan.set_bootloader_times(hw::PanBootloader::kDefaultStartupTime, 3500ms);
  EXPECT_EQ(upgrade(), -TARGET_EIO);
  EXPECT_EQ(procedure_lines(new_log()).back(), "<3>orv: pan_mcu failed to start firmware");
  const std::vector<Frame> slow = frames();
  const std::size_t asked = find(slow, "w 81 01") + 1;
  ASSERT_EQ(slow.size(), asked + 4);  // one read: request, retry, error cause and its retry
  expect_slept(slow, asked, 3000);
}

TEST_F(Upgrade, TransferGivingUpLeavesTheMcuInItsBootloader) {
  const fwgen::Image img = put_file();
  pan.set_bootloader(kBootloader);
  pan.record_nak(11, 2);
  EXPECT_EQ(upgrade(), -TARGET_EIO);
  const std::size_t second_line = img.text.find('\n') + 1;
  const Lines lines = new_log();
  EXPECT_EQ(lines.back(), "<3>orv: pan_mcu failed to upgrade firmware, ret -1 left " +
                              std::to_string(img.text.size() - second_line));
  EXPECT_EQ(lines[lines.size() - 2], "<3>Module orv: Communication failure with MCU hardware, giving up");
  EXPECT_EQ(count(frames(), "w 81"), 0u);
  EXPECT_EQ(pan.state().mode, PanMode::Bootloader);
}

TEST_F(Upgrade, NewFirmwareThatNeverAnswersFailsAfterTheRetries) {
  put_file();
  pan.set_bootloader(kBootloader);
  pan.set_bootloader_times(hw::PanBootloader::kDefaultStartupTime, 10s);
  EXPECT_EQ(upgrade(), -TARGET_EIO);
  EXPECT_EQ(procedure_lines(new_log()).back(), "<3>orv: pan_mcu failed to start firmware");
  const std::vector<Frame> f = frames();
  EXPECT_EQ(f.size() - find(f, "w 81 01") - 1, 44u);  // 11 attempts of 4 refused transfers
}

// Power lost in the middle of the transfer: -EIO, the MCU comes back in its
// bootloader, and the next run writes the image again and starts it.
TEST_F(Upgrade, PowerLossMidTransferThenASecondRun) {
  fwgen::Image img = fwgen::generate({.data_bytes = 1024, .version = kFileVersion});
  dir.put("pan_mcu.hex", img.text);
  pan.power_loss_after(30);
  EXPECT_EQ(upgrade(), -TARGET_EIO);
  const std::vector<Frame> f = frames();
  EXPECT_EQ(count(f, "w 86"), 30u);
  const std::size_t lost = find(f, "w 86") + 30;
  ASSERT_EQ(f.size(), lost + 11);  // the 31st record, refused 11 times
  EXPECT_EQ(f[lost].text, "w = -6");
  EXPECT_EQ(pan.state().mode, PanMode::Off);

  pan.power_on();
  EXPECT_EQ(pan.state().mode, PanMode::Bootloader);
  new_log();
  EXPECT_EQ(upgrade(), 0);
  EXPECT_EQ(new_log()[1], "<6>orv: pan_mcu started directly in bootloader, version 7");
  EXPECT_EQ(count(frames(), "w 86"), img.record_lines);
  EXPECT_EQ(pan.state(), (PanState{PanMode::Application, kFileVersion, img.crc()}));
  EXPECT_EQ(pan.flash().image(), img.data);
}

}  // namespace
}  // namespace orvtest
