// Motion commands through "pantilt", end to end in virtual time: the
// commands start the tracker and the sampling cycle, "move", "position" and
// "pt_speed" follow the motors, the cycle goes idle once they stop, and later
// accesses count the EIS counter down.
#include <cstdint>
#include <vector>

#include "tests/driver/control_device_fixture.h"

namespace {

using namespace std::chrono_literals;
using orvtest::Command;
using orvtest::Move;
using orvtest::Position;
using orvtest::Speed;

class ControlDeviceEndToEnd : public orvtest::ControlDeviceTest {
 protected:
  long read(std::uint32_t devid, std::uint16_t reg) {
    return issue(orv_cmd(ORV_CMD_READ, devid, 4, reg)).ret;
  }
};

// Position mode, target speed 1600 (400 raw counts a period), from 35200 to
// 36800: four periods of travel, published 0 to 400.
TEST_F(ControlDeviceEndToEnd, PanMoveSampledUntilItStopsThenEisCountsDown) {
  pan_motion.axis().place(host.now(), 35200);
  set_word("last_pan_pos", 35200);
  advance_past_tick(1);
  command_pan(Command{0, 1600, 36800});
  EXPECT_EQ(var<Move>("move_data"), (Move{0x45, 400, 0, 0, 400}))
      << "moving, speed pending, EIS; 400 quarter units toward 400";
  EXPECT_EQ(word("pan_moving_hyst"), 3u);

  const auto before = passes();
  host.advance(1s);
  const auto positions = history<Position>("position");
  ASSERT_FALSE(positions.empty());
  for (std::size_t i = 1; i < positions.size(); ++i)
    EXPECT_GT(positions[i].panPos, positions[i - 1].panPos) << "each pass sees the motor further";
  EXPECT_EQ(positions.back(), (Position{400, 57600, 57600, 57600}));
  EXPECT_LT(positions.front().panPos, 100) << "the first pass comes within a period";
  EXPECT_EQ(history<Speed>("pt_speed"), (std::vector<Speed>{{0x05, 400, 0}, {0x00, 0, 0}}));
  EXPECT_EQ(var<Move>("move_data"), (Move{0x40, 0, 0, 57600, 400})) << "stopped, EIS still set";
  EXPECT_EQ(last<Move>("move"), (Move{0x40, 0, 0, 57600, 400}));

  // Four passes while it moves, the one that finds it on the target, and
  // one more while the hysteresis runs down; then the cycle is idle.
  const auto ran = passes() - before;
  EXPECT_EQ(ran, 6u);
  EXPECT_EQ(word("pan_moving_hyst"), 0u);
  EXPECT_EQ(word("pan_eis_counter_moving"), 5u);
  new_bus();
  host.advance(1s);
  EXPECT_EQ(passes() - before, ran);
  EXPECT_EQ(new_bus(), std::vector<std::string>{}) << "idle: no traffic";

  // Any access to the pan MCU runs the tracker once more: five count the
  // EIS counter down to 0 without publishing, the sixth clears the bit.
  const auto moves = writes("move");
  for (int left = 4; left >= 0; --left) {
    ASSERT_EQ(read(ORV_DEVID_PAN, ORV_REG_FW_VERSION), 0);
    EXPECT_EQ(word("pan_eis_counter_moving"), static_cast<std::uint32_t>(left));
    EXPECT_EQ(writes("move"), moves);
  }
  ASSERT_EQ(read(ORV_DEVID_PAN, ORV_REG_FW_VERSION), 0);
  EXPECT_EQ(writes("move"), moves + 1);
  EXPECT_EQ(last<Move>("move"), (Move{0x00, 0, 0, 57600, 400}));
  EXPECT_EQ(word("pan_moving_hyst"), 0u) << "a stopped motor does not restart the cycle";
}

// Continuous tilt move in the negative direction: the status read tells
// the tracker the speed is reached; a zero speed stops the motor, and the
// cycle runs out.
TEST_F(ControlDeviceEndToEnd, TiltRunsUntilStoppedStatusReadClearsPending) {
  advance_past_tick(1);
  command_tilt(Command{2, 8000, 0});
  // Negative direction: -2000 quarter units; the zero target publishes as 57600.
  EXPECT_EQ(var<Move>("move_data"), (Move{0xAA, 0, -2000, 57600, 0}));

  host.advance(100ms);
  EXPECT_EQ(last<Speed>("pt_speed"), (Speed{0x0A, 0, -2000}))
      << "sampled at MCU speed -8000, pending copied from \"move\"";
  const auto positions = history<Position>("position");
  ASSERT_GE(positions.size(), 5u);
  for (std::size_t i = 1; i < positions.size(); ++i)
    EXPECT_EQ(positions[i].tiltPos - positions[i - 1].tiltPos, 500)
        << "2000 raw counts a period toward smaller counts: the published tilt grows";

  ASSERT_EQ(read(ORV_DEVID_TILT, ORV_REG_STATUS), 0);
  EXPECT_EQ(word("tilt_speed_reached"), 1u);
  EXPECT_EQ(var<Move>("move_data").flags, 0xA2u) << "pending cleared";
  host.advance(50ms);
  EXPECT_EQ(last<Speed>("pt_speed"), (Speed{0x02, 0, -2000}));

  command_tilt(Command{2, 0, 0});
  // The passes evaluate both motors: the pan's zero target publishes as 48800.
  EXPECT_EQ(var<Move>("move_data"), (Move{0x80, 0, 0, 57600, 48800})) << "stopped, EIS still set";
  const auto before = passes();
  host.advance(1s);
  EXPECT_EQ(passes() - before, 3u) << "the stop's mode and target writes still found it moving";
  EXPECT_EQ(last<Speed>("pt_speed"), (Speed{0x00, 0, 0}));
  EXPECT_EQ(word("tilt_moving_hyst"), 0u);
}

}  // namespace
