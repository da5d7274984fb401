// The transfer of an image to the bootloader: which record writes go on the
// bus for which lines, what is logged, the remaining count, the retry rule
// and its pauses (as time between the frames), and what the bootloader
// programs. The bootloader model stands alone at the pan MCU's address;
// images lie in allocations of their exact size.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hw/pan_bootloader.h"
#include "tests/fixtures/firmware_fixture.h"
#include "tools/fwgen/fwgen.h"
// The driver's declarations, for its functions reached by name (kernel headers: last).
#include "driver/firmware/orv_firmware.h"

namespace orvtest {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr u8 kRecordCommand = 0x86;
constexpr u32 kUnset = 0xdeadbeef;

struct Walk {
  int ret;
  u32 left;
};

class FlashTransfer : public PanBusTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(load_module(), 0);
    host.service<host::I2cCore>().attach(0, hw::PanMcu::kDefaultAddress, bootloader);
    bootloader.enter();
    new_log();
    frames();
  }

  Walk flash(const std::string& text) {
    const ExactImage img(text);
    u32 left = kUnset;
    const int ret = ORV_FUNC(mod(), flash_write)(client, kRecordCommand, img.data(), img.size(), &left);
    return {ret, left};
  }
  std::vector<Frame> frames() { return frames_since(host, cursor_); }

  hw::PanBootloader bootloader;
  hw::Capture::Cursor cursor_ = host.capture().cursor();
};

void expect_walk(const Walk& w, int ret, u32 left) {
  EXPECT_EQ(w.ret, ret);
  EXPECT_EQ(w.left, left);
}

TEST_F(FlashTransfer, EndOfFileRecordAloneIsOneWriteOfSixBytes) {
  expect_walk(flash(":00000001FF\n"), 0, 0);
  EXPECT_EQ(texts(frames()), Lines{"w 86 00 00 00 01 ff = 1"});
  EXPECT_EQ(new_log(), Lines{});
  EXPECT_TRUE(bootloader.application().complete);
}

TEST_F(FlashTransfer, RecordsGoBackToBackInFileOrder) {
  const std::string text = ";header\n:10010000214601360121470136007EFE09D2190140\n:0400000001020304F2\n:00000001FF\n";
  expect_walk(flash(text), 0, 0);
  const std::vector<Frame> f = frames();
  EXPECT_EQ(texts(f), (Lines{"w 86 10 01 00 00 21 46 01 36 01 21 47 01 36 00 7e fe 09 d2 19 01 40 = 1",
                             "w 86 04 00 00 00 01 02 03 04 f2 = 1", "w 86 00 00 00 01 ff = 1"}));
  // No pause between records: each starts when the one before ends; the
  // 22-byte write takes (1 + 9 + 22 x 9 + 1) bits at 400 kHz.
  EXPECT_EQ(gaps(f), (std::vector<hw::Time>{0ns, 0ns}));
  EXPECT_EQ(f[0].end - f[0].start, 522500ns);
}

TEST_F(FlashTransfer, WhatIsNotSent) {
  struct Case {
    const char* what;
    std::string text;
    Lines bus;
    Lines log;
    u32 left;
  };
  const Case cases[] = {
      {"comments only", firmware_sample("comments_only.hex"), {}, {}, 0},
      {"empty image", "", {}, {}, 0},
      {"no line end at all", ":00000001FF", {}, {}, 11},
      {"a single LF", "\n", {}, {"<4>Module orv: Did not get proper start code: 0A 00"}, 0},
      {"unterminated last line",
       firmware_sample("cut_off.hex"),
       {"w 86 04 00 00 00 01 02 03 04 f2 = 1", "w 86 04 00 04 00 05 06 07 08 de = 1"},
       {},
       17},
      {"S-record line",
       firmware_sample("s0.hex"),
       {"w 86 04 00 00 00 01 02 03 04 f2 = 1", "w 86 00 00 00 01 ff = 1"},
       {"<4>Module orv: Did not get proper start code: 53 30"},
       0},
      {"one empty line with LF ends is swallowed", ":00000001FF\n\n;00001\n", {"w 86 00 00 00 01 ff = 1"}, {}, 0},
      {"a second empty line is a line",
       ":00000001FF\n\n\n;00001\n",
       {"w 86 00 00 00 01 ff = 1"},
       {"<4>Module orv: Did not get proper start code: 0A 3B"},
       0},
      {"an empty line as the image's last byte",
       ":00000001FF\n\n\n",
       {"w 86 00 00 00 01 ff = 1"},
       {"<4>Module orv: Did not get proper start code: 0A 00"},
       0},
      {"LF CR and CR CR end one line each", ":00000001FF\n\r:00000001FF\r\r", {"w 86 00 00 00 01 ff = 1", "w 86 00 00 00 01 ff = 1"}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_walk(flash(c.text), 0, c.left);
    EXPECT_EQ(texts(frames()), c.bus);
    EXPECT_EQ(new_log(), c.log);
  }
}

TEST_F(FlashTransfer, CrLfFile) {
  const std::string text = firmware_sample("crlf.hex");
  expect_walk(flash(text), 0, 0);
  EXPECT_EQ(texts(frames()), (Lines{"w 86 04 00 00 00 01 02 03 04 f2 = 1", "w 86 04 00 04 00 05 06 07 08 de = 1",
                                    "w 86 00 00 00 01 ff = 1"}));
  EXPECT_EQ(new_log(), Lines{"<4>Module orv: Did not get proper start code: 0D 0A"});
}

// A malformed record is replaced by a write of the address alone, and the
// walk goes on.
TEST_F(FlashTransfer, MalformedRecordsBecomeZeroLengthWrites) {
  expect_walk(flash(firmware_sample("count17.hex")), 0, 0);
  EXPECT_EQ(texts(frames()), (Lines{"w 86 04 00 00 00 01 02 03 04 f2 = 1", "w = 1",
                                    "w 86 04 00 04 00 05 06 07 08 de = 1", "w 86 00 00 00 01 ff = 1"}));
  expect_walk(flash(":G0000001FF\n:00000001FF\n"), 0, 0);
  EXPECT_EQ(texts(frames()), (Lines{"w = 1", "w 86 00 00 00 01 ff = 1"}));
  // The type pair would reach past the image: malformed, not read.
  expect_walk(flash(":000000\n"), 0, 0);
  EXPECT_EQ(texts(frames()), Lines{"w = 1"});
  EXPECT_EQ(new_log(), Lines{});
}

// A record that fails its checksum is not sent and stops the walk.
TEST_F(FlashTransfer, ChecksumFailureStopsTheWalk) {
  const std::string text = firmware_sample("bad_checksum.hex");
  const std::size_t line = text.find('\n') + 1;
  expect_walk(flash(text), -1, u32(text.size() - line));
  EXPECT_EQ(texts(frames()), Lines{"w 86 04 00 00 00 01 02 03 04 f2 = 1"});
  EXPECT_EQ(new_log(), Lines{"<3>Module orv: Record checksum error, giving up"});
  EXPECT_FALSE(bootloader.application().complete);
}

TEST_F(FlashTransfer, AWriteSentAtItsEleventhAttemptLetsTheWalkGoOn) {
  bootloader.record_nak(10, 2);
  expect_walk(flash(":0400000001020304F2\n:00000001FF\n"), 0, 0);
  const std::vector<Frame> f = frames();
  ASSERT_EQ(f.size(), 12u);
  EXPECT_EQ(f[1].text, "w = -6");
  EXPECT_EQ(f[11].text, "w 86 00 00 00 01 ff = 1");
  // Straight on after the first record, then 100 ms before each repeat.
  EXPECT_EQ(gaps(f)[0], 0ns);
  for (std::size_t i = 2; i < f.size(); ++i) expect_slept(f, i, 100);
  EXPECT_EQ(new_log(), Lines(10, "<3>Module orv: I2C send failed, -6"));
  EXPECT_TRUE(bootloader.application().complete);
}

TEST_F(FlashTransfer, AWriteRefusedElevenTimesEndsTheWalk) {
  const std::string text = ":0400000001020304F2\n:0400040005060708DE\n:00000001FF\n";
  bootloader.record_nak(11, 2);
  expect_walk(flash(text), -1, u32(text.size() - 20));
  const std::vector<Frame> f = frames();
  ASSERT_EQ(f.size(), 12u);
  expect_slept(f, f.size() - 1, 100);
  Lines log(11, "<3>Module orv: I2C send failed, -6");
  log.push_back("<3>Module orv: Communication failure with MCU hardware, giving up");
  EXPECT_EQ(new_log(), log);
  EXPECT_EQ(bootloader.flash().programmed_bytes(), 4u);
}

// A zero-length write falls under the same rule; the bootloader refuses it
// while it programs the record before.
TEST_F(FlashTransfer, ABusyBootloaderShowsTheRetryRule) {
  bootloader.set_busy_after_write(150ms);
  expect_walk(flash(":0400000001020304F2\n:XX\n"), 0, 0);
  const std::vector<Frame> f = frames();
  EXPECT_EQ(texts(f), (Lines{"w 86 04 00 00 00 01 02 03 04 f2 = 1", "w = -6", "w = -6", "w = 1"}));
  EXPECT_EQ(gaps(f)[0], 0ns);
  expect_slept(f, 2, 100);
  expect_slept(f, 3, 100);
}

// Records of every type pass as they are: a generated image across 64 KiB
// boundaries ends up in the flash byte for byte.
TEST_F(FlashTransfer, AGeneratedImageIsProgrammedAsItIs) {
  const fwgen::Image img = fwgen::generate({.data_bytes = 0x10000 + 40, .load_address = 0x0800FFF0, .version = 77});
  expect_walk(flash(img.text), 0, 0);
  EXPECT_EQ(frames().size(), img.record_lines);
  EXPECT_EQ(new_log(), Lines{});
  EXPECT_EQ(bootloader.flash().lowest(), img.load_address);
  EXPECT_EQ(bootloader.flash().image(), img.data);
  EXPECT_EQ(bootloader.application(), (hw::PanApplication{true, 77, img.crc(), true}));
}

}  // namespace
}  // namespace orvtest
