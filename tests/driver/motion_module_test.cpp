// Module start and stop as far as motion publishing goes: the records, the
// sampling objects and timer, the tilt link's start, and a stop that leaves
// no timer and no pass behind.
#include <cerrno>

#include "host/bus/spi_core.h"
#include "host/mm/memory.h"
#include "tests/fixtures/motion_fixture.h"

extern "C" {
#include <linux/delay.h>
#include <linux/semaphore.h>
#include <linux/workqueue.h>
}
// The driver's declarations, for its functions reached by name (kernel headers: last).
#include "driver/orv_internal.h"

namespace {

using namespace std::chrono_literals;
using orvtest::Command;
using orvtest::Head;
using orvtest::kPeriod;
using orvtest::Position;

const char* const kInitDone = "<6>orv: Datacache init done: panRevo=57600, tiltRevo=57600";

class MotionModule : public orvtest::MotionHost {
 protected:
  explicit MotionModule(Head head = {}) : MotionHost(head) {}
  host::TimerBase& timers() { return host::TimerBase::get(); }
};

TEST_F(MotionModule, StartCreatesTheRecordsAndRunsTheTimerIdle) {
  host.advance(3ms);
  ASSERT_EQ(load_module(), 0);
  const auto log = new_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], kInitDone);

  struct Rec {
    const char* name;
    const char* handle;
    unsigned size;
  };
  int expected_handle = 0;
  for (const Rec& r : {Rec{"position", "position_cache", 16}, Rec{"move", "moving_cache", 20},
                       Rec{"pt_speed", "speed_cache", 12}}) {
    SCOPED_TRACE(r.name);
    const auto rec = record(r.name);
    EXPECT_EQ(rec.size, r.size);
    EXPECT_EQ(rec.depth, 10u);
    EXPECT_EQ(rec.handle, expected_handle++);
    EXPECT_EQ(var<int>(r.handle), rec.handle);
    EXPECT_EQ(rec.writes, 0u);
  }
  EXPECT_EQ(var<Position>("pos_data"), (Position{0, 0, 57600, 57600}));
  EXPECT_EQ(var<ktime_t>("timer_interval"), 16666667);
  EXPECT_EQ(var<struct semaphore>("position_lock").count, 1u);

  hrtimer& t = var<hrtimer>("hr_timer");
  EXPECT_TRUE(timers().active(&t));
  EXPECT_EQ(timers().expiry(&t), (3ms + kPeriod).count()) << "one period after the start";

  // Idle: the timer fires sixty times a second and queues nothing.
  new_bus();
  const auto fired = timers().expiries();
  host.advance(60 * kPeriod);
  EXPECT_EQ(timers().expiries() - fired, 60u);
  EXPECT_EQ(host::WorkQueue::get().completed(), 0u);
  EXPECT_EQ(new_bus(), std::vector<std::string>{});
  for (const char* name : {"position", "move", "pt_speed"}) EXPECT_EQ(writes(name), 0u) << name;
}

TEST_F(MotionModule, ALaterStartFindsItsRecordsAgain) {
  ASSERT_EQ(load_module(), 0);
  EXPECT_EQ(unload_module(), 0);
  EXPECT_EQ(timers().armed(), 0u);
  ASSERT_EQ(load_module(), 0);
  EXPECT_EQ(var<int>("position_cache"), 0);
  EXPECT_EQ(var<int>("moving_cache"), 1);
  EXPECT_EQ(var<int>("speed_cache"), 2);
  EXPECT_EQ(datacache().names(), (std::vector<std::string>{"position", "move", "pt_speed"}));
}

struct CreationFailure {
  const char* failing;
  std::vector<std::string> created;
};

void PrintTo(const CreationFailure& f, std::ostream* os) { *os << f.failing; }

class MotionModuleCreation : public MotionModule,
                             public ::testing::WithParamInterface<CreationFailure> {};

TEST_P(MotionModuleCreation, StopsAtFirstFailure) {
  datacache().fail_create(GetParam().failing, -TARGET_ENOSPC);
  EXPECT_EQ(load_module(), -TARGET_ENOSPC);
  EXPECT_EQ(datacache().names(), GetParam().created) << "records created before stay";
  EXPECT_EQ(timers().armed(), 0u) << "no timer";
  EXPECT_EQ(host::spi_core().buses(), std::vector<int>{}) << "no tilt link";
  EXPECT_EQ(new_log(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(MotionModuleStart, MotionModuleCreation,
                         ::testing::Values(CreationFailure{"position", {}},
                                           CreationFailure{"move", {"position"}},
                                           CreationFailure{"pt_speed", {"position", "move"}}),
                         [](const auto& info) { return std::string(info.param.failing); });

class MotionModuleNoSpiMaster : public MotionModule {
 protected:
  MotionModuleNoSpiMaster() : MotionModule(Head{.spi_controller = false}) {}
};

// Start returns with an error here, so the module goes: the timer started
// before the tilt link must go with it, and the link leaves nothing behind
// (the host's unload checks run after a failed init too).
TEST_F(MotionModuleNoSpiMaster, FailedTiltLinkStartFailsStartAndLeavesNothing) {
  EXPECT_EQ(load_module(), -TARGET_EFAULT);
  EXPECT_EQ(new_log(), (std::vector<std::string>{kInitDone, "<3>start_motor_control: Failed to get spi tilt device",
                                                 "<4>Failed to configure motor control"}));
  EXPECT_EQ(timers().armed(), 0u);
  EXPECT_EQ(host::platform_bus().devices(), std::vector<std::string>{});
  EXPECT_EQ(host::platform_bus().allocated(), 0u);
  EXPECT_EQ(host::spi_core().devices(), std::vector<std::string>{});
  EXPECT_EQ(host.service<host::Memory>().live_objects(), 0u);
  host.advance(1s);
  EXPECT_EQ(host::WorkQueue::get().completed(), 0u);
}

// A slow pan bus: the two reads of a pass take 18.6 ms, longer than a period.
class MotionModuleSlowBus : public MotionModule {
 protected:
  MotionModuleSlowBus() : MotionModule(Head{.pan_bus_hz = 10000}) {}
};

TEST_F(MotionModuleSlowBus, StopCancelsTheTimerAndWaitsForThePassInFlight) {
  load();
  advance_past_tick(1);
  command_pan(Command{1, 1600, 0});  // three writes of 9.3 ms: sampling from tick 4
  command_tilt(Command{1, 1600, 0});
  advance_to_tick(4);
  host.advance(1ms);  // the pass of tick 4 is reading the pan MCU
  ASSERT_EQ(unload_module(), 0);
  // Two 4-byte reads of 93 bits at 10 kHz, then the tilt reads.
  EXPECT_GE(host.now(), tick(4) + 2 * 9300us);
  EXPECT_EQ(host::WorkQueue::get().completed(), 1u);
  EXPECT_EQ(timers().armed(), 0u);
  EXPECT_EQ(host::spi_core().buses(), std::vector<int>{}) << "tilt link down after the pass";
  const auto bus = new_bus();
  ASSERT_FALSE(bus.empty());
  EXPECT_EQ(bus.back().rfind("spi0.0", 0), 0u) << "the pass's last frame: " << bus.back();
}

TEST_F(MotionModule, UnloadWithACallbackOfTheModuleArmedIsReported) {
  load();
  hrtimer t{};
  hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
  t.function = ORV_FUNC(mod(), orv_datacache_hrtimer_callback);
  hrtimer_start_range_ns(&t, NSEC_PER_SEC, 0, HRTIMER_MODE_REL);
  EXPECT_EQ(unload_module(), 0);
  expect_report("armed: it would fire into freed code");
  EXPECT_FALSE(timers().active(&t)) << "the base dropped it";
}

TEST_F(MotionModule, UnloadWithAWorkItemOfTheModuleQueuedIsReported) {
  load();
  // Every worker busy, so that the item stays queued.
  static constexpr unsigned kBusyMs = 10;
  std::vector<work_struct> busy(host::WorkQueue::kWorkers);
  for (work_struct& w : busy) {
    INIT_WORK(&w, [](work_struct*) { msleep(kBusyMs); });
    queue_work(system_wq, &w);
  }
  host.advance(1ms);
  work_struct item{};
  INIT_WORK(&item, ORV_FUNC(mod(), orv_datacache_write_position));
  queue_work(system_wq, &item);
  EXPECT_EQ(unload_module(), 0);
  expect_report("queued: it would run freed code");
  host.advance(20ms);
  EXPECT_FALSE(host::WorkQueue::get().busy(&item)) << "taken off the queue, never run";
  EXPECT_EQ(host::WorkQueue::get().completed(), host::WorkQueue::kWorkers);
}

}  // namespace
