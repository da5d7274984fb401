// The tilt MCU model, driven frame by frame as the SPI core drives it, and
// through its backend as tests and the simulator do.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hw/tilt_mcu.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using hw::SpiOutcome;
using hw::TiltMcu;
namespace reg = hw::tilt_reg;
namespace st = hw::tilt_status;

// 40 bits at 200 ns each. The tests also use it as the spacing between selects, so a frame
// selected at n * kFrameTime starts just as the one before it is released. clock() charges the
// same time to the four- and six-byte frames.
constexpr hw::Time kFrameTime = 8us;  // 5 bytes at 5 MHz

struct Clocked {
  SpiOutcome out;
  Bytes miso;
};

// One chip-select period of `mosi`, selected at `at`.
Clocked clock(TiltMcu& mcu, Bytes mosi, hw::Time at = {}, std::uint16_t mode = 0) {
  // Filled with ones beforehand, so any other value in it was put there by the model. The six-byte
  // case relies on this for its last byte.
  Bytes miso(mosi.size(), 0xff);
  // The last field is the release time, which is the time the register hooks are given.
  const SpiOutcome out = mcu.frame({mosi, miso, mode, at, at + kFrameTime});
  return {out, miso};
}

// As a request this is a read of register 0x00, which the model lacks. It can fetch a reply
// without changing a register, but it counts as rejected and prepares an unknown-register reply of
// its own.
const Bytes kZeros(5, 0);
// What a frame reads when no earlier request left a reply: the first frame of a new model, and the
// first one after a discarded frame or a silence.
const Bytes kNothingPrepared{st::kNoRequest, 0, 0, 0, 0};

// value() throws for a register the model lacks, which fails the test. The time of zero matters
// only to a register with a read hook.
std::uint32_t value_of(const TiltMcu& mcu, std::uint8_t r) { return mcu.get_register(r, 0ns).value(); }

TEST(TiltMcuModel, AnswersEachRequestInTheFrameAfterIt) {
  struct Case {
    const char* what;
    // The top bit of the first byte marks a write and the low seven bits are the register, so 0xa7
    // is a write (0x80) of 0x27. The value follows, most significant byte first.
    Bytes request;
    Bytes reply;
    std::uint8_t reg;
    std::uint32_t after;  // the register's value after the exchange
  };
  const Case cases[] = {
      {"read of a register", {0x21, 0, 0, 0, 0}, {0x00, 0xff, 0xff, 0xf8, 0x30}, reg::kPosition, 0xfffff830},
      {"read ignores its filler", {0x21, 0xaa, 0xbb, 0xcc, 0xdd}, {0x00, 0xff, 0xff, 0xf8, 0x30}, reg::kPosition,
       0xfffff830},
      {"write echoes what it stored", {0xa7, 0x12, 0x34, 0x56, 0x78}, {0x00, 0x12, 0x34, 0x56, 0x78},
       reg::kTargetSpeed, 0x12345678},
      {"write of the mode", {0xa0, 0, 0, 0, 2}, {0x00, 0, 0, 0, 2}, reg::kMode, 2},
      {"write of a read-only register", {0xa1, 1, 2, 3, 4}, {st::kAccessDenied, 0, 0, 0, 0}, reg::kPosition,
       0xfffff830},
      {"read of register 0x00, which it lacks", kZeros, {st::kUnknownRegister, 0, 0, 0, 0}, reg::kPosition,
       0xfffff830},
      {"write of register 0x7f, which it lacks", {0xff, 1, 2, 3, 4}, {st::kUnknownRegister, 0, 0, 0, 0},
       reg::kPosition, 0xfffff830},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiltMcu mcu;
    // Position cannot be written over the bus, so the backend sets it. A nonzero value lets the
    // rejected cases show that nothing overwrote it.
    ASSERT_TRUE(mcu.set_register(reg::kPosition, 0xfffff830));
    const Clocked request = clock(mcu, c.request);
    EXPECT_EQ(request.out, SpiOutcome::Ok);
    EXPECT_EQ(request.miso, kNothingPrepared);
    const Clocked fetch = clock(mcu, kZeros, kFrameTime);
    EXPECT_EQ(fetch.out, SpiOutcome::Ok);
    EXPECT_EQ(fetch.miso, c.reply);
    EXPECT_EQ(value_of(mcu, c.reg), c.after);
  }
}

TEST(TiltMcuModel, EveryFrameIsTheRequestTheNextFrameAnswers) {
  TiltMcu mcu;
  mcu.set_register(reg::kPosition, 100);
  mcu.set_register(reg::kSpeed, 200);
  const std::vector<std::pair<Bytes, Bytes>> frames = {
      {{0x21, 0, 0, 0, 0}, kNothingPrepared},
      {{0x22, 0, 0, 0, 0}, {0, 0, 0, 0, 100}},                 // answers 0x21 while 0x22 comes in
      {kZeros, {0, 0, 0, 0, 200}},                             // answers 0x22
      {{0x21, 0, 0, 0, 0}, {st::kUnknownRegister, 0, 0, 0, 0}},  // answers the zero frame (register 0x00)
  };
  hw::Time t{};
  for (const auto& [mosi, miso] : frames) {
    EXPECT_EQ(clock(mcu, mosi, t).miso, miso);
    t += kFrameTime;
  }
}

TEST(TiltMcuModel, RegisterMap) {
  struct Expected {
    std::uint8_t number;
    std::string_view name;
    bool writable;
    std::uint32_t initial;
  };
  const Expected registers[] = {
      {0x20, "mode", true, 0},
      {0x21, "position", false, 0},
      {0x22, "speed", false, 0},
      {0x27, "target_speed", true, 0},
      {0x2D, "target_position", true, 0},
      {0x35, "status", false, 0},
      {0x6F, "moving", false, 0x80000000},  // at rest
  };
  // Comparing the sizes first makes a register added to the map but not to this table fail the
  // test.
  ASSERT_EQ(TiltMcu::register_map().size(), std::size(registers));
  for (const Expected& r : registers) {
    SCOPED_TRACE(std::string(r.name));
    // A new model for each register, so that no earlier write can affect the initial values.
    TiltMcu mcu;
    EXPECT_EQ(mcu.get_register(r.number, 0ns), r.initial);
    EXPECT_EQ(mcu.get_register(r.name, 0ns), r.initial);
    // For mode this gives 0x80 | 0x20 = 0xa0, followed by the value 0xcafef00d.
    clock(mcu, {static_cast<std::uint8_t>(0x80 | r.number), 0xca, 0xfe, 0xf0, 0x0d});
    const Bytes reply = clock(mcu, kZeros, kFrameTime).miso;
    EXPECT_EQ(reply[0], r.writable ? 0 : st::kAccessDenied);
    EXPECT_EQ(value_of(mcu, r.number), r.writable ? 0xcafef00d : r.initial);
    // The backend stores whatever the access.
    EXPECT_TRUE(mcu.set_register(r.name, 0x01020304));
    EXPECT_EQ(value_of(mcu, r.number), 0x01020304u);
  }
}

TEST(TiltMcuModel, BackendRefusesRegistersItLacks) {
  TiltMcu mcu;
  EXPECT_FALSE(mcu.set_register(std::uint8_t{0x00}, 1));
  EXPECT_FALSE(mcu.set_register("nonesuch", 1));
  EXPECT_EQ(mcu.get_register(std::uint8_t{0x7f}, 0ns), std::nullopt);
  EXPECT_EQ(mcu.get_register("nonesuch", 0ns), std::nullopt);
}

TEST(TiltMcuModel, ReadHookSamplesAtTheEndOfTheRequestFrame) {
  TiltMcu mcu;
  ASSERT_TRUE(mcu.on_read(reg::kPosition, [](hw::Time now, std::uint32_t stored) {
    return stored + static_cast<std::uint32_t>(now / 1us);
  }));
  mcu.set_register(reg::kPosition, 1000);
  clock(mcu, {0x21, 0, 0, 0, 0}, 100us);  // released at 108 us
  // 1000 + 108 = 1108 = 0x0454. The value was fixed when the request was released; sampling during
  // this fetch, released at 208 us, would give 1208.
  EXPECT_EQ(clock(mcu, kZeros, 200us).miso, (Bytes{0, 0, 0, 0x04, 0x54}));  // 1108
  // A backend read runs the hook too, with the time passed to it. 1005 also shows that the hook's
  // result is not stored: had 1108 been kept, this would read 1113.
  EXPECT_EQ(mcu.get_register(reg::kPosition, 5us), 1005u);
  EXPECT_FALSE(mcu.on_read(0x00, {}));
}

TEST(TiltMcuModel, WriteHookSeesTheStoredValueAndTime) {
  TiltMcu mcu;
  std::vector<std::pair<hw::Time, std::uint32_t>> seen;
  ASSERT_TRUE(mcu.on_write(reg::kTargetPosition, [&](hw::Time now, std::uint32_t v) { seen.emplace_back(now, v); }));
  clock(mcu, {0xad, 0x00, 0x01, 0x00, 0x00}, 40us);
  mcu.set_register(reg::kTargetPosition, 7);  // the backend runs no hook
  // One entry means the backend's 7 was not reported. It has to be an ASSERT because the next
  // lines index seen[0].
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 48us);
  EXPECT_EQ(seen[0].second, 0x10000u);
  EXPECT_FALSE(mcu.on_write(0x7f, {}));
}

TEST(TiltMcuModel, FramesItDoesNotUnderstandAreDiscarded) {
  struct Case {
    const char* what;
    Bytes mosi;
    std::uint16_t mode;
    // A short frame reads only the start of that reply, and a long one runs past its end: four
    // bytes give 0 0 0 0, six give 0 0 0 0 9 and then 0xff.
    Bytes miso;  // of the frame itself: the reply prepared before it
  };
  const Bytes prepared{0, 0, 0, 0, 9};  // reply to a read of target_speed
  const Case cases[] = {
      {"four bytes", {0xa7, 0, 0, 1}, 0, {0, 0, 0, 0}},
      {"six bytes", {0xa7, 0, 0, 0, 1, 0}, 0, {0, 0, 0, 0, 9, 0xff}},
      {"mode 1", {0xa7, 0, 0, 0, 1}, hw::spi_mode::kCpha, prepared},
      {"mode 3", {0xa7, 0, 0, 0, 1}, hw::spi_mode::kCpha | hw::spi_mode::kCpol, prepared},
      {"LSB first", {0xa7, 0, 0, 0, 1}, hw::spi_mode::kLsbFirst, prepared},
      {"chip select active high", {0xa7, 0, 0, 0, 1}, hw::spi_mode::kCsHigh, prepared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiltMcu mcu;
    mcu.set_register(reg::kTargetSpeed, 9);
    clock(mcu, {0x27, 0, 0, 0, 0});
    const Clocked odd = clock(mcu, c.mosi, kFrameTime, c.mode);
    // The transfer itself succeeds, so the outcome does not tell the host that its request was
    // dropped.
    EXPECT_EQ(odd.out, SpiOutcome::Ok);
    EXPECT_EQ(odd.miso, c.miso);
    EXPECT_EQ(value_of(mcu, reg::kTargetSpeed), 9u);  // the write in it was not carried out
    // A discarded frame prepares no reply, and the earlier one is used up: the 9 does not come
    // back.
    EXPECT_EQ(clock(mcu, kZeros, 2 * kFrameTime).miso, kNothingPrepared);
    EXPECT_EQ(mcu.counters().not_understood, 1u);
  }
}

TEST(TiltMcuModel, FailedFrameChangesNothing) {
  TiltMcu mcu;
  // Counted from the next frame: the write of 5 goes through and the write of 6 fails.
  mcu.fail_frame(2);
  EXPECT_EQ(clock(mcu, {0xad, 0, 0, 0, 5}).out, SpiOutcome::Ok);
  const Clocked failed = clock(mcu, {0xa7, 0, 0, 0, 6}, kFrameTime);
  EXPECT_EQ(failed.out, SpiOutcome::Failed);
  EXPECT_EQ(value_of(mcu, reg::kTargetSpeed), 0u);
  // The reply to the first frame is still the one prepared.
  EXPECT_EQ(clock(mcu, kZeros, 2 * kFrameTime).miso, (Bytes{0, 0, 0, 0, 5}));
  EXPECT_EQ(mcu.counters().failed, 1u);
  // A failed frame is included in the total.
  EXPECT_EQ(mcu.counters().frames, 3u);

  mcu.fail_frame(1);
  mcu.fail_frame(0);  // cancels
  EXPECT_EQ(clock(mcu, kZeros, 3 * kFrameTime).out, SpiOutcome::Ok);
  mcu.fail_frame(3);
  mcu.fail_frame(1);  // replaces
  EXPECT_EQ(clock(mcu, kZeros, 4 * kFrameTime).out, SpiOutcome::Failed);
  // Had the 3 stayed in force beside the 1, the failure would fall on the third frame after it was
  // set, so the checks run on to 6 * kFrameTime.
  EXPECT_EQ(clock(mcu, kZeros, 5 * kFrameTime).out, SpiOutcome::Ok);
  EXPECT_EQ(clock(mcu, kZeros, 6 * kFrameTime).out, SpiOutcome::Ok);
}

TEST(TiltMcuModel, SilenceLosesRequestsAndReadsAllOnes) {
  TiltMcu mcu;
  clock(mcu, {0x21, 0, 0, 0, 0});  // a reply prepared before the silence
  mcu.silence_until(1ms);
  const Clocked silent = clock(mcu, {0xa7, 0, 0, 0, 1}, 500us);
  EXPECT_EQ(silent.out, SpiOutcome::Ok);
  EXPECT_EQ(silent.miso, Bytes(5, 0xff));
  EXPECT_EQ(value_of(mcu, reg::kTargetSpeed), 0u);
  // The end of the silence is exclusive: a frame selected at exactly 1 ms is answered. The reply
  // to the 0x21 read did not survive the silence.
  EXPECT_EQ(clock(mcu, {0x27, 0, 0, 0, 0}, 1ms).miso, kNothingPrepared);
  // The request in the first frame after the silence was carried out. Its value is 0, not the 1
  // sent during the silence.
  EXPECT_EQ(clock(mcu, kZeros, 1ms + kFrameTime).miso, (Bytes{0, 0, 0, 0, 0}));
  EXPECT_EQ(mcu.counters().silent, 1u);
}

TEST(TiltMcuModel, QueuedStatusBytesReplaceTheirOwnInOrder) {
  TiltMcu mcu;
  mcu.set_register(reg::kPosition, 0x11223344);
  const std::array<std::uint8_t, 2> statuses{0x10, 0x20};
  mcu.queue_status(statuses);
  // Each frame takes one queued status, and only the first byte changes. Here 0x10 stands in for
  // kNoRequest, while the request is still carried out and its data arrives in the next frame.
  EXPECT_EQ(clock(mcu, {0x21, 0, 0, 0, 0}).miso, (Bytes{0x10, 0, 0, 0, 0}));
  EXPECT_EQ(clock(mcu, {0x21, 0, 0, 0, 0}, kFrameTime).miso, (Bytes{0x20, 0x11, 0x22, 0x33, 0x44}));
  // The queue is empty, so the model's own status is back.
  EXPECT_EQ(clock(mcu, kZeros, 2 * kFrameTime).miso, (Bytes{0x00, 0x11, 0x22, 0x33, 0x44}));
}

TEST(TiltMcuModel, CountsWhatItCarriedOut) {
  TiltMcu mcu;
  const std::vector<Bytes> frames = {
      {0x21, 0, 0, 0, 0}, {0x21, 0, 0, 0, 0}, {0xa7, 0, 0, 0, 3}, {0xa1, 0, 0, 0, 3}, kZeros,
  };
  hw::Time t{};
  for (const Bytes& f : frames) {
    clock(mcu, f, t);
    t += kFrameTime;
  }
  hw::TiltMcuCounters c = mcu.counters();
  EXPECT_EQ(c.frames, 5u);
  // Whole maps are compared, so a register with no successful access must have no entry, not a
  // zero count.
  EXPECT_EQ(c.reads, (std::map<std::uint8_t, std::uint64_t>{{reg::kPosition, 2}}));
  EXPECT_EQ(c.writes, (std::map<std::uint8_t, std::uint64_t>{{reg::kTargetSpeed, 1}}));
  EXPECT_EQ(c.rejected, 2u);  // the read-only write and the zero frame
  // The third frame is selected at 16 us and released at 24 us, which is 3 * kFrameTime. The
  // refused write to 0x21 after it does not replace this record.
  EXPECT_EQ(c.last_write, (hw::TiltWrite{reg::kTargetSpeed, 3, 3 * kFrameTime}));
  mcu.reset_counters();
  EXPECT_EQ(mcu.counters().frames, 0u);
  EXPECT_FALSE(mcu.counters().last_write.has_value());
}

}  // namespace
