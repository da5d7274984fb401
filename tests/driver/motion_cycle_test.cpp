// The 60 Hz sampling cycle in virtual time: what the timer queues, what a
// pass reads and publishes, and when the cycle goes idle again.
#include <cstring>
#include <iterator>
#include <optional>

#include "host/locking/context.h"
#include "tests/fixtures/motion_fixture.h"
// The driver's declarations, for its functions reached by name (kernel headers: last).
#include "driver/orv_internal.h"

namespace {

using namespace std::chrono_literals;
using orvtest::Command;
using orvtest::kPeriod;
using orvtest::Move;
using orvtest::Position;
using orvtest::Speed;

// Both MCUs bound and usable, as module start leaves them.
class MotionCycle : public orvtest::MotionTest {
 protected:
  // Spacing of the history's entries.
  std::vector<host::Time> spacing(const char* name) {
    std::vector<host::Time> out;
    const auto h = record(name).history;
    for (std::size_t i = 1; i < h.size(); ++i) out.push_back(h[i].at - h[i - 1].at);
    return out;
  }
  std::uint64_t pan_reads(std::uint16_t reg) { return pan.counters().reads[reg]; }
  std::uint64_t tilt_reads(std::uint8_t reg) { return tilt.counters().reads[reg]; }
};

// The documented pan move: position mode, target speed 1600 (400 counts per
// period), 35200 to 36800, the MCU never read as reporting movement. The
// command is three writes of 232.5 us each from tick 3; the last, the speed,
// starts the motor 465 us after the tick. Each pass therefore finds it 11.2
// counts short of whole periods' travel (raw 35588, 35988, ...: published
// 97, 197, 297, 397), and the fifth finds it on the target.
TEST_F(MotionCycle, PanMoveOfFourPeriodsThenOneQuietPassThenIdle) {
  pan_motion.axis().place(host.now(), 35200);
  std::atomic_ref(var<std::int32_t>("last_pan_pos")).store(35200);
  advance_to_tick(3);
  command_pan(Command{0, 1600, 36800});
  // Each write is tracked at once: the mode (the zero target publishes as
  // 48800), the target, then the speed, which starts the move.
  EXPECT_EQ(history<Move>("move"),
            (std::vector<Move>{{0x00, 0, 0, 0, 48800}, {0x00, 0, 0, 0, 400}, {0x45, 400, 0, 0, 400}}));
  EXPECT_EQ(word("pan_moving_hyst"), 3u);

  const std::uint64_t before = passes();
  advance_past_tick(8);
  EXPECT_EQ(passes() - before, 5u);
  EXPECT_EQ(history<Position>("position"), (std::vector<Position>{{97, 57600, 57600, 57600},
                                                                  {197, 57600, 57600, 57600},
                                                                  {297, 57600, 57600, 57600},
                                                                  {397, 57600, 57600, 57600},
                                                                  {400, 57600, 57600, 57600}}));
  // The first pass also evaluates the tilt motor, whose zero target
  // publishes as 57600; the pass that finds the target stops the pan motor.
  EXPECT_EQ(history<Move>("move"),
            (std::vector<Move>{{0x00, 0, 0, 0, 48800},
                               {0x00, 0, 0, 0, 400},
                               {0x45, 400, 0, 0, 400},
                               {0x45, 400, 0, 57600, 400},
                               {0x40, 0, 0, 57600, 400}}));
  EXPECT_EQ(history<Speed>("pt_speed"), (std::vector<Speed>{{0x05, 400, 0}, {0x00, 0, 0}}));

  // One more pass, which publishes nothing; then nothing at all.
  const auto moves = writes("move"), positions = writes("position"), speeds = writes("pt_speed");
  advance_past_tick(9);
  EXPECT_EQ(passes() - before, 6u);
  EXPECT_EQ(word("pan_moving_hyst"), 0u);
  EXPECT_EQ(word("pan_eis_counter_moving"), 5u);
  host.advance(1s);
  EXPECT_EQ(passes() - before, 6u);
  EXPECT_EQ(writes("move"), moves);
  EXPECT_EQ(writes("position"), positions);
  EXPECT_EQ(writes("pt_speed"), speeds);
}

TEST_F(MotionCycle, SixtyPassesASecondWhileAMotorMovesAndNoneWhileIdle) {
  advance_past_tick(1);
  command_pan(Command{1, 1600, 0});
  const auto before = passes();
  advance_past_tick(61);
  EXPECT_EQ(passes() - before, 60u);
  EXPECT_EQ(pan_reads(hw::pan_reg::kPosition), 60u);
  EXPECT_EQ(pan_reads(hw::pan_reg::kSpeed), 60u);
  EXPECT_EQ(tilt_reads(hw::tilt_reg::kPosition), 0u) << "the tilt motor's counter never ran";
  EXPECT_EQ(writes("position"), 60u) << "100 published counts further every pass";
  EXPECT_EQ(spacing("position"), std::vector<host::Time>(9, kPeriod));
  const auto positions = history<Position>("position");
  for (std::size_t i = 1; i < positions.size(); ++i)
    EXPECT_EQ((positions[i].panPos - positions[i - 1].panPos + 57600) % 57600, 100);

  // Stopped by a command. Its mode and target writes still find the motor
  // moving (the speed comes last) and reload the counter: three more passes.
  command_pan(Command{1, 0, 0});
  advance_past_tick(64);
  EXPECT_EQ(passes() - before, 63u);
  EXPECT_EQ(word("pan_moving_hyst"), 0u);
  new_bus();
  const auto fired = host::TimerBase::get().expiries();
  host.advance(60 * kPeriod);
  EXPECT_EQ(passes() - before, 63u);
  EXPECT_EQ(host::TimerBase::get().expiries() - fired, 60u) << "the timer keeps firing";
  EXPECT_EQ(new_bus(), std::vector<std::string>{});
}

TEST_F(MotionCycle, CounterHoldsWhileTheMcuReportsMovement) {
  advance_past_tick(1);
  command_pan(Command{0, 1600, 36000});  // found moving: counter 3
  command_pan(Command{0, 0, 36000});     // stopped at once: the counter stays
  EXPECT_EQ(word("pan_moving_hyst"), 3u);
  const auto before = passes();
  advance_past_tick(10);
  EXPECT_EQ(passes() - before, 3u) << "three passes after a control-device access";

  // Again, but the MCU still reports movement: held, and the counter does
  // not run down.
  command_pan(Command{0, 1600, 50000});
  set_word("pan_moving", 1);
  command_pan(Command{0, 0, 50000});
  advance_past_tick(70);
  EXPECT_EQ(passes() - before, 63u);
  EXPECT_EQ(word("pan_moving_hyst"), 3u);
  set_word("pan_moving", 0);
  advance_past_tick(80);
  EXPECT_EQ(passes() - before, 66u);
}

// The i-th tick queues nothing while the pass of an earlier tick runs.
class MotionCycleSlowBus : public orvtest::MotionTest {
 protected:
  // Two 4-byte reads of 93 bits at 10 kHz: 18.6 ms, more than a period.
  MotionCycleSlowBus() : MotionTest(orvtest::Head{.pan_bus_hz = 10000}) {}
};

TEST_F(MotionCycleSlowBus, TickThatFindsAPassInFlightQueuesNothing) {
  advance_past_tick(1);
  const auto before = passes();
  const auto fired = host::TimerBase::get().expiries();
  command_pan(Command{1, 1600, 0});  // three writes of 9.3 ms: sampling from tick 4
  advance_to_tick(61);
  host.advance(kPeriod + kPeriod / 2);  // let the last pass end
  EXPECT_EQ(host::TimerBase::get().expiries() - fired, 61u);
  EXPECT_EQ(passes() - before, 29u) << "every other tick, from tick 4 to tick 60";
  // Each pass starts at the tick after the one during which the last ended.
  const auto h = record("position").history;
  for (std::size_t i = 1; i < h.size(); ++i) EXPECT_EQ(h[i].at - h[i - 1].at, 2 * kPeriod);
}

TEST_F(MotionCycle, LateTickSkipsTheMissedPeriodsAndQueuesOnePass) {
  advance_past_tick(1);
  command_pan(Command{1, 1600, 0});
  // The driver's callback, handed a timer whose expiry lies 3.5 periods back.
  hrtimer late{};
  hrtimer_init(&late, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
  const ktime_t now = ktime_get();
  late.expires = now - 3 * kPeriod.count() - kPeriod.count() / 2;
  const ktime_t was = late.expires;
  hrtimer_restart ret;
  {
    host::AtomicContext timer_context;
    ret = ORV_FUNC(mod(), orv_datacache_hrtimer_callback)(&late);
  }
  EXPECT_EQ(ret, HRTIMER_RESTART);
  EXPECT_EQ(late.expires, was + 4 * kPeriod.count()) << "the first expiry after now";
  EXPECT_GT(late.expires, now);

  // The pass it queued is in flight (it waits for bus time, which cannot
  // pass before this task waits): a second late call queues nothing.
  {
    host::AtomicContext timer_context;
    ORV_FUNC(mod(), orv_datacache_hrtimer_callback)(&late);
  }
  const auto before = passes();
  host.advance(1ms);
  EXPECT_EQ(passes() - before, 1u) << "one pass for the late ticks";
}

// A pass reads an MCU only while that motor's counter runs and its link is
// usable; the values of a motor it does not read stay as they were.
TEST_F(MotionCycle, EachMcuIsReadOnlyWhileItsCounterRunsAndItsLinkIsUsable) {
  struct Case {
    const char* what;
    bool pan_bound, tilt_started;
    std::uint32_t pan_hyst, tilt_hyst;
    bool pan_read, tilt_read;
  };
  const Case cases[] = {
      {"only the pan counter runs", true, true, 1, 0, true, false},
      {"only the tilt counter runs", true, true, 0, 1, false, true},
      {"both run, the tilt link not started", true, false, 1, 1, true, false},
      {"both run, the pan MCU absent", false, true, 1, 1, false, true},
      {"both run", true, true, 1, 1, true, true},
  };
  std::int32_t pan_raw = 40000, tilt_raw = 2000;
  int t = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.pan_bound && client) remove_pan();
    if (c.pan_bound && !client) add_pan();
    std::atomic_ref(var<bool>("tilt_started")).store(c.tilt_started);
    const std::int32_t pan_before = sword("last_pan_pos"), tilt_before = sword("last_tilt_pos");
    pan_raw += 400;
    tilt_raw += 400;
    pan_motion.axis().place(host.now(), pan_raw);
    tilt_motion.axis().place(host.now(), tilt_raw);
    pan.reset_counters();
    tilt.reset_counters();
    set_word("pan_moving_hyst", c.pan_hyst);
    set_word("tilt_moving_hyst", c.tilt_hyst);
    const auto before = passes();
    advance_past_tick(++t);
    ASSERT_EQ(passes() - before, 1u);
    EXPECT_EQ(pan.counters().transfers, c.pan_read ? 2u : 0u);
    EXPECT_EQ(tilt.counters().frames, c.tilt_read ? 8u : 0u);
    EXPECT_EQ(sword("last_pan_pos"), c.pan_read ? pan_raw : pan_before);
    EXPECT_EQ(sword("last_tilt_pos"), c.tilt_read ? tilt_raw : tilt_before);
  }
}

TEST_F(MotionCycle, TiltMovesWithThePanMcuAbsent) {
  remove_pan();
  pan.reset_counters();
  std::atomic_ref(var<bool>("tilt_started")).store(true);  // the removal stopped the link's use
  advance_past_tick(1);
  command_tilt(Command{0, 8000, 115200});  // 2000 counts a period from 0
  advance_past_tick(80);
  EXPECT_EQ(pan.counters().transfers, 0u);
  EXPECT_EQ(tilt_reads(hw::tilt_reg::kPosition), tilt_reads(hw::tilt_reg::kSpeed));
  EXPECT_GT(tilt_reads(hw::tilt_reg::kPosition), 57u);
  for (const Position& p : history<Position>("position")) EXPECT_EQ(p.panPos, 48800) << p;
  for (const Speed& s : history<Speed>("pt_speed")) EXPECT_EQ(s.panSpeed, 0) << s;
  EXPECT_EQ(history<Position>("position").back(), (Position{48800, 28800, 57600, 57600}));
  const auto speeds = history<Speed>("pt_speed");
  EXPECT_EQ(speeds.front(), (Speed{0x0A, 0, 2000}));
  EXPECT_EQ(speeds.back(), (Speed{0x00, 0, 0}));
  EXPECT_EQ(var<Move>("move_data"), (Move{0x80, 0, 0, 28800, 48800}));
}

// Published coordinates of raw positions, and what the tracker publishes
// for motors that run in continuous mode, from the commands alone.
std::int32_t pan_published(std::int64_t raw) {
  const std::int64_t r = ((raw - 35200) % 230400 + 230400) % 230400;
  return static_cast<std::int32_t>(r / 4);
}
std::int32_t tilt_published(std::int64_t raw) { return static_cast<std::int32_t>((230400 - raw) >> 2); }

Move continuous_move(const Command& pan, const Command& tilt) {
  EXPECT_TRUE(pan.mode != 0 && pan.speed != 0 && tilt.mode != 0 && tilt.speed != 0) << "moving in speed mode";
  const auto speed = [](const Command& c) {
    return (c.mode == 1 ? 1 : -1) * static_cast<std::int32_t>(c.speed >> 2);
  };
  // Both moving, in speed mode, speed not yet reported reached, EIS set.
  return Move{0xFF, speed(pan), speed(tilt), tilt_published(tilt.target), pan_published(pan.target)};
}

template <class R>
int fields_changed(const R& a, const R& b) {
  static_assert(sizeof(R) % 4 == 0);
  std::uint32_t x[sizeof(R) / 4], y[sizeof(R) / 4];
  std::memcpy(x, &a, sizeof a);
  std::memcpy(y, &b, sizeof b);
  int n = 0;
  for (std::size_t i = 0; i < std::size(x); ++i) n += x[i] != y[i];
  return n;
}

// The records each step should leave are derived from the commands and the
// motor models (the positions and speeds the MCUs report at the pass), not
// from the driver: a record must be written exactly when it differs from
// the one published before, and then hold the derived content. The motors
// creep at one or three raw counts per period, so the published positions
// change every few passes, one motor at a time; commands given between
// passes change single fields (a target, a speed, a direction).
TEST_F(MotionCycle, EveryRecordIsWrittenOnlyWhenItChanges) {
  struct Step {
    const char* what;
    std::optional<Command> pan, tilt;  // commanded before the pass
  };
  const Step steps[] = {
      {"first pass", {}, {}},
      {"pass", {}, {}},
      {"pass", {}, {}},
      {"pass", {}, {}},
      {"pass", {}, {}},
      {"pass", {}, {}},
      {"new pan target: only panTarget changes", Command{1, 4, 50000}, {}},
      {"pass", {}, {}},
      {"new tilt target: only tiltTarget changes", {}, Command{2, 4, 70000}},
      {"pan three times as fast", Command{1, 12, 50000}, {}},
      {"pass", {}, {}},
      {"pass", {}, {}},
      {"pass", {}, {}},
      {"tilt turns around", {}, Command{1, 4, 70000}},
      {"pass", {}, {}},
      {"pass", {}, {}},
  };
  int t = 1;
  advance_past_tick(t);
  pan_motion.axis().place(host.now(), 35201);
  tilt_motion.axis().place(host.now(), 1002);
  // Both start creeping; "move" is published at each command.
  Command pan_cmd{1, 4, 0}, tilt_cmd{2, 4, 0};
  command_pan(pan_cmd);
  command_tilt(tilt_cmd);
  Move move = continuous_move(pan_cmd, tilt_cmd);
  ASSERT_EQ(orvtest::decode<Move>(*record("move").last), move);
  // What module start left in the other two.
  Position position{0, 0, 57600, 57600};
  Speed speed{};
  int single[3] = {0, 0, 0}, unchanged[3] = {0, 0, 0};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const std::uint64_t before[3] = {writes("position"), writes("move"), writes("pt_speed")};
    if (s.pan) command_pan(pan_cmd = *s.pan);
    if (s.tilt) command_tilt(tilt_cmd = *s.tilt);
    advance_past_tick(++t);

    // The pass reads both MCUs within the first half millisecond after its
    // tick; no reading changes in that time.
    const hw::Motor::Reading p = pan_motion.axis().read(tick(t)), q = tilt_motion.axis().read(tick(t));
    ASSERT_EQ(p.position, pan_motion.axis().read(tick(t) + 1ms).position);
    ASSERT_EQ(q.position, tilt_motion.axis().read(tick(t) + 1ms).position);
    const Position new_position{pan_published(p.position), tilt_published(q.position), 57600, 57600};
    const Move new_move = continuous_move(pan_cmd, tilt_cmd);
    const std::int32_t pan_speed = static_cast<std::int32_t>(p.speed / 4);
    const std::int32_t tilt_speed = static_cast<std::int32_t>(q.speed / 4);
    const Speed new_speed{(pan_speed ? 0x01u : 0u) | (tilt_speed ? 0x02u : 0u) | (new_move.flags & 0x0Cu), pan_speed,
                          tilt_speed};

    const int changed[3] = {fields_changed(position, new_position), fields_changed(move, new_move),
                            fields_changed(speed, new_speed)};
    const char* const names[3] = {"position", "move", "pt_speed"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(writes(names[i]) - before[i], changed[i] ? 1u : 0u) << names[i];
      single[i] += changed[i] == 1;
      unchanged[i] += changed[i] == 0;
    }
    position = new_position;
    move = new_move;
    speed = new_speed;
    EXPECT_EQ(orvtest::decode<Position>(*record("position").last), position);
    EXPECT_EQ(orvtest::decode<Move>(*record("move").last), move);
    EXPECT_EQ(orvtest::decode<Speed>(*record("pt_speed").last), speed);
  }
  // The steps cover what they are meant to: for each record, steps that
  // leave it alone and steps that change one field only.
  for (int i = 0; i < 3; ++i) {
    EXPECT_GT(single[i], 0) << "record " << i;
    EXPECT_GT(unchanged[i], 0) << "record " << i;
  }
}

struct PositionCase {
  std::int32_t pan_raw, tilt_raw;
  std::int32_t pan_pos, tilt_pos;
};

TEST_F(MotionCycle, PassPublishesQuarterCountsPanFrom35200TiltReversed) {
  int t = 1;
  for (const PositionCase& c : std::vector<PositionCase>{{35200, 0, 0, 57600},
                                                         {35199, 230400, 57599, 0},
                                                         {35200 - 230400, 115200, 0, 28800},
                                                         {35200 + 4 * 230400 + 7, 230403, 1, -1},
                                                         {-1, -3, 48799, 57600}}) {
    SCOPED_TRACE(::testing::Message() << c.pan_raw << " " << c.tilt_raw);
    pan_motion.axis().place(host.now(), c.pan_raw);
    tilt_motion.axis().place(host.now(), c.tilt_raw);
    set_word("pan_moving_hyst", 1);
    set_word("tilt_moving_hyst", 1);
    advance_past_tick(++t);
    EXPECT_EQ(sword("last_pan_pos"), c.pan_raw);
    EXPECT_EQ(sword("last_tilt_pos"), c.tilt_raw);
    EXPECT_EQ(var<Position>("pos_data"), (Position{c.pan_pos, c.tilt_pos, 57600, 57600}));
    EXPECT_EQ(orvtest::decode<Position>(*record("position").last), var<Position>("pos_data"));
  }
}

struct SpeedCase {
  std::uint32_t mode;   // of both motors: the tilt motor runs the other way
  std::uint32_t speed;  // raw units
  std::int32_t pan, tilt;
  std::uint32_t flags;
};

TEST_F(MotionCycle, PassPublishesSpeedsAsAQuarterRoundedTowardZero) {
  int t = 1;
  for (const SpeedCase& c : std::vector<SpeedCase>{{2, 7, -1, 1, 0x03},
                                                   {1, 7, 1, -1, 0x03},
                                                   {2, 3, 0, 0, 0x00},
                                                   {1, 8, 2, -2, 0x03},
                                                   {1, 1600, 400, -400, 0x03}}) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " speed " << c.speed);
    const host::Time now = host.now();
    pan_motion.axis().command_mode(now, c.mode);
    pan_motion.axis().command_speed(now, c.speed);
    tilt_motion.axis().command_mode(now, c.mode == 1 ? 2 : 1);
    tilt_motion.axis().command_speed(now, c.speed);
    set_word("pan_moving_hyst", 1);
    set_word("tilt_moving_hyst", 1);
    advance_past_tick(++t);
    EXPECT_EQ(var<Speed>("speed_data"), (Speed{c.flags, c.pan, c.tilt}));
    EXPECT_EQ(sword("pan_moving_speed"), c.pan);
    EXPECT_EQ(sword("tilt_moving_speed"), c.tilt);
  }
}

TEST_F(MotionCycle, FailedPositionReadKeepsTheLastPositionAndStillReadsTheSpeed) {
  pan_motion.axis().place(host.now(), 40000);
  set_word("pan_moving_hyst", 1);
  advance_past_tick(1);
  ASSERT_EQ(sword("last_pan_pos"), 40000);

  const host::Time now = host.now();
  pan_motion.axis().place(now, 50000);
  pan_motion.axis().command_mode(now, 1);
  pan_motion.axis().command_speed(now, 40);
  pan.corrupt_next_replies(2);  // the read and its retry: the read fails
  const auto speed_reads = pan_reads(hw::pan_reg::kSpeed);
  set_word("pan_moving_hyst", 1);
  advance_past_tick(2);
  EXPECT_EQ(sword("last_pan_pos"), 40000);
  EXPECT_EQ(var<Position>("pos_data").panPos, (40000 - 35200) / 4);
  EXPECT_EQ(pan_reads(hw::pan_reg::kSpeed) - speed_reads, 1u);
  EXPECT_EQ(var<Speed>("speed_data"), (Speed{0x01, 10, 0}));
  new_log();
}

TEST_F(MotionCycle, OnlyThePendingBitChangingPublishesTheSpeedRecord) {
  advance_past_tick(1);
  command_pan(Command{1, 1600, 0});  // speed not yet reported reached
  advance_past_tick(2);
  EXPECT_EQ(history<Speed>("pt_speed").back(), (Speed{0x05, 400, 0}));
  const auto before = writes("pt_speed");
  advance_past_tick(3);
  EXPECT_EQ(writes("pt_speed"), before) << "nothing changed";

  // The control device read the status: speed reached.
  set_word("pan_speed_reached", 1);
  track(1, 0);
  advance_past_tick(4);
  EXPECT_EQ(writes("pt_speed"), before + 1);
  EXPECT_EQ(history<Speed>("pt_speed").back(), (Speed{0x01, 400, 0}));
}

}  // namespace
