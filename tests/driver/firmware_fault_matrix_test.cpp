// The upgrade against a fault at every record of a small image: refusals
// that a record's 11 attempts outlast, refusals they do not, and a power
// loss after each record. What each case expects comes from the retry rule
// and the pan MCU model's flash, never from the driver's own state; after
// each failure the next module load must bring the MCU up on the image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/pan_mcu.h"
#include "tests/fixtures/firmware_fixture.h"
#include "tools/fwgen/fwgen.h"
// The driver's declarations, for its functions reached by name (kernel headers: last).
#include "driver/firmware/orv_firmware.h"

namespace orvtest {
namespace {

using hw::PanMode;
using hw::PanState;

constexpr std::uint16_t kFileVersion = 50;  // newer than the MCU's 40
constexpr unsigned kAttempts = 11;          // tries of one record write

enum class Fault { OutlastedNaks, FatalNaks, PowerLoss };

struct Case {
  Fault fault;
  unsigned record;  // 1-based: the record the fault hits, or the last one acknowledged
};

fwgen::Image small_image() { return fwgen::generate({.data_bytes = 40, .version = kFileVersion}); }

std::vector<Case> all_cases() {
  std::vector<Case> out;
  const std::size_t records = small_image().record_lines;
  for (Fault f : {Fault::OutlastedNaks, Fault::FatalNaks, Fault::PowerLoss})
    for (unsigned k = 1; k <= records; ++k) out.push_back({f, k});
  return out;
}

// One case: a fresh host, an MCU running version 40 and the module loaded
// before the file is in place, so that only the case's own run writes.
class UpgradeFaultMatrix : public PanBusTest, public testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    ASSERT_EQ(load_module(), 0);
    dir.use(host);
    dir.put("pan_mcu.hex", img.text);
    record_writes();
  }
  void TearDown() override {
    EXPECT_EQ(host.service<host::FirmwareLoader>().held(), 0u);
    PanBusTest::TearDown();
  }

  int upgrade() { return ORV_FUNC(mod(), orv_i2c_flash_upgrade)(client, 0); }
  // The record writes since the last look, acknowledged and refused: the
  // frames after the bootloader last told its version (a read of 0x10
  // answered 00 07) up to the end-of-file record; a refused write shows
  // no bytes.
  struct Writes {
    std::size_t taken = 0, refused = 0;
  };
  Writes record_writes() {
    const std::vector<Frame> f = frames_since(host, cursor_);
    std::size_t i = f.size();
    while (i > 0 && !f[i - 1].text.starts_with("w 10 r 00 07")) --i;
    Writes w;
    for (; i < f.size() && w.taken < img.record_lines; ++i) {
      w.taken += f[i].text.starts_with("w 86");
      w.refused += f[i].text == "w = -6";
    }
    return w;
  }
  // The MCU runs the image, and its flash holds exactly that image.
  void expect_running() {
    EXPECT_EQ(pan.state(), (PanState{PanMode::Application, kFileVersion, img.crc()}));
    EXPECT_EQ(pan.flash().image(), img.data);
  }

  const fwgen::Image img = small_image();
  FirmwareDir dir;
  hw::Capture::Cursor cursor_ = host.capture().cursor();
};

TEST_P(UpgradeFaultMatrix, AtRecord) {
  const Case c = GetParam();
  switch (c.fault) {
    case Fault::OutlastedNaks:
      pan.record_nak(kAttempts - 1, c.record);
      break;
    case Fault::FatalNaks:
      pan.record_nak(kAttempts, c.record);
      break;
    case Fault::PowerLoss:
      pan.power_loss_after(c.record);
      break;
  }
  const int ret = upgrade();
  const Writes sent = record_writes();

  switch (c.fault) {
    case Fault::OutlastedNaks:
      // The eleventh attempt goes through and the walk carries on.
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(sent.taken, img.record_lines);
      EXPECT_EQ(sent.refused, kAttempts - 1);
      expect_running();
      return;
    case Fault::FatalNaks:
      EXPECT_EQ(ret, -TARGET_EIO);
      EXPECT_EQ(sent.taken, c.record - 1);
      EXPECT_EQ(sent.refused, kAttempts);
      EXPECT_EQ(pan.state().mode, PanMode::Bootloader);
      break;
    case Fault::PowerLoss:
      // Every write after the lost one is refused: the next record's 11
      // attempts (after the end-of-file record, the start command's).
      EXPECT_EQ(ret, -TARGET_EIO);
      EXPECT_EQ(sent.taken, c.record);
      EXPECT_EQ(sent.refused, c.record < img.record_lines ? kAttempts : 0);
      EXPECT_EQ(pan.state().mode, PanMode::Off);
      pan.power_on();
      // Once the end-of-file record was taken the MCU starts what it holds.
      EXPECT_EQ(pan.state().mode, c.record == img.record_lines ? PanMode::Application : PanMode::Bootloader);
      break;
  }
  // The next load recovers (or, where the image already runs, keeps it).
  ASSERT_EQ(unload_module(), 0);
  ASSERT_EQ(load_module(), 0);
  expect_running();
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
  static const char* const kinds[] = {"Refused10Times", "Refused11Times", "PowerLostAfter"};
  return std::string(kinds[static_cast<int>(info.param.fault)]) + "_" + std::to_string(info.param.record);
}

INSTANTIATE_TEST_SUITE_P(EveryRecord, UpgradeFaultMatrix, testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace orvtest
