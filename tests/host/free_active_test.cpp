// kfree of memory that still holds an active object, as the kernel's debug
// objects catch it ("ODEBUG: free active"): a pending work item or an armed
// hrtimer is reported with its function and taken off its queue, so that the
// host never runs or touches it afterwards. A work item freed by its own run
// is inactive and passes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "host/host.h"
#include "host/sched/work_queue.h"
#include "host/time/hrtimer.h"
#include "tests/fixtures/host_fixture.h"

extern "C" {
#include <linux/delay.h>
#include <linux/hrtimer.h>
#include <linux/ktime.h>
#include <linux/slab.h>
#include <linux/workqueue.h>
}

namespace {

using namespace std::chrono_literals;

std::atomic<int> victim_runs{0};
std::atomic<int> timer_runs{0};

// Both objects inside one allocation, not at its start, as in a driver's
// private data.
struct Job {
  int before;
  work_struct work;
  hrtimer timer;
};

void victim_run(work_struct*) { ++victim_runs; }

hrtimer_restart victim_tick(hrtimer*) {
  ++timer_runs;
  return HRTIMER_NORESTART;
}

void sleeper_run(work_struct*) { msleep(50); }

class FreeActiveTest : public orvtest::HostTest {
 protected:
  void SetUp() override {
    victim_runs = 0;
    timer_runs = 0;
  }
};

TEST_F(FreeActiveTest, FreeOfAPendingWorkItemIsReportedAndTheItemNeverRuns) {
  // Every worker busy: the victim stays pending until the free.
  std::vector<std::unique_ptr<work_struct>> sleepers;
  for (int i = 0; i < host::WorkQueue::kWorkers; ++i) {
    sleepers.push_back(std::make_unique<work_struct>());
    INIT_WORK(sleepers.back().get(), sleeper_run);
    queue_work(system_wq, sleepers.back().get());
  }
  auto* job = static_cast<Job*>(kzalloc(sizeof(Job), GFP_KERNEL));
  ASSERT_NE(job, nullptr);
  INIT_WORK(&job->work, victim_run);
  ASSERT_TRUE(queue_work(system_wq, &job->work));
  kfree(job);
  expect_report("ODEBUG: free active (active state 0) object type: work_struct hint: ");
  for (auto& s : sleepers) flush_work(s.get());
  host.advance(100ms);
  EXPECT_EQ(victim_runs.load(), 0);
}

TEST_F(FreeActiveTest, FreeOfAnArmedTimerIsReportedAndItNeverFires) {
  auto* job = static_cast<Job*>(kzalloc(sizeof(Job), GFP_KERNEL));
  ASSERT_NE(job, nullptr);
  hrtimer_init(&job->timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
  job->timer.function = victim_tick;
  hrtimer_start_range_ns(&job->timer, 10 * NSEC_PER_MSEC, 0, HRTIMER_MODE_REL);
  kfree(job);
  expect_report("ODEBUG: free active (active state 0) object type: hrtimer hint: ");
  EXPECT_EQ(host::TimerBase::get().armed(), 0u);
  host.advance(100ms);
  EXPECT_EQ(timer_runs.load(), 0);
}

// The planted module's bug: a timer callback queues a work item and frees
// it at once. No worker can take it before the callback returns (the
// kernel's per-CPU pool), so the free always finds it pending.
TEST_F(FreeActiveTest, CallbackThatQueuesAndFreesAlwaysFreesItPending) {
  static hrtimer timer;
  hrtimer_init(&timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
  timer.function = [](hrtimer*) {
    auto* job = static_cast<Job*>(kzalloc(sizeof(Job), GFP_ATOMIC));
    if (job) {
      INIT_WORK(&job->work, victim_run);
      queue_work(system_wq, &job->work);
      kfree(job);
    }
    return HRTIMER_NORESTART;
  };
  for (int round = 0; round < 20; ++round) {
    hrtimer_start_range_ns(&timer, 10 * NSEC_PER_MSEC, 0, HRTIMER_MODE_REL);
    host.advance(20ms);
    expect_report("ODEBUG: free active (active state 0) object type: work_struct hint: ");
  }
  EXPECT_EQ(victim_runs.load(), 0);
}

// Inactive objects: a work item that ran, a timer that fired or was
// cancelled, and an item whose own run frees it.
TEST_F(FreeActiveTest, FreeOfInactiveObjectsPasses) {
  auto* done = static_cast<Job*>(kzalloc(sizeof(Job), GFP_KERNEL));
  ASSERT_NE(done, nullptr);
  INIT_WORK(&done->work, victim_run);
  hrtimer_init(&done->timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
  done->timer.function = victim_tick;
  queue_work(system_wq, &done->work);
  flush_work(&done->work);
  hrtimer_start_range_ns(&done->timer, 10 * NSEC_PER_MSEC, 0, HRTIMER_MODE_REL);
  host.advance(20ms);
  EXPECT_EQ(timer_runs.load(), 1);
  hrtimer_start_range_ns(&done->timer, 10 * NSEC_PER_MSEC, 0, HRTIMER_MODE_REL);
  hrtimer_cancel(&done->timer);
  kfree(done);

  auto* self = static_cast<Job*>(kzalloc(sizeof(Job), GFP_KERNEL));
  ASSERT_NE(self, nullptr);
  INIT_WORK(&self->work, [](work_struct* w) { kfree(reinterpret_cast<char*>(w) - offsetof(Job, work)); });
  queue_work(system_wq, &self->work);
  host.advance(10ms);
  EXPECT_EQ(host::WorkQueue::get().pending(), 0u);
  EXPECT_EQ(victim_runs.load(), 1);
}

}  // namespace
