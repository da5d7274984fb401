// The shared work queue on the host: items run in process context on a
// kworker at the instant they are queued, once per queueing while pending,
// never on two workers at once; flush and cancel wait for a run.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "host/time/clock.h"
#include "host/locking/context.h"
#include "host/host.h"
#include "host/locking/report.h"
#include "host/sched/work_queue.h"
#include "tests/fixtures/host_fixture.h"

extern "C" {
#include <linux/delay.h>
#include <linux/hrtimer.h>
#include <linux/ktime.h>
#include <linux/mutex.h>
#include <linux/workqueue.h>
}

namespace {

using namespace std::chrono_literals;
using host::msleep_wakeup;
using host::Time;

// A work item and what its runs saw; the item comes first, so the function
// finds its probe from the item's address.
struct Probe {
  work_struct work{};
  unsigned sleep_ms = 0;  // each run sleeps this long
  int requeue = 0;        // runs that queue the item again from inside
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::mutex lock;
  std::vector<Time> started, ended;
  std::vector<std::string> tasks;
  std::vector<bool> atomic;

  static void run(work_struct* w) {
    Probe& p = *reinterpret_cast<Probe*>(w);
    const int now_inside = ++p.inside;
    int most = p.most_inside.load();
    while (now_inside > most && !p.most_inside.compare_exchange_weak(most, now_inside)) {
    }
    {
      std::lock_guard g(p.lock);
      p.started.push_back(Time(ktime_get()));
      p.tasks.push_back(host::current_task()->name);
      p.atomic.push_back(host::in_atomic());
    }
    if (p.requeue > 0) {
      --p.requeue;
      EXPECT_TRUE(queue_work(system_wq, w));
    }
    if (p.sleep_ms) msleep(p.sleep_ms);
    {
      std::lock_guard g(p.lock);
      p.ended.push_back(Time(ktime_get()));
    }
    --p.inside;
  }
  Probe() { INIT_WORK(&work, run); }
  std::vector<Time> starts() {
    std::lock_guard g(lock);
    return started;
  }
};

// Queues one item per worker, each sleeping `ms`: every worker busy.
std::vector<std::unique_ptr<Probe>> occupy_every_worker(unsigned ms) {
  std::vector<std::unique_ptr<Probe>> probes;
  for (int i = 0; i < host::WorkQueue::kWorkers; ++i) {
    probes.push_back(std::make_unique<Probe>());
    probes.back()->sleep_ms = ms;
    queue_work(system_wq, &probes.back()->work);
  }
  return probes;
}

class WorkQueueTest : public orvtest::HostTest {};

TEST_F(WorkQueueTest, ItemRunsInProcessContextAtTheInstantItIsQueued) {
  host.advance(3ms);
  Probe p;
  EXPECT_TRUE(schedule_work(&p.work));
  host.advance(1ms);
  EXPECT_EQ(p.starts(), std::vector<Time>{3ms});
  ASSERT_EQ(p.tasks.size(), 1u);
  EXPECT_EQ(p.tasks[0].rfind("kworker/", 0), 0u) << p.tasks[0];
  EXPECT_EQ(p.atomic, std::vector<bool>{false});
  EXPECT_EQ(host::WorkQueue::get().completed(), 1u);
}

TEST_F(WorkQueueTest, QueueingAPendingItemDoesNothing) {
  // Every worker busy, so that the item stays pending.
  const auto busy = occupy_every_worker(10);
  host.advance(1ms);
  Probe p;
  EXPECT_TRUE(schedule_work(&p.work));
  EXPECT_FALSE(schedule_work(&p.work)) << "already pending";
  host.advance(100ms);
  EXPECT_EQ(p.starts(), std::vector<Time>{msleep_wakeup(0ms, 10)}) << "one run, when a worker came free";
}

TEST_F(WorkQueueTest, TimerCallbackQueuesAnItemThatRunsInProcessContext) {
  static Probe* probe;
  Probe p;
  probe = &p;
  hrtimer t{};
  hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
  t.function = [](hrtimer*) {
    queue_work(system_wq, &probe->work);
    return HRTIMER_NORESTART;
  };
  hrtimer_start_range_ns(&t, 2 * NSEC_PER_MSEC, 0, HRTIMER_MODE_REL);
  host.advance(5ms);
  EXPECT_EQ(p.starts(), std::vector<Time>{2ms});
  EXPECT_EQ(p.atomic, std::vector<bool>{false});
}

TEST_F(WorkQueueTest, FlushWaitsUntilTheItemIsNeitherPendingNorRunning) {
  Probe p;
  p.sleep_ms = 5;
  EXPECT_FALSE(flush_work(&p.work)) << "nothing to wait for";
  queue_work(system_wq, &p.work);
  EXPECT_TRUE(flush_work(&p.work));
  EXPECT_EQ(host.now(), msleep_wakeup(0ms, 5));
  EXPECT_FALSE(host::WorkQueue::get().busy(&p.work));
}

// The barrier goes behind the instance pending or running at the call: here
// run 1 runs and has queued run 2, which is waited for; run 2 queues run 3,
// a requeue after the call, which is not.
TEST_F(WorkQueueTest, FlushWaitsForTheInstanceQueuedWhenCalledNotALaterRequeue) {
  Probe p;
  p.sleep_ms = 20;
  p.requeue = 2;
  queue_work(system_wq, &p.work);
  const Time second = msleep_wakeup(0ms, 20), third = msleep_wakeup(second, 20);
  host.advance(1ms);
  EXPECT_TRUE(flush_work(&p.work));
  EXPECT_EQ(host.now(), third) << "the end of run 2";
  EXPECT_TRUE(host::WorkQueue::get().busy(&p.work)) << "run 3 still to come";
  host.advance(1s);
  EXPECT_EQ(p.starts(), (std::vector<Time>{0ms, second, third}));
}

// While cancel_work_sync waits for a run, the run cannot queue the item again.
TEST_F(WorkQueueTest, CancelWaitsForTheRunAndKeepsItFromQueueingItselfAgain) {
  struct Requeuer {
    work_struct work{};
    std::atomic<int> runs{0};
    std::atomic<int> requeued{-1};
  };
  static Requeuer r;
  r.runs = 0;
  r.requeued = -1;
  INIT_WORK(&r.work, [](work_struct* w) {
    ++r.runs;
    msleep(20);
    r.requeued = queue_work(system_wq, w);
  });
  queue_work(system_wq, &r.work);
  host.advance(1ms);
  EXPECT_FALSE(cancel_work_sync(&r.work)) << "it was running, not pending";
  EXPECT_EQ(host.now(), msleep_wakeup(0ms, 20));
  EXPECT_EQ(r.requeued.load(), 0);
  host.advance(100ms);
  EXPECT_EQ(r.runs.load(), 1);
}

TEST_F(WorkQueueTest, ItemQueuedWhileItRunsRunsAgainAfterwardsNeverTwiceAtOnce) {
  Probe p;
  p.sleep_ms = 2;
  p.requeue = 2;
  queue_work(system_wq, &p.work);
  host.advance(1s);
  const Time second = msleep_wakeup(0ms, 2);
  EXPECT_EQ(p.starts(), (std::vector<Time>{0ms, second, msleep_wakeup(second, 2)}));
  EXPECT_EQ(p.most_inside.load(), 1);
}

TEST_F(WorkQueueTest, DifferentItemsRunSideBySideOnDifferentWorkers) {
  const auto probes = occupy_every_worker(10);
  // One more than there are workers: it waits for the first free one.
  Probe late;
  queue_work(system_wq, &late.work);
  host.advance(100ms);
  for (auto& p : probes) EXPECT_EQ(p->starts(), std::vector<Time>{0ms});
  EXPECT_EQ(late.starts(), std::vector<Time>{msleep_wakeup(0ms, 10)});
}

TEST_F(WorkQueueTest, CancelTakesAPendingItemOffTheQueue) {
  const auto busy = occupy_every_worker(10);
  host.advance(1ms);  // every worker sleeps in its item
  Probe waiting;
  queue_work(system_wq, &waiting.work);
  EXPECT_EQ(host::WorkQueue::get().pending(), 1u);
  EXPECT_TRUE(cancel_work_sync(&waiting.work));
  host.advance(30ms);
  EXPECT_EQ(waiting.starts(), std::vector<Time>{});
  EXPECT_FALSE(cancel_work_sync(&waiting.work)) << "not pending any more";
}

TEST_F(WorkQueueTest, MisuseIsReported) {
  struct Case {
    const char* what;
    work_func_t fn;
    const char* report;
  };
  static struct mutex m;
  mutex_init(&m);
  const Case cases[] = {
      {"flushing itself", [](work_struct* w) { flush_work(w); }, "from its own run"},
      // Last: the worker keeps the mutex.
      {"returning with a mutex held", [](work_struct*) { mutex_lock(&m); }, "returned holding &m"},
  };
  work_struct never{};
  EXPECT_FALSE(queue_work(system_wq, &never));
  expect_report("never initialised");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    work_struct w{};
    INIT_WORK(&w, c.fn);
    queue_work(system_wq, &w);
    flush_work(&w);
    expect_report(c.report);
  }
}

// Host teardown while items run and wait: it waits through the clock for the
// running ones (they sleep to their end) and reports each; the queued one
// never runs and is reported too.
TEST(WorkQueueTeardown, WaitsForRunningItemsAndReportsWhatIsLeft) {
  auto host = std::make_unique<host::Host>();
  const auto running = occupy_every_worker(500);  // they outlive the host
  Probe queued;
  queue_work(system_wq, &queued.work);
  host->advance(1ms);
  const Time end = msleep_wakeup(0ms, 500);
  host.reset();
  for (auto& p : running) EXPECT_EQ(p->ended, std::vector<Time>{end});
  EXPECT_TRUE(queued.starts().empty());
  const auto reports = host::reports();
  host::clear_reports();
  ASSERT_EQ(reports.size(), host::WorkQueue::kWorkers + 1u);
  for (int i = 0; i < host::WorkQueue::kWorkers; ++i)
    EXPECT_NE(reports[i].text.find("host teardown while work"), std::string::npos) << reports[i].text;
  EXPECT_NE(reports.back().text.find("queued: dropped without running"), std::string::npos)
      << reports.back().text;
}

}  // namespace
