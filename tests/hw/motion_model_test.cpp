// Motion physics of the MCU models: the motor alone, computed from the
// time of each question, and the motor behind the pan and tilt MCUs'
// registers, driven over their buses.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "hw/crc8.h"
#include "hw/motion.h"
#include "hw/motor.h"

namespace {

using namespace std::chrono_literals;
using hw::Motor;
using hw::Time;
using Bytes = std::vector<std::uint8_t>;

// The rounding matters because positions are whole counts, rounded down. At 24000 counts/s,
// 16666667 ns give 400 counts, while 16666666 ns would give 399.
constexpr Time kFrame{16666667};  // one sixtieth of a second, rounded up

struct At {
  Time t;
  std::int64_t position;
  std::int64_t speed;
  bool moving;
};

// Checks the reading and the three register views at the same instants, so the two cannot drift
// apart. The casts turn negative values into the two's complement words the registers carry.
void expect_readings(const Motor& m, const std::vector<At>& expected) {
  for (const At& e : expected) {
    SCOPED_TRACE(::testing::Message() << "at " << e.t.count() << " ns");
    const Motor::Reading r = m.at(e.t);
    EXPECT_EQ(r.position, e.position);
    EXPECT_EQ(r.speed, e.speed);
    EXPECT_EQ(r.moving, e.moving);
    EXPECT_EQ(m.position_register(e.t), static_cast<std::uint32_t>(e.position));
    EXPECT_EQ(m.speed_register(e.t), static_cast<std::uint32_t>(e.speed));
    // The stored word passed in is 0, so the not-moving bit seen here comes from the motor's state
    // and not from the register.
    EXPECT_EQ(m.moving_register(e.t, 0) & hw::motor::kNotMoving,
              e.moving ? 0u : hw::motor::kNotMoving);
  }
}

TEST(MotorModel, PositionModeRunsToTheTargetAtTheCommandedSpeedAndStopsOnIt) {
  // No mode is commanded, so this also shows that a new motor starts in position mode.
  Motor m(35200);
  m.command_target(0ns, 36800);
  m.command_speed(0ns, 1600);  // 400 counts per frame
  expect_readings(m, {{0ns, 35200, 1600, true},
                      {kFrame, 35600, 1600, true},
                      {2 * kFrame, 36000, 1600, true},
                      {3 * kFrame, 36400, 1600, true},
                      {66666666ns, 36799, 1600, true},
                      {66666667ns, 36800, 0, false},
                      {4 * kFrame, 36800, 0, false},
                      {1h, 36800, 0, false}});
  // 1600 counts at 24000 counts/s take 66666666.7 ns, and the arrival is rounded up to the first
  // whole nanosecond at the target. One nanosecond earlier the motor is still at 36799 and moving.
  EXPECT_EQ(m.arrival(0ns), Time(66666667));
  // Once the motor rests on its target there is no arrival to come.
  EXPECT_EQ(m.arrival(66666667ns), std::nullopt);
}

TEST(MotorModel, PositionModeRunsBackwardsToASmallerTarget) {
  Motor m(35200);
  m.command_speed(0ns, 15360);  // one revolution a second
  m.command_target(0ns, 0);
  // 35200 counts at 230400 counts/s: 152777777.7 ns.
  expect_readings(m, {{100ms, 35200 - 23040, -15360, true},
                      {152777777ns, 1, -15360, true},
                      {152777778ns, 0, 0, false}});
  // Rounded up as in the forward run. It is the distance travelled that is rounded down, so just
  // before arrival the position is 1 and not 0.
  EXPECT_EQ(m.arrival(0ns), Time(152777778));
}

TEST(MotorModel, SpeedUnitIsFifteenCountsPerSecond) {
  struct Case {
    std::uint32_t speed;
    Time after;
    std::int64_t counts;
  };
  // With v as the speed, the count is v * 15 * time, rounded down. Speed 1 needs 1/15 s for one
  // count, so 66666666 ns give 0 and 66666667 ns give 1. The last row uses the largest register
  // value: 4294967295 * 15 / 1000 = 64424509.4.
  for (const Case& c : std::vector<Case>{{1600, kFrame, 400},
                                         {15360, 1s, 230400},
                                         {1, 1s, 15},
                                         {1, 66666666ns, 0},
                                         {1, 66666667ns, 1},
                                         {4, kFrame, 1},
                                         {0xFFFFFFFF, 1ms, 64424509}}) {
    SCOPED_TRACE(c.speed);
    Motor m;
    // Continuous mode, so that no target ends the run before the time asked for.
    m.command_mode(0ns, 1);
    m.command_speed(0ns, c.speed);
    EXPECT_EQ(m.at(c.after).position, c.counts);
  }
}

TEST(MotorModel, ContinuousModeRunsInTheCommandedDirectionWithoutEnd) {
  struct Case {
    std::uint32_t mode;
    std::int64_t sign;
  };
  // Mode 1 runs forwards. The backward rows include values with the top bit set as well as 2, so a
  // direction test on 2 alone would fail here.
  for (const Case& c : std::vector<Case>{{1, 1}, {2, -1}, {0xFFFFFFFF, -1}, {0x80000000, -1}}) {
    SCOPED_TRACE(c.mode);
    Motor m(1000);
    // The target equals the start position, where position mode would rest, so movement proves
    // that the target has no effect.
    m.command_target(0ns, 1000);  // ignored in this mode
    m.command_mode(0ns, c.mode);
    m.command_speed(0ns, 15360);
    expect_readings(m, {{0ns, 1000, c.sign * 15360, true},
                        {1s, 1000 + c.sign * 230400, c.sign * 15360, true},
                        {1h, 1000 + c.sign * 230400 * 3600, c.sign * 15360, true}});
    // A run without end has no arrival time.
    EXPECT_EQ(m.arrival(1s), std::nullopt);
  }
}

TEST(MotorModel, RestsWithoutSpeedInEitherMode) {
  for (std::uint32_t mode : {0u, 1u, 2u}) {
    SCOPED_TRACE(mode);
    Motor m(500);
    m.command_mode(0ns, mode);
    // Far from the start, so what keeps the motor at rest in mode 0 is the missing speed and not a
    // target already reached.
    m.command_target(0ns, 90000);
    expect_readings(m, {{1s, 500, 0, false}});
    EXPECT_TRUE(m.at(1s).speed_reached) << "a commanded speed of 0 is reached at rest";
  }
}

TEST(MotorModel, ACommandTakesOverFromWhereTheMotorIs) {
  Motor m(0);
  m.command_mode(0ns, 1);
  m.command_speed(0ns, 1600);
  expect_readings(m, {{kFrame, 400, 1600, true}});
  // The new speed counts from the position reached at this command: 400 + 800 = 1200 one frame
  // later. Applied from time 0 it would give 1600.
  m.command_speed(kFrame, 3200);  // twice as fast from here: 800 counts per frame
  expect_readings(m, {{2 * kFrame, 1200, 3200, true}});
  // Mode and target carry the same time, so no distance is covered between the two commands.
  m.command_mode(2 * kFrame, 0);  // to the target 1000, behind it
  m.command_target(2 * kFrame, 1000);
  // 200 counts at 48000 counts/s: 4166666.7 ns.
  expect_readings(m, {{2 * kFrame, 1200, -3200, true},
                      {2 * kFrame + 4166666ns, 1001, -3200, true},
                      {2 * kFrame + 4166667ns, 1000, 0, false}});
  // The motor never runs backwards in time: a question before the last
  // command is answered as at the command.
  EXPECT_EQ(m.at(0ns).position, 1200);
  // A new target while it rests starts it again, from where it rests.
  m.command_target(1s, 1400);
  // 400 counts at 48000 counts/s take 8333333.3 ns, counted from the command at 1 s and not from
  // the earlier stop.
  expect_readings(m, {{1s + 8333333ns, 1399, 3200, true}, {1s + 8333334ns, 1400, 0, false}});
}

TEST(MotorModel, PlacingTheMotorKeepsItsCommands) {
  Motor m(0);
  m.command_speed(0ns, 1600);
  m.command_target(0ns, 0);  // at its target: rests
  // Speed 1600 and target 0 still stand after the move, so the motor sets off backwards at once:
  // 35200 - 400 = 34800 after a frame.
  m.place(1s, 35200);
  expect_readings(m, {{1s, 35200, -1600, true}, {1s + kFrame, 34800, -1600, true}});
}

TEST(MotorModel, StatusBit8SaysTheCommandedSpeedIsReached) {
  Motor m(0);
  m.command_speed(0ns, 1600);
  m.command_target(0ns, 400);
  // The second argument is the stored register word. Bit 8 (0x100) is computed and the rest passes
  // through, so 0x3 becomes 0x103.
  EXPECT_EQ(m.status_register(0ns, 0x3), 0x103u)
      << "moving at the commanded speed; other bits kept";
  // The 400 counts are done exactly at kFrame. The stored word has bit 8 set here, so the motor
  // has to clear it and not merely leave it unset.
  EXPECT_EQ(m.status_register(kFrame, 0x103), 0x3u) << "at rest with a commanded speed";
  // Bit 31 means not moving. It is cleared from a stored word during the run and set at rest, and
  // bit 0 survives both.
  EXPECT_EQ(m.moving_register(0ns, 0x80000001), 0x1u);
  EXPECT_EQ(m.moving_register(kFrame, 0x1), 0x80000001u);
}

TEST(MotorModel, PositionRegisterCarriesTheLow32BitsTwosComplement) {
  Motor m(0);
  m.command_mode(0ns, 2);
  m.command_speed(0ns, 15360);
  // 230400 is 0x38400, and 2^32 less that is 0xFFFC7C00.
  EXPECT_EQ(m.position_register(1s), 0xFFFC7C00u);  // -230400
  EXPECT_EQ(m.speed_register(1s), static_cast<std::uint32_t>(-15360));
}

// --- The motor behind the MCUs' registers -----------------------------------

constexpr std::uint16_t kPanAddr = 0x64;
// The 7-bit address 0x64 shifted left by one, with the read/write bit 0 for a write.
constexpr std::uint8_t kPanAddrWrite = 0xc8;

Bytes with_pec(Bytes frame) {
  // The code covers the address byte too, although the frame does not contain it, so the
  // calculation is seeded with that byte first.
  frame.push_back(hw::crc8_smbus(frame, hw::crc8_smbus_update(0, kPanAddrWrite)));
  return frame;
}

// A 4-byte register write with the packet error code.
void pan_write(hw::PanMcu& mcu, std::uint16_t reg, std::uint32_t v, Time now) {
  Bytes req = with_pec({static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg),
                        static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                        static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  // A write is answered with a single check byte, which this helper does not look at.
  Bytes reply(1);
  std::array<hw::I2cMessage, 2> msgs{{{kPanAddr, false, req}, {kPanAddr, true, reply}}};
  // A failed ASSERT leaves this helper but not the calling test. pan_read has to use EXPECT
  // instead, because ASSERT needs a function returning void.
  ASSERT_EQ(mcu.transfer(msgs, now), hw::I2cOutcome{});
}

// A 4-byte register read with the packet error code.
std::uint32_t pan_read(hw::PanMcu& mcu, std::uint16_t reg, Time now) {
  Bytes req = with_pec({static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg)});
  // Four value bytes, most significant first, and a check byte that is not verified here.
  Bytes reply(5);
  std::array<hw::I2cMessage, 2> msgs{{{kPanAddr, false, req}, {kPanAddr, true, reply}}};
  EXPECT_EQ(mcu.transfer(msgs, now), hw::I2cOutcome{});
  return std::uint32_t{reply[0]} << 24 | std::uint32_t{reply[1]} << 16 |
         std::uint32_t{reply[2]} << 8 | reply[3];
}

TEST(MotionBinding, PanMotorIsCommandedAndReadOverI2c) {
  hw::PanMcu mcu;
  // Declared after the MCU and so destroyed before it, which keeps the model alive for as long as
  // the binding refers to it.
  hw::PanMotion motion(mcu);
  motion.axis().place(0ns, 35200);
  mcu.set_register(hw::pan_reg::kStatus, 0x3);
  // The target alone does not start the motor, as no speed is commanded yet. The run begins at 2
  // ms, so one frame after that the position is 35200 + 400.
  pan_write(mcu, hw::pan_reg::kTargetPosition, 36800, 1ms);
  pan_write(mcu, hw::pan_reg::kTargetSpeed, 1600, 2ms);

  EXPECT_EQ(pan_read(mcu, hw::pan_reg::kPosition, 2ms + kFrame), 35600u);
  EXPECT_EQ(pan_read(mcu, hw::pan_reg::kSpeed, 2ms + kFrame), 1600u);
  EXPECT_EQ(pan_read(mcu, hw::pan_reg::kStatus, 2ms + kFrame), 0x103u);
  EXPECT_EQ(pan_read(mcu, hw::pan_reg::kMoving, 2ms + kFrame), 0u);
  EXPECT_EQ(pan_read(mcu, hw::pan_reg::kTargetPosition, 2ms + kFrame), 36800u)
      << "reads what was written";
  EXPECT_EQ(pan_read(mcu, hw::pan_reg::kTargetSpeed, 2ms + kFrame), 1600u);

  // The 1600 counts were done about 67 ms after the start, so at 1 s the motor has long been at
  // rest.
  EXPECT_EQ(pan_read(mcu, hw::pan_reg::kPosition, 1s), 36800u);
  EXPECT_EQ(pan_read(mcu, hw::pan_reg::kSpeed, 1s), 0u);
  EXPECT_EQ(pan_read(mcu, hw::pan_reg::kStatus, 1s), 0x3u);
  EXPECT_EQ(pan_read(mcu, hw::pan_reg::kMoving, 1s), 0x80000000u);
  EXPECT_EQ(mcu.get_register("position", 1s), 36800u) << "the backend sees the same physics";

  // The commanded speed of 1600 is still in force, so changing the mode is enough to start a
  // backward run from 36800.
  pan_write(mcu, hw::pan_reg::kMode, 2, 1s);
  EXPECT_EQ(pan_read(mcu, hw::pan_reg::kSpeed, 1s + kFrame), static_cast<std::uint32_t>(-1600));
  EXPECT_EQ(pan_read(mcu, hw::pan_reg::kPosition, 1s + kFrame), 36400u);
}

TEST(MotionBinding, PanMcuAnswersFromItsRegistersOnceTheBindingIsGone) {
  hw::PanMcu mcu;
  {
    // The inner scope ends the binding while the MCU lives on.
    hw::PanMotion motion(mcu);
    motion.axis().place(0ns, 1234);
    EXPECT_EQ(pan_read(mcu, hw::pan_reg::kPosition, 0ns), 1234u);
  }
  // The live position was computed for each read and not stored, so the register still holds its
  // initial 0.
  EXPECT_EQ(pan_read(mcu, hw::pan_reg::kPosition, 1s), 0u);
  EXPECT_EQ(pan_read(mcu, hw::pan_reg::kMoving, 1s), 0x80000000u);
}

// One 5-byte SPI frame; returns what came back on MISO.
Bytes tilt_frame(hw::TiltMcu& mcu, Bytes mosi, Time at) {
  // SPI shifts both ways at once, so the reply has as many bytes as the request. The 0xff filling
  // shows where the model wrote nothing.
  Bytes miso(mosi.size(), 0xff);
  hw::SpiFrame f{mosi, miso, 0, at, at + 8us};
  EXPECT_EQ(mcu.frame(f), hw::SpiOutcome::Ok);
  return miso;
}

void tilt_write(hw::TiltMcu& mcu, std::uint8_t reg, std::uint32_t v, Time at) {
  // Bit 7 of the first byte marks a write, and the value follows with its most significant byte
  // first. What comes back is the reply to an earlier request and is dropped.
  tilt_frame(mcu,
             {static_cast<std::uint8_t>(0x80 | reg), static_cast<std::uint8_t>(v >> 24),
              static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
              static_cast<std::uint8_t>(v)},
             at);
}

// A read request, then a frame that fetches its reply.
std::uint32_t tilt_read(hw::TiltMcu& mcu, std::uint8_t reg, Time at) {
  tilt_frame(mcu, {reg, 0, 0, 0, 0}, at);
  // Starts 10 us after the request, when that 8 us frame has ended. It repeats the read of the
  // same register just to clock the reply out.
  const Bytes r = tilt_frame(mcu, {reg, 0, 0, 0, 0}, at + 10us);
  EXPECT_EQ(r[0], 0) << "status";
  return std::uint32_t{r[1]} << 24 | std::uint32_t{r[2]} << 16 | std::uint32_t{r[3]} << 8 | r[4];
}

TEST(MotionBinding, TiltMotorIsCommandedAndReadOverSpi) {
  hw::TiltMcu mcu;
  hw::TiltMotion motion(mcu);
  tilt_write(mcu, hw::tilt_reg::kMode, 1, 0ns);
  tilt_write(mcu, hw::tilt_reg::kTargetSpeed, 8000, 0ns);  // 2000 counts per frame
  // Frames take 8 us: the commands took effect at 8 us, and a read request
  // is carried out when its frame's chip select is released, 8 us after it.
  EXPECT_EQ(tilt_read(mcu, hw::tilt_reg::kPosition, kFrame), 2000u);
  EXPECT_EQ(tilt_read(mcu, hw::tilt_reg::kSpeed, kFrame), 8000u);
  EXPECT_EQ(tilt_read(mcu, hw::tilt_reg::kMoving, kFrame), 0u);
  EXPECT_EQ(tilt_read(mcu, hw::tilt_reg::kStatus, kFrame) & hw::motor::kSpeedReached,
            hw::motor::kSpeedReached);

  // Start and stop both take effect 8 us after their frames begin, so the run lasts exactly 1 s:
  // 8000 * 15 = 120000 counts, whenever the position is read later.
  tilt_write(mcu, hw::tilt_reg::kTargetSpeed, 0, 1s);
  EXPECT_EQ(tilt_read(mcu, hw::tilt_reg::kPosition, 2s), 120000u);
  EXPECT_EQ(tilt_read(mcu, hw::tilt_reg::kMoving, 2s), 0x80000000u);
  EXPECT_EQ(motion.axis().read(2s).position, 120000);
}

}  // namespace
