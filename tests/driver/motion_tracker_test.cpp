// The movement tracker: how the commanded state and the MCU's flags turn
// into the "move" record, its counters and its publication.
#include "tests/fixtures/motion_fixture.h"

namespace {

using orvtest::Move;

// A word of the motion state and the value a step stores into it.
struct Set {
  const char* name;
  std::int64_t value;
};

// One call of the tracker after storing `set`, and what it must leave.
struct Step {
  const char* what;
  std::vector<Set> set;
  std::uint32_t pan_flag, tilt_flag;
  std::uint32_t flags;
  std::int32_t speed;   // panSpeed or tiltSpeed, as the row's motor
  std::int32_t target;  // panTarget or tiltTarget
  std::uint32_t eis;
  std::uint32_t hyst;
  bool published;
};

class MotionTracker : public orvtest::MotionTest {
 protected:
  void store(const std::vector<Set>& set) {
    for (const Set& s : set) set_word(s.name, static_cast<std::uint32_t>(s.value));
  }
  Move move() { return var<Move>("move_data"); }

  // What the datacache holds for "move": the last record written, or the
  // zero record of module start when none was.
  Move published() {
    const auto last = record("move").last;
    return last ? orvtest::decode<Move>(*last) : Move{};
  }

  // Runs the tracker and checks what it published: a record only when it
  // differs from the one published before, and then `expected`.
  void track_and_expect(std::uint32_t pan_flag, std::uint32_t tilt_flag, const Move& expected) {
    const Move before = published();
    const auto writes_before = writes("move");
    track(pan_flag, tilt_flag);
    EXPECT_EQ(move(), expected);
    EXPECT_EQ(writes("move") - writes_before, expected == before ? 0u : 1u);
    EXPECT_EQ(published(), expected);
    EXPECT_EQ(var<Move>("old_move_data"), expected) << "the last publication is remembered";
  }

  // Runs the steps in order on one motor ("pan" or "tilt"); the other
  // motor is never evaluated, so its fields and bits stay 0.
  void run(const std::string& motor, const std::vector<Step>& steps) {
    const bool pan = motor == "pan";
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      store(s.set);
      const Move before = published();
      const Move expected = pan ? Move{s.flags, s.speed, 0, 0, s.target} : Move{s.flags, 0, s.speed, s.target, 0};
      ASSERT_EQ(expected != before, s.published) << "the table contradicts itself";
      track_and_expect(s.pan_flag, s.tilt_flag, expected);
      EXPECT_EQ(word((motor + "_eis_counter_moving").c_str()), s.eis);
      EXPECT_EQ(word((motor + "_moving_hyst").c_str()), s.hyst);
    }
  }
};

// clang-format off: tables of steps, one row a line
TEST_F(MotionTracker, PanMovesHoldsStopsAndRunsOutItsEisBit) {
  std::vector<Step> steps = {
      {"moving toward the target, speed not yet reached",
       {{"pan_mode", 0}, {"pan_target_pos", 100000}, {"last_pan_pos", 35200}, {"pan_target_speed", 4000},
        {"pan_speed_reached", 0}},
       1, 0, 0x45, 1000, 16200, 7, 3, true},
      {"the same state again", {}, 1, 0, 0x45, 1000, 16200, 7, 3, false},
      {"speed reached", {{"pan_speed_reached", 1}}, 1, 0, 0x41, 1000, 16200, 7, 3, true},
      {"target reached, MCU still moving: held",
       {{"last_pan_pos", 100000}, {"pan_moving", 1}, {"pan_eis_counter_moving", 4}, {"pan_moving_hyst", 1}},
       1, 0, 0x41, 0, 16200, 4, 1, true},
      {"MCU stopped", {{"pan_moving", 0}}, 1, 0, 0x40, 0, 16200, 3, 1, true},
  };
  // Reload the counters as a moving update left them, then count down.
  steps[4].set.push_back({"pan_eis_counter_moving", 7});
  steps[4].eis = 6;
  for (std::uint32_t eis = 5;; --eis) {
    steps.push_back({"stopped, EIS bit kept", {}, 1, 0, 0x40, 0, 16200, eis, 1, false});
    if (eis == 0) break;
  }
  steps.push_back({"eighth stopped update clears the EIS bit", {}, 1, 0, 0x00, 0, 16200, 0, 1, true});
  steps.push_back({"a new target while stopped (speed 0) changes only panTarget",
                   {{"pan_target_speed", 0}, {"pan_target_pos", 50000}},
                   1, 0, 0x00, 0, 3700, 0, 1, true});
  steps.push_back({"new target behind the motor: moving backwards",
                   {{"pan_target_speed", 4000}, {"pan_target_pos", 0}},
                   1, 0, 0x41, -1000, 48800, 7, 3, true});
  steps.push_back({"held in continuous mode is not a thing: moving while the MCU moves",
                   {{"pan_mode", 1}, {"pan_target_speed", 0}, {"pan_moving", 1}},
                   1, 0, 0x51, 0, 48800, 7, 3, true});
  steps.push_back({"back to position mode at the target while the MCU moves: held, speed mode cleared",
                   {{"pan_mode", 0}, {"pan_target_pos", 100000}, {"pan_target_speed", 4000},
                    {"pan_eis_counter_moving", 2}},
                   1, 0, 0x41, 0, 16200, 2, 3, true});
  run("pan", steps);
}

TEST_F(MotionTracker, TiltInContinuousModeCountsAsMovingWhileTheMcuMoves) {
  run("tilt", {
      {"negative direction, speed pending",
       {{"tilt_mode", 2}, {"tilt_target_speed", 8000}, {"tilt_target_pos", 115200}, {"tilt_speed_reached", 0}},
       0, 1, 0xAA, -2000, 28800, 7, 3, true},
      {"speed 0 while the MCU moves: still moving, counters reloaded",
       {{"tilt_target_speed", 0}, {"tilt_moving", 1}, {"tilt_eis_counter_moving", 2}, {"tilt_moving_hyst", 1}},
       0, 1, 0xAA, 0, 28800, 7, 3, true},
      {"MCU stopped", {{"tilt_moving", 0}}, 0, 1, 0x80, 0, 28800, 6, 3, true},
      {"a new target while stopped changes only tiltTarget", {{"tilt_target_pos", 0}}, 0, 1, 0x80, 0, 57600, 5, 3,
       true},
      {"position mode one count short of the target keeps moving",
       {{"tilt_mode", 0}, {"tilt_target_speed", 400}, {"tilt_target_pos", 1000}, {"last_tilt_pos", 999},
        {"tilt_moving_hyst", 0}},
       0, 1, 0x8A, 100, 57350, 7, 3, true},
      {"and so on every update", {{"tilt_moving_hyst", 1}}, 0, 1, 0x8A, 100, 57350, 7, 3, false},
  });
}
// clang-format on

TEST_F(MotionTracker, EachMotorsCallLeavesTheOtherMotorAlone) {
  store({{"pan_target_pos", 100000}, {"last_pan_pos", 35200}, {"pan_target_speed", 4000}});
  track_and_expect(1, 0, Move{0x45, 1000, 0, 0, 16200});
  store({{"tilt_mode", 2}, {"tilt_target_speed", 8000}, {"tilt_target_pos", 115200}});
  track_and_expect(0, 1, Move{0x45 | 0xAA, 1000, -2000, 28800, 16200});

  // Both stop; each call touches its own motor only.
  store({{"pan_target_speed", 0}, {"tilt_target_speed", 0}});
  track_and_expect(0, 1, Move{0x45 | 0x80, 1000, 0, 28800, 16200});
  EXPECT_EQ(word("pan_eis_counter_moving"), 7u);
  track_and_expect(1, 0, Move{0x40 | 0x80, 0, 0, 28800, 16200});
  EXPECT_EQ(word("tilt_eis_counter_moving"), 6u);
  EXPECT_EQ(word("pan_eis_counter_moving"), 6u);
  // A call with neither flag evaluates nothing and publishes nothing new.
  track_and_expect(0, 0, Move{0x40 | 0x80, 0, 0, 28800, 16200});
  EXPECT_EQ(word("pan_eis_counter_moving"), 6u);
}

struct TargetCase {
  std::int32_t raw;
  std::int32_t published;
};

// The motor stays stopped (target speed 0): each new target changes only
// the target field, and is published whenever that changes.
TEST_F(MotionTracker, PanTargetIsReducedIntoOneRevolutionFrom35200) {
  for (const TargetCase& c : std::vector<TargetCase>{{35200, 0},
                                                     {35199, 57599},
                                                     {35200 - 230400, 0},
                                                     {35200 + 230399, 57599},
                                                     {35200 + 230400, 0},
                                                     {100000, 16200},
                                                     {0, 48800},
                                                     {35203, 0},
                                                     {35204, 1},
                                                     {-1000000, 29200}}) {
    SCOPED_TRACE(c.raw);
    set_word("pan_target_pos", static_cast<std::uint32_t>(c.raw));
    track_and_expect(1, 0, Move{0, 0, 0, 0, c.published});
  }
}

TEST_F(MotionTracker, TiltTargetIsReversedAndQuarteredRoundingDown) {
  for (const TargetCase& c : std::vector<TargetCase>{{115200, 28800},
                                                     {0, 57600},
                                                     {230400, 0},
                                                     {1, 57599},
                                                     {230401, -1},
                                                     {230404, -1},
                                                     {230405, -2},
                                                     {-230400, 115200}}) {
    SCOPED_TRACE(c.raw);
    set_word("tilt_target_pos", static_cast<std::uint32_t>(c.raw));
    track_and_expect(0, 1, Move{0, 0, 0, c.published, 0});
  }
}

struct SpeedCase {
  std::uint32_t mode;
  std::uint32_t target_speed;
  std::int32_t published;
  std::uint32_t flags;
};

TEST_F(MotionTracker, CommandedSpeedIsAQuarterSignedByDirection) {
  // Position mode heads from 0 to 1000 (positive), unless said otherwise;
  // raw 1000 is published as pan target 49050.
  constexpr std::int32_t kTarget = 49050;
  for (const SpeedCase& c : std::vector<SpeedCase>{{0, 3, 0, 0x45},
                                                   {0, 4, 1, 0x45},
                                                   {0, 4000, 1000, 0x45},
                                                   {1, 0xFFFFFFFF, 1073741823, 0x55},
                                                   {0xFFFFFFFF, 0xFFFFFFFF, -1073741823, 0x55},
                                                   {2, 8000, -2000, 0x55},
                                                   {1, 0, 0, 0x40}}) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " speed " << c.target_speed);
    store({{"pan_mode", c.mode},
           {"pan_target_speed", c.target_speed},
           {"pan_target_pos", 1000},
           {"last_pan_pos", 0}});
    track_and_expect(1, 0, Move{c.flags, c.published, 0, 0, kTarget});
  }
  // Position mode toward smaller counts: raw -5 is published as 48798.
  store({{"pan_mode", 0}, {"pan_target_speed", 4000}, {"pan_target_pos", -5}, {"last_pan_pos", 0}});
  track_and_expect(1, 0, Move{0x45, -1000, 0, 0, 48798});
}

}  // namespace
