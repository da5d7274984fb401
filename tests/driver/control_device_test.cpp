// The control device "pantilt" as user space sees it: command words and the
// devices they reach, the cached positions, the motion-register updates and
// the tracker, what a call copies back, failed transfers, bad user
// addresses, unknown commands, speed compensation, poll, and the module
// reference an open file holds.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/driver/control_device_fixture.h"

extern "C" {
#include <linux/delay.h>
#include <linux/poll.h>
}

// tests/driver/orv_h_c_check.c: the control device's interface as C sees it.
extern "C" {
extern const unsigned int orv_h_c_commands[2];
extern const unsigned int orv_h_c_record_sizes[5];
extern const unsigned int orv_h_c_flags[12];
unsigned int orv_h_c_cmd(unsigned int rw, unsigned int devid, unsigned int size, unsigned int reg);
unsigned int orv_h_c_cmd_fields(unsigned int cmd);
}

namespace {

using namespace std::chrono_literals;
using orvtest::Bytes;
using orvtest::Move;
using orvtest::MotorWords;
using orvtest::Outcome;
using Lines = std::vector<std::string>;

constexpr std::uint32_t kRead = ORV_CMD_READ;
constexpr std::uint32_t kWrite = ORV_CMD_WRITE;
constexpr std::uint32_t kPan = ORV_DEVID_PAN;
constexpr std::uint32_t kTilt = ORV_DEVID_TILT;

// The module's orv_data record, as the fixture lays it out: client, mutex.
struct OrvData {
  i2c_client* client;
  struct mutex mutex;
};

class ControlDevice : public orvtest::ControlDeviceTest {
 protected:
  // State in which any run of the tracker for a motor finds it moving: it
  // arms the motor's sampling hysteresis and publishes "move".
  void arm_tracker_bait() {
    for (const char* m : {"pan", "tilt"}) set_words(m, MotorWords{1, 1600, 0, 0, 0});
    set_word("pan_moving_hyst", 0);
    set_word("tilt_moving_hyst", 0);
  }
  bool tracker_ran() { return word("pan_moving_hyst") != 0 || word("tilt_moving_hyst") != 0; }

  struct mutex* pan_mutex() { return &static_cast<OrvData*>(client->dev.driver_data)->mutex; }
};

// ---------------------------------------------------------------------------
// Command words

TEST_F(ControlDevice, CommandNumbersAndRecordsAreTheDocumentedOnes) {
  EXPECT_EQ(ORV_IOC_ACCESS_REG, 0xC00C4C01u);
  EXPECT_EQ(ORV_IOC_SET_SPEED_COMP, 0xC0084C02u);
  struct Word {
    std::uint32_t rw, devid, size, reg, cmd;
  };
  for (const Word& w : {Word{1, 1, 4, 0x1421, 0x00142183}, Word{0, 2, 4, 0x1427, 0x00142784},
                        Word{1, 1, 4, 0x14A1, 0x0014A183}, Word{1, 15, 7, 0xFFFF, 0x00FFFFFF},
                        Word{0, 0, 0, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << w.cmd);
    EXPECT_EQ(orv_cmd(w.rw, w.devid, w.size, w.reg), w.cmd);
    const std::uint32_t high = w.cmd | 0xFF000000u;  // bits 24 to 31 mean nothing
    EXPECT_EQ(orv_cmd_rw(high), w.rw);
    EXPECT_EQ(orv_cmd_devid(high), w.devid);
    EXPECT_EQ(orv_cmd_size(high), w.size);
    EXPECT_EQ(orv_cmd_reg(high), w.reg);
  }
}

TEST_F(ControlDevice, HeaderMeansTheSameInC) {
  EXPECT_EQ(orv_h_c_commands[0], 0xC00C4C01u);
  EXPECT_EQ(orv_h_c_commands[1], 0xC0084C02u);
  EXPECT_EQ(std::vector<unsigned>(orv_h_c_record_sizes, orv_h_c_record_sizes + 5),
            (std::vector<unsigned>{12, 8, 16, 20, 12}));
  EXPECT_EQ(std::vector<unsigned>(orv_h_c_flags, orv_h_c_flags + 12),
            (std::vector<unsigned>{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80,  // "move"
                                   0x01, 0x02, 0x04, 0x08}));                       // "pt_speed"
  EXPECT_EQ(orv_h_c_cmd(1, 1, 4, 0x1421), 0x00142183u);
  EXPECT_EQ(orv_h_c_cmd(0, 2, 4, 0x1427), 0x00142784u);
  EXPECT_EQ(orv_h_c_cmd(3, 0x1f, 9, 0x12345), orv_cmd(1, 0xf, 1, 0x2345)) << "fields masked";
  EXPECT_EQ(orv_h_c_cmd_fields(0xFF14A1E3u), 0xA1070101u) << "read, pan, size 7, reg 0x14A1";
}

// Bits 24 to 31 change nothing: the same register of the same MCU is read.
TEST_F(ControlDevice, ReadReachesTheRegisterOfTheCommandWhateverItsTopByte) {
  pan_motion.axis().place(host.now(), 123456);
  tilt_motion.axis().place(host.now(), -4242);
  struct Case {
    std::uint32_t cmd;
    std::uint32_t value;
  };
  for (const Case& c : {Case{0x00142183, 123456}, Case{0xFF142183, 123456},
                        Case{0x00142185, static_cast<std::uint32_t>(-4242)},
                        Case{0x80142185, static_cast<std::uint32_t>(-4242)}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.cmd);
    const auto pan_reads = pan.counters().reads[hw::pan_reg::kPosition];
    const auto tilt_reads = tilt.counters().reads[hw::tilt_reg::kPosition];
    const Outcome o = issue(c.cmd);
    EXPECT_EQ(o.ret, 0);
    EXPECT_EQ(o.req.value, c.value);
    const bool to_pan = orv_cmd_devid(c.cmd) == kPan;
    EXPECT_EQ(pan.counters().reads[hw::pan_reg::kPosition] - pan_reads, to_pan ? 1u : 0u);
    // A tilt read asks twice: the second reply carries the value.
    EXPECT_EQ(tilt.counters().reads[hw::tilt_reg::kPosition] - tilt_reads, to_pan ? 0u : 2u);
  }
}

// A refused device id, or an MCU that is not there: -1 and one error line,
// nothing on any bus, the record as it was, the tracker not run.
TEST_F(ControlDevice, RefusedDeviceOrMissingMcuReturnsMinusOneAndLogsTheDevid) {
  struct Case {
    const char* name;
    std::uint32_t cmd;
    bool pan_bound, tilt_started;
    const char* log;
  };
  const std::string pan_msg = "<3>orv: orv_dev_access_reg_handler() i2c_client not initialized for devid ";
  const std::string tilt_msg = "<3>orv: orv_dev_access_reg_handler() client not initialized for devid ";
  const Case cases[] = {
      {"devid 0", orv_cmd(kRead, 0, 4, 0x1421), true, true, "0"},
      {"devid 3", orv_cmd(kRead, 3, 4, 0x1421), true, true, "3"},
      {"devid 15 write", orv_cmd(kWrite, 15, 4, 0x1420), true, true, "15"},
      {"devid 0, no MCU bound", orv_cmd(kWrite, 0, 4, 0x1420), false, false, "0"},
      {"devid 3, no MCU bound", orv_cmd(kRead, 3, 4, 0x14A1), false, false, "3"},
      {"pan not bound", orv_cmd(kRead, kPan, 4, 0x1421), false, true, "1"},
      {"pan not bound, cached position", orv_cmd(kRead, kPan, 4, 0x14A1), false, true, "1"},
      {"tilt link not started", orv_cmd(kWrite, kTilt, 4, 0x1420), true, false, "2"},
      {"tilt link not started, cached position", orv_cmd(kRead, kTilt, 4, 0x14A1), true, false, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic_ref(var<i2c_client*>("pan_i2c_client")).store(c.pan_bound ? client : nullptr);
    std::atomic_ref(var<bool>("tilt_started")).store(c.tilt_started);
    arm_tracker_bait();
    const auto moves = writes("move");
    const Outcome o = issue(c.cmd);
    EXPECT_EQ(o.ret, -1);
    const bool tilt = orv_cmd_devid(c.cmd) == kTilt;
    EXPECT_EQ(new_log(), Lines{(tilt ? tilt_msg : pan_msg) + c.log});
    EXPECT_EQ(new_bus(), Lines{});
    EXPECT_EQ(o.req.value, kValueGiven);
    EXPECT_EQ(o.req.status, kStatusGiven);
    EXPECT_FALSE(tracker_ran());
    EXPECT_EQ(writes("move"), moves);
  }
}

// ---------------------------------------------------------------------------
// Cached positions

// A read of 0x14A1 answers with the last sampled position, whatever its
// size: no bus traffic, no lock, no tracker. Another task holds each lock
// the access could take for a second meanwhile: the answer must not wait.
TEST_F(ControlDevice, CachedPositionReadIsTheLastSampleWithoutBusLockOrTracker) {
  set_word("last_pan_pos", 0xFFFF1234u);
  set_word("last_tilt_pos", 77777);
  struct Case {
    std::uint32_t cmd;
    std::uint32_t value;
  };
  const Case cases[] = {{0x0014A183, 0xFFFF1234u},
                        {orv_cmd(kRead, kPan, 0, 0x14A1), 0xFFFF1234u},
                        {orv_cmd(kRead, kPan, 7, 0x14A1) | 0xAB000000u, 0xFFFF1234u},
                        {orv_cmd(kRead, kTilt, 4, 0x14A1), 77777},
                        {orv_cmd(kRead, kTilt, 1, 0x14A1), 77777}};
  struct mutex* locks[] = {pan_mutex(), &var<struct mutex>("tilt_mutex"),
                           &var<struct mutex>("dc_moving_mutex")};
  for (const Case& c : cases) {
    for (struct mutex* held : locks) {
      SCOPED_TRACE(::testing::Message() << std::hex << c.cmd << " while another task holds "
                                        << held->name);
      arm_tracker_bait();
      const auto moves = writes("move");
      std::atomic<bool> locked = false;
      orvtest::HelperTask holder("holder", [&] {
        mutex_lock(held);
        locked = true;
        msleep(1000);
        mutex_unlock(held);
      });
      while (!locked) std::this_thread::yield();
      const host::Time start = host.now();
      const Outcome o = issue(c.cmd);
      EXPECT_EQ(host.now(), start) << "the answer waited";
      host.advance(2s);  // the holder lets go and leaves
      holder.join();
      EXPECT_EQ(o.ret, 0);
      EXPECT_EQ(o.req.value, c.value);
      EXPECT_EQ(o.req.status, kStatusGiven);
      EXPECT_EQ(o.req.reserved[2], 0x33);
      EXPECT_EQ(new_bus(), Lines{});
      EXPECT_FALSE(tracker_ran());
      EXPECT_EQ(writes("move"), moves);
    }
  }
  EXPECT_EQ(new_log(), Lines{});
}

// Only a read is answered from the cache. A pan write of 0x14A1 goes to the
// MCU, which has no such register; a tilt write reaches SPI register 0x21.
TEST_F(ControlDevice, WriteOfTheCachedPositionRegisterGoesToTheMcu) {
  const Outcome pan_write = issue(orv_cmd(kWrite, kPan, 4, 0x14A1), 1);
  EXPECT_EQ(pan_write.ret, -TARGET_EBADMSG) << "the MCU reports an unknown register";
  EXPECT_FALSE(new_bus().empty());
  new_log();

  const Outcome tilt_write = issue(orv_cmd(kWrite, kTilt, 4, 0x14A1), 0x01020304);
  EXPECT_EQ(tilt_write.ret, 0);
  const Lines bus = new_bus();
  ASSERT_FALSE(bus.empty());
  EXPECT_EQ(bus.front(), "spi0.0 tx a1 01 02 03 04 = 0");
}

// ---------------------------------------------------------------------------
// Motion registers

enum class Motor { Still, Running, StillAllBits };

struct MotionRow {
  const char* name;
  std::uint32_t devid, rw, size;
  std::uint16_t reg;
  std::uint32_t value;        // written, or the value the MCU holds for a read
  std::uint32_t comp;         // speed compensation of the motor
  Motor motor;                // the motor on the MCU before the access
  Bytes canned;               // a pan read of another size than the register's: the slave's bytes
  MotorWords before, after;
};

std::ostream& operator<<(std::ostream& os, const MotionRow& r) { return os << r.name; }

class MotorRegisters : public ControlDevice,
                            public ::testing::WithParamInterface<MotionRow> {};

// The access updates the commanded state of its MCU's motor; the other
// motor's words stay as they are.
TEST_P(MotorRegisters, Access) {
  const MotionRow& r = GetParam();
  const bool is_pan = r.devid == kPan;
  const std::string motor = is_pan ? "pan" : "tilt", other = is_pan ? "tilt" : "pan";
  hw::MotorAxis& axis = is_pan ? pan_motion.axis() : tilt_motion.axis();
  const host::Time now = host.now();
  axis.command_mode(now, 1);
  axis.command_speed(now, r.motor == Motor::Running ? 1600 : 0);
  if (r.motor == Motor::StillAllBits) {
    if (is_pan) pan.set_register(r.reg, 0x7FFFFFFF);
    else tilt.set_register(static_cast<std::uint8_t>(r.reg), 0x7FFFFFFF);
  }
  if (!r.canned.empty()) canned(r.canned);
  ASSERT_EQ(set_speed_comp(r.devid, r.comp), 0);
  set_words(motor, r.before);
  const MotorWords other_words{7, 7, 7, 7, 7};
  set_words(other, other_words);

  const std::uint32_t cmd = orv_cmd(r.rw, r.devid, r.size, r.reg);
  const Outcome o = issue(cmd, r.rw == kWrite ? r.value : kValueGiven);
  ASSERT_EQ(o.ret, 0);
  if (r.rw == kRead) {
    EXPECT_EQ(o.req.value, r.value) << "the value read";
  }
  EXPECT_TRUE(scripted.used_up());
  EXPECT_EQ(words(motor), r.after);
  EXPECT_EQ(words(other), other_words);
  if (r.rw == kWrite && is_pan) {
    EXPECT_EQ(pan.counters().last_write->value, r.value) << "sent unchanged";
  }
  if (r.rw == kWrite && !is_pan) {
    EXPECT_EQ(tilt.counters().writes[static_cast<std::uint8_t>(r.reg & 0x7f)], 1u) << "sent to SPI";
  }
}

constexpr MotorWords kBefore{0, 1000, 5000, 1, 0};
constexpr MotorWords with(MotorWords w, std::uint32_t MotorWords::*field, std::uint32_t v) {
  w.*field = v;
  return w;
}
constexpr MotorWords kMoving{0, 1000, 5000, 1, 1};
constexpr MotorWords kNotReached{0, 1000, 5000, 0, 0};

const MotionRow kMotionRows[] = {
    {"PanModeWrite", kPan, kWrite, 4, 0x1420, 2, 4096, Motor::Still, {}, kBefore,
     with(kBefore, &MotorWords::mode, 2)},
    {"TiltModeWrite", kTilt, kWrite, 4, 0x1420, 1, 4096, Motor::Still, {}, kBefore,
     with(kBefore, &MotorWords::mode, 1)},
    // SPI register 0x20 either way, but all 16 bits of reg are compared.
    {"TiltWriteOf0x0020IsNoModeCommand", kTilt, kWrite, 4, 0x0020, 1, 4096, Motor::Still, {},
     kBefore, kBefore},
    {"PanSameTargetSpeedKeepsSpeedReached", kPan, kWrite, 4, 0x1427, 1000, 4096, Motor::Still, {},
     kBefore, kBefore},
    {"TiltTargetSpeedAtFullFactor", kTilt, kWrite, 4, 0x1427, 2000, 4096, Motor::Still, {},
     kBefore, MotorWords{0, 2000, 5000, 0, 0}},
    {"TiltTargetSpeedAtHalfFactor", kTilt, kWrite, 4, 0x1427, 1000, 2048, Motor::Still, {},
     kBefore, MotorWords{0, 500, 5000, 0, 0}},
    {"HalfFactorGivingTheStoredSpeedKeepsSpeedReached", kTilt, kWrite, 4, 0x1427, 2000, 2048,
     Motor::Still, {}, kBefore, kBefore},
    {"ProductWrapsAt32Bits", kPan, kWrite, 4, 0x1427, 0x100000, 4096, Motor::Still, {}, kBefore,
     MotorWords{0, 0, 5000, 0, 0}},
    {"ShiftIsUnsigned", kPan, kWrite, 4, 0x1427, 0xFFFFFF9C, 4096, Motor::Still, {}, kBefore,
     MotorWords{0, 1048476, 5000, 0, 0}},
    {"LargeFactorWraps", kTilt, kWrite, 4, 0x1427, 7, 0xFFFFFFFF, Motor::Still, {}, kBefore,
     MotorWords{0, 0xFFFFF, 5000, 0, 0}},
    {"PanTargetPosition", kPan, kWrite, 4, 0x142D, 0xFFFF0000, 4096, Motor::Still, {}, kBefore,
     MotorWords{0, 1000, -65536, 1, 0}},
    {"TiltTargetPosition", kTilt, kWrite, 4, 0x142D, 115200, 4096, Motor::Still, {}, kBefore,
     MotorWords{0, 1000, 115200, 1, 0}},
    {"PanStatusWithSpeedReached", kPan, kRead, 4, 0x1435, 0x100, 4096, Motor::Running, {},
     kNotReached, MotorWords{0, 1000, 5000, 1, 0}},
    {"PanStatusOfOneByteCarriesNoBit8", kPan, kRead, 1, 0x1435, 0xFF, 4096, Motor::Running,
     {0xFF}, kBefore, MotorWords{0, 1000, 5000, 0, 0}},
    {"PanStatusOfTwoBytes", kPan, kRead, 2, 0x1435, 0x0100, 4096, Motor::Still, {0x01, 0x00},
     kNotReached, MotorWords{0, 1000, 5000, 1, 0}},
    {"TiltStatusWithSpeedReached", kTilt, kRead, 4, 0x1435, 0x100, 4096, Motor::Running, {},
     kNotReached, MotorWords{0, 1000, 5000, 1, 0}},
    {"PanMovingWhileRunning", kPan, kRead, 4, 0x146F, 0, 4096, Motor::Running, {}, kBefore,
     kMoving},
    {"PanMovingAllOnesIsStill", kPan, kRead, 4, 0x146F, 0xFFFFFFFF, 4096, Motor::StillAllBits, {},
     kMoving, kBefore},
    {"PanMovingOfOneByteIsAlwaysMoving", kPan, kRead, 1, 0x146F, 0xFF, 4096, Motor::Still, {0xFF},
     kBefore, kMoving},
    {"PanMovingOfThreeBytes", kPan, kRead, 3, 0x146F, 0xFFFFFF, 4096, Motor::Still,
     {0xFF, 0xFF, 0xFF}, kBefore, kMoving},
    {"TiltMovingAtRest", kTilt, kRead, 4, 0x146F, 0x80000000, 4096, Motor::Still, {}, kMoving,
     kBefore},
    // The register holds what the bus last wrote there: nothing yet.
    {"PanReadOfTargetSpeedIsNoCommand", kPan, kRead, 4, 0x1427, 0, 4096, Motor::Still, {},
     kBefore, kBefore},
    {"TiltReadOf0x0035IsNoStatus", kTilt, kRead, 4, 0x0035, 0x100, 4096, Motor::Running, {},
     kNotReached, kNotReached},
};

INSTANTIATE_TEST_SUITE_P(, MotorRegisters, ::testing::ValuesIn(kMotionRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The tracker runs after every successful access to an MCU, whatever the
// register, for that MCU's motor only; after a failed one it does not run.
TEST_F(ControlDevice, EverySuccessfulAccessRunsTheTrackerForItsMotor) {
  struct Case {
    const char* name;
    std::uint32_t cmd;
    bool fail;
    std::uint32_t pan_hyst, tilt_hyst;
  };
  for (const Case& c : {Case{"pan read", orv_cmd(kRead, kPan, 4, 0x1004), false, 3, 0},
                        Case{"pan write", orv_cmd(kWrite, kPan, 4, 0x9000), false, 3, 0},
                        Case{"tilt read", orv_cmd(kRead, kTilt, 4, 0x22), false, 0, 3},
                        Case{"tilt write", orv_cmd(kWrite, kTilt, 4, 0x20), false, 0, 3},
                        Case{"failed pan read", orv_cmd(kRead, kPan, 4, 0x1004), true, 0, 0},
                        Case{"failed tilt read", orv_cmd(kRead, kTilt, 4, 0x22), true, 0, 0}}) {
    SCOPED_TRACE(c.name);
    arm_tracker_bait();
    const auto moves = writes("move");
    if (c.fail) {
      pan.nak_next(4);
      tilt.fail_frame(1);
    }
    const Outcome o = issue(c.cmd, 1);
    EXPECT_EQ(o.ret == 0, !c.fail) << o.ret;
    EXPECT_EQ(word("pan_moving_hyst"), c.pan_hyst);
    EXPECT_EQ(word("tilt_moving_hyst"), c.tilt_hyst);
    if (c.fail) {
      EXPECT_EQ(writes("move"), moves);
    }
    pan.nak_next(0);
    tilt.fail_frame(0);
    new_log();
  }
}

// ---------------------------------------------------------------------------
// What is copied back

TEST_F(ControlDevice, AWriteCopiesNothingBackAReadTheWholeRecord) {
  ASSERT_TRUE(pan.set_register(hw::pan_reg::kTest, 0xCAFEF00D));
  ASSERT_TRUE(tilt.set_register(hw::tilt_reg::kMode, 2));
  const std::uint8_t statuses[] = {0x40, 0x40, 0x40, 0x40};
  struct Case {
    const char* name;
    std::uint32_t cmd;
    bool spi_status;  // the tilt MCU's replies carry status 0x40
    std::uint32_t value;
    std::uint8_t status;
  };
  for (const Case& c : {Case{"pan read", orv_cmd(kRead, kPan, 4, 0x9000), false, 0xCAFEF00D, kStatusGiven},
                        Case{"tilt read", orv_cmd(kRead, kTilt, 4, 0x20), false, 2, 0x00},
                        Case{"tilt read, status", orv_cmd(kRead, kTilt, 4, 0x20), true, 2, 0x40},
                        Case{"pan write", orv_cmd(kWrite, kPan, 4, 0x9000), false, kValueGiven, kStatusGiven},
                        Case{"tilt write", orv_cmd(kWrite, kTilt, 4, 0x20), true, kValueGiven, kStatusGiven}}) {
    SCOPED_TRACE(c.name);
    if (c.spi_status) tilt.queue_status(statuses);
    const Outcome o = issue(c.cmd);
    ASSERT_EQ(o.ret, 0);
    EXPECT_EQ(o.req.cmd, c.cmd);
    EXPECT_EQ(o.req.value, c.value);
    EXPECT_EQ(o.req.status, c.status);
    EXPECT_EQ(o.req.reserved[0], 0x11);
    EXPECT_EQ(o.req.reserved[1], 0x22);
    EXPECT_EQ(o.req.reserved[2], 0x33);
    tilt.queue_status({});
  }
  EXPECT_EQ(pan.get_register(hw::pan_reg::kTest, host.now()), kValueGiven) << "the writes arrived";
  EXPECT_EQ(tilt.get_register(hw::tilt_reg::kMode, host.now()), kValueGiven);
}

// A failed transaction returns its error and leaves the user's record and
// the motion state as they were; the tracker does not run.
TEST_F(ControlDevice, FailedTransactionLeavesRecordAndMotionStateUnchanged) {
  struct Case {
    const char* name;
    std::uint32_t cmd;
    void (*fault)(hw::PanMcu&, hw::TiltMcu&);
    long ret;
  };
  const Case cases[] = {
      {"pan read, MCU silent", orv_cmd(kRead, kPan, 4, 0x146F),
       [](hw::PanMcu& p, hw::TiltMcu&) { p.nak_next(4); }, -TARGET_EIO},
      {"pan read, bad check bytes", orv_cmd(kRead, kPan, 4, 0x1435),
       [](hw::PanMcu& p, hw::TiltMcu&) { p.corrupt_next_replies(2); }, -TARGET_EBADMSG},
      {"pan write refused by the MCU", orv_cmd(kWrite, kPan, 4, 0x1421),
       [](hw::PanMcu&, hw::TiltMcu&) {}, -TARGET_EBADMSG},
      {"pan target speed write, MCU silent", orv_cmd(kWrite, kPan, 4, 0x1427),
       [](hw::PanMcu& p, hw::TiltMcu&) { p.nak_next(4); }, -TARGET_EIO},
      {"tilt read, frame fails", orv_cmd(kRead, kTilt, 4, 0x146F),
       [](hw::PanMcu&, hw::TiltMcu& t) { t.fail_frame(3); }, -TARGET_EIO},
      {"tilt target speed write, frame fails", orv_cmd(kWrite, kTilt, 4, 0x1427),
       [](hw::PanMcu&, hw::TiltMcu& t) { t.fail_frame(1); }, -TARGET_EIO},
  };
  const MotorWords state{0, 1000, 5000, 1, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_words("pan", state);
    set_words("tilt", state);
    set_word("pan_moving_hyst", 0);
    set_word("tilt_moving_hyst", 0);
    const auto moves = writes("move");
    c.fault(pan, tilt);
    const Outcome o = issue(c.cmd, 1600);
    EXPECT_EQ(o.ret, c.ret);
    EXPECT_EQ(o.req.value, 1600u);
    EXPECT_EQ(o.req.status, kStatusGiven);
    EXPECT_EQ(words("pan"), state);
    EXPECT_EQ(words("tilt"), state);
    EXPECT_FALSE(tracker_ran());
    EXPECT_EQ(writes("move"), moves);
    EXPECT_FALSE(new_log().empty()) << "the transaction logs its failure";
    pan.nak_next(0);
    tilt.fail_frame(0);
  }
}

// ---------------------------------------------------------------------------
// User addresses

// A record the driver cannot copy in: -EACCES before anything else
// happens. The host's own memory is not the caller's, even at a valid
// host address.
TEST_F(ControlDevice, RecordThatCannotBeCopiedInIsRefusedBeforeAnyBusTraffic) {
  host::AddressSpace& mem = user.memory();
  const unsigned long page = mem.map(host::AddressSpace::kPageSize, host::UserProt::ReadWrite);
  orv_access_reg_req host_record = request(orv_cmd(kWrite, kPan, 4, 0x1420), 1);
  struct Case {
    const char* name;
    unsigned long addr;
  };
  const Case cases[] = {
      {"null", 0},
      {"host memory", reinterpret_cast<unsigned long>(&host_record)},
      {"unmapped page after a mapping", mem.end_of(page)},
      {"record running past its mapping", mem.end_of(page) - 4},
      {"far outside", ~0ul - 4},
  };
  arm_tracker_bait();
  for (const Case& c : cases) {
    for (unsigned int cmd : {ORV_IOC_ACCESS_REG, ORV_IOC_SET_SPEED_COMP}) {
      SCOPED_TRACE(::testing::Message() << c.name << " " << std::hex << cmd);
      // What would be read there: a pan mode write, or a speed factor for the pan.
      mem.store_value(mem.end_of(page) - 8, orv_speed_comp_req{kPan, 1});
      EXPECT_EQ(ioctl_at(cmd, c.addr), -TARGET_EACCES);
    }
  }
  EXPECT_EQ(new_bus(), Lines{});
  EXPECT_EQ(new_log(), Lines{});
  EXPECT_EQ(word("pan_speed_comp"), 4096u);
  EXPECT_FALSE(tracker_ran());
  EXPECT_EQ(host_record.value, 1u);
}

// A read whose record cannot be copied back (read-only memory) has
// happened on the bus, but its value is lost and nothing is tracked. A
// write copies nothing back, so it succeeds from read-only memory.
TEST_F(ControlDevice, ReadIntoReadOnlyMemoryLosesTheValueAndTracksNothing) {
  host::AddressSpace& mem = user.memory();
  for (hw::MotorAxis* axis : {&pan_motion.axis(), &tilt_motion.axis()}) {
    axis->command_mode(host.now(), 1);  // the moving registers read "moving"
    axis->command_speed(host.now(), 1600);
  }
  struct Case {
    const char* name;
    std::uint32_t cmd;
    long ret;
    bool bus;
  };
  for (const Case& c : {Case{"pan read", orv_cmd(kRead, kPan, 4, 0x146F), -TARGET_EACCES, true},
                        Case{"tilt read", orv_cmd(kRead, kTilt, 4, 0x146F), -TARGET_EACCES, true},
                        Case{"cached position", orv_cmd(kRead, kPan, 4, 0x14A1), -TARGET_EACCES, false},
                        Case{"pan write", orv_cmd(kWrite, kPan, 4, 0x1420), 0, true},
                        Case{"tilt write", orv_cmd(kWrite, kTilt, 4, 0x1420), 0, true}}) {
    SCOPED_TRACE(c.name);
    arm_tracker_bait();
    const orv_access_reg_req given = request(c.cmd, 2);
    const unsigned long addr = mem.put(given, host::UserProt::ReadOnly);
    EXPECT_EQ(ioctl_at(ORV_IOC_ACCESS_REG, addr), c.ret);
    EXPECT_EQ(!new_bus().empty(), c.bus);
    const orv_access_reg_req after = mem.get<orv_access_reg_req>(addr).value();
    EXPECT_EQ(after.value, given.value);
    EXPECT_EQ(after.status, given.status);
    const bool write = orv_cmd_rw(c.cmd) == kWrite;
    EXPECT_EQ(tracker_ran(), write);
    const std::string motor = orv_cmd_devid(c.cmd) == kPan ? "pan" : "tilt";
    EXPECT_EQ(words(motor), (MotorWords{write ? 2u : 1u, 1600, 0, 0, 0}));
    mem.unmap(addr);
  }
  EXPECT_EQ(new_log(), Lines{});
}

// ---------------------------------------------------------------------------
// Unknown commands

TEST_F(ControlDevice, UnknownCommandIsLoggedInDecimalAndRefusedWithEnotty) {
  struct Case {
    unsigned int cmd;
    const char* decimal;
  };
  for (const Case& c : {Case{0x4C03, "19459"}, Case{0, "0"}, Case{0xC00C4C03, "-1072935933"},
                        Case{0xC0104C01, "-1072673791"},  // the access number with a 16-byte record
                        Case{0x400C4C01, "1074547713"},   // the access number as _IOR
                        Case{0x800C4C01, "-2146677759"},  // the access number as _IOW
                        Case{0xC0084C01, "-1073198079"}}) {
    SCOPED_TRACE(c.decimal);
    EXPECT_EQ(ioctl_at(c.cmd, 0), -TARGET_ENOTTY);
    EXPECT_EQ(new_log(), Lines{std::string("<3>orv: orv_dev_ioctl() unknown cmd ") + c.decimal});
  }
  EXPECT_EQ(new_bus(), Lines{});
}

// ---------------------------------------------------------------------------
// Speed compensation

TEST_F(ControlDevice, SpeedCompensationSetsTheFactorOfItsDeviceOnly) {
  EXPECT_EQ(word("pan_speed_comp"), 4096u) << "1.0 from load on";
  EXPECT_EQ(word("tilt_speed_comp"), 4096u);
  struct Case {
    std::uint32_t devid, factor;
    long ret;
    std::uint32_t pan, tilt;
  };
  for (const Case& c : {Case{kPan, 2048, 0, 2048, 4096}, Case{kTilt, 0, 0, 2048, 0},
                        Case{kTilt, 0xFFFFFFFF, 0, 2048, 0xFFFFFFFF}, Case{0, 1, -1, 2048, 0xFFFFFFFF},
                        Case{3, 1, -1, 2048, 0xFFFFFFFF}, Case{0x101, 1, -1, 2048, 0xFFFFFFFF},
                        Case{0x80000001, 1, -1, 2048, 0xFFFFFFFF}}) {
    SCOPED_TRACE(::testing::Message() << "devid " << std::hex << c.devid);
    EXPECT_EQ(set_speed_comp(c.devid, c.factor), c.ret);
    EXPECT_EQ(word("pan_speed_comp"), c.pan);
    EXPECT_EQ(word("tilt_speed_comp"), c.tilt);
  }
  EXPECT_EQ(new_log(), Lines{});
  EXPECT_EQ(new_bus(), Lines{});
}

// A factor applies from the next target speed written; the MCU always gets
// the value as written. With 0 every later tilt target speed tracks as 0.
TEST_F(ControlDevice, FactorScalesLaterTargetSpeedsForTheTrackerOnly) {
  ASSERT_EQ(issue(orv_cmd(kWrite, kTilt, 4, 0x1427), 8000).ret, 0);
  ASSERT_EQ(set_speed_comp(kTilt, 0), 0);
  EXPECT_EQ(word("tilt_target_speed"), 8000u) << "not recomputed";
  for (std::uint32_t speed : {8000u, 1u, 0xFFFFFFFFu}) {
    ASSERT_EQ(issue(orv_cmd(kWrite, kTilt, 4, 0x1427), speed).ret, 0);
    EXPECT_EQ(word("tilt_target_speed"), 0u);
    EXPECT_EQ(tilt.get_register(hw::tilt_reg::kTargetSpeed, host.now()), speed);
  }
  ASSERT_EQ(issue(orv_cmd(kWrite, kPan, 4, 0x1427), 8000).ret, 0);
  EXPECT_EQ(word("pan_target_speed"), 8000u) << "the pan factor is its own";
}

// ---------------------------------------------------------------------------
// Poll

TEST_F(ControlDevice, PollReportsNothingWhileThePanMcuIsBoundUntilItsTimeout) {
  const int fd = user.open("pantilt");
  ASSERT_GE(fd, 0);
  const short all = POLLIN | POLLPRI | POLLOUT | POLLRDNORM | POLLRDBAND;
  const host::Time start = host.now();
  EXPECT_EQ(user.poll(fd, all, 250ms), 0);
  EXPECT_EQ(host.now() - start, 250ms);
  EXPECT_EQ(user.poll(fd, all, 0ms), 0);

  // Without the pan MCU the device has failed: error and hang-up at once,
  // asked for or not.
  remove_pan();
  const host::Time unbound = host.now();
  EXPECT_EQ(user.poll(fd, POLLIN, 250ms), POLLERR | POLLHUP);
  EXPECT_EQ(user.poll(fd, 0, 10s), POLLERR | POLLHUP);
  EXPECT_EQ(host.now(), unbound);
  EXPECT_EQ(user.close(fd), 0);
}

// ---------------------------------------------------------------------------
// Module reference and registration

TEST_F(ControlDevice, AnOpenFileKeepsTheModuleLoaded) {
  EXPECT_EQ(host::misc_devices().names(), std::vector<std::string>{"pantilt"});
  EXPECT_EQ(var<miscdevice>("orv_device").minor, 63) << "the first dynamic minor";
  const int a = user.open("/dev/pantilt");
  const int b = user.open("pantilt");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(unload_module(), -TARGET_EAGAIN);
  EXPECT_EQ(user.close(a), 0);
  EXPECT_EQ(unload_module(), -TARGET_EAGAIN) << "one file still open";
  EXPECT_EQ(issue(orv_cmd(kRead, kPan, 4, 0x1004)).ret, 0) << "and it still works";
  EXPECT_EQ(user.close(b), 0);
  EXPECT_EQ(unload_module(), 0);
  EXPECT_EQ(host::misc_devices().names(), std::vector<std::string>{}) << "stop deregistered it";
  EXPECT_EQ(user.open("pantilt"), -TARGET_ENOENT);
}

// The lifecycle's bookkeeping: stop deregisters the device only when it was
// registered, and the host reports a device a module leaves behind.
TEST_F(ControlDevice, StopDeregistersOnlyWhatWasRegistered) {
  EXPECT_EQ(unload_module(), 0);
  pan.set_absent();  // start then registers no device
  ASSERT_EQ(load_module(), 0);
  EXPECT_EQ(host::misc_devices().names(), std::vector<std::string>{});
  EXPECT_EQ(unload_module(), 0) << "no deregistration of a device never registered";
  EXPECT_TRUE(host::reports().empty());

  pan.set_firmware(hw::PanMcu::kDefaultFirmwareVersion, true);
  ASSERT_EQ(load_module(), 0);
  ASSERT_EQ(host::misc_devices().names(), std::vector<std::string>{"pantilt"});
  bool* registered = static_cast<bool*>(mod().symbol("orv_dev_registered"));
  ASSERT_NE(registered, nullptr);
  *registered = false;  // stop loses track of it
  EXPECT_EQ(unload_module(), 0);
  expect_report("left misc device pantilt registered");
  EXPECT_EQ(host::misc_devices().names(), std::vector<std::string>{});
}

}  // namespace
