// The host clock: virtual time moves only when every task waits, wakes each
// sleeper exactly at its deadline, and gives the same trace in every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "host/time/clock.h"
#include "host/locking/context.h"
#include "host/host.h"
#include "host/locking/report.h"
#include "tests/fixtures/host_fixture.h"

extern "C" {
#include <linux/completion.h>
#include <linux/delay.h>
#include <linux/ktime.h>
#include <linux/mutex.h>
#include <linux/sched.h>
#include <linux/semaphore.h>
}

namespace {

using namespace std::chrono_literals;
using host::Host;
using host::msleep_wakeup;
using host::Time;

std::vector<host::Report> take_reports() {
  auto r = host::reports();
  host::clear_reports();
  return r;
}

// One traced step of a randomized task program.
struct Step {
  Time time;
  int task;
  int index;
  int op;
  auto key() const { return std::tie(time, task, index, op); }
  bool operator<(const Step& o) const { return key() < o.key(); }
  bool operator==(const Step& o) const { return key() == o.key(); }
};

// Runs `tasks` threads, each a random program of sleeps, mutex sections and
// semaphore sections drawn from `seed`, and returns the sorted trace. Checks
// on the way that no sleeper wakes early or late, that a mutex has one holder
// and the semaphore no more than its count.
std::vector<Step> run_random_programs(unsigned seed, int tasks, int steps) {
  Host host;
  struct mutex locks[3];
  for (auto& m : locks) mutex_init(&m);
  struct semaphore sem;
  sema_init(&sem, 2);
  std::atomic<int> holders[3] = {0, 0, 0};
  std::atomic<int> sem_holders = 0;

  std::mutex trace_lock;
  std::vector<Step> trace;
  std::atomic<int> failures = 0;

  auto program = [&](int id) {
    std::mt19937 rng(seed * 131 + static_cast<unsigned>(id));
    auto dur = [&] { return Time(std::uniform_int_distribution<int>(1, 50)(rng) * 1000); };
    auto log = [&](int index, int op) {
      std::lock_guard g(trace_lock);
      trace.push_back(Step{host.now(), id, index, op});
    };
    auto sleep = [&](Time d) {
      Time due = host.now() + d;
      host::sleep_until(due, "random sleep");
      if (host.now() != due) ++failures;
    };
    // Tasks that run at the same instant race in real time; only tasks woken
    // by the clock run one at a time. So every program starts with a sleep,
    // and every step that wakes another task is followed by one.
    sleep(dur());
    for (int i = 0; i < steps; ++i) {
      int op = std::uniform_int_distribution<int>(0, 4)(rng);
      if (op <= 1) {
        sleep(dur());
        log(i, op);
      } else if (op <= 3) {
        int m = std::uniform_int_distribution<int>(0, 2)(rng);
        mutex_lock(&locks[m]);
        if (++holders[m] != 1) ++failures;
        log(i, 10 + m);
        sleep(dur());
        --holders[m];
        mutex_unlock(&locks[m]);
        sleep(dur());
      } else {
        down(&sem);
        if (++sem_holders > 2) ++failures;
        log(i, 20);
        sleep(dur());
        --sem_holders;
        up(&sem);
        sleep(dur());
      }
    }
  };

  {
    // main attaches the tasks one after the other, so that their join order
    // (which breaks ties between equal deadlines) is the same in every run,
    // and time cannot run before main waits for them.
    std::vector<std::unique_ptr<orvtest::HelperTask>> threads;
    for (int id = 0; id < tasks; ++id)
      threads.push_back(
          std::make_unique<orvtest::HelperTask>("task" + std::to_string(id), [&, id] { program(id); }));
    for (auto& t : threads) t->join();
  }
  EXPECT_EQ(failures.load(), 0);
  std::sort(trace.begin(), trace.end());
  return trace;
}

TEST(Clock, RandomizedTasksWakeOnTimeAndRepeatTheirTrace) {
  for (unsigned seed : {1u, 7u, 42u}) {
    auto first = run_random_programs(seed, 8, 40);
    auto second = run_random_programs(seed, 8, 40);
    ASSERT_EQ(first.size(), second.size());
    auto diff = std::mismatch(first.begin(), first.end(), second.begin());
    EXPECT_TRUE(diff.first == first.end())
        << "seed " << seed << ": trace differs between runs at t=" << diff.first->time.count()
        << " task " << diff.first->task << " step " << diff.first->index << " vs t="
        << diff.second->time.count() << " task " << diff.second->task << " step "
        << diff.second->index;
    EXPECT_TRUE(take_reports().empty());
  }
}

TEST(Clock, LongSleepsCostNoWallTime) {
  Host host;
  auto wall = std::chrono::steady_clock::now();
  msleep(5000);
  EXPECT_EQ(host.now(), msleep_wakeup(0ms, 5000));
  EXPECT_EQ(ktime_get(), host.now().count());
  // A bound against a real sleep, not a speed: a virtual 5 s sleep takes
  // less wall time than the 5 s it stands for, however busy the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - wall, 5s);
}

// A task woken by an unlock counts as running before it is signalled: the
// waker's sleep right after the unlock must not let time jump past the
// wake-up still on its way.
TEST(Clock, WakeUpHoldsTimeUntilTheWokenTaskRuns) {
  for (int round = 0; round < 50; ++round) {
    Host host;
    struct mutex m;
    mutex_init(&m);
    mutex_lock(&m);
    Time woke{-1};
    orvtest::HelperTask helper("helper", [&] {
      mutex_lock(&m);
      woke = host.now();
      mutex_unlock(&m);
    });
    msleep(1);  // time moves only once the helper waits for the mutex
    const Time unlocked = host.now();
    mutex_unlock(&m);
    msleep(10);
    EXPECT_EQ(woke, unlocked);
  }
  EXPECT_TRUE(take_reports().empty());
}

// A helper attached by its creator counts from the start: the creator may
// block at once. (A helper that attached itself was not yet known when main
// blocked, and the clock reported a deadlock.)
TEST(Clock, CreatorMayBlockBeforeItsHelperRuns) {
  for (int round = 0; round < 20; ++round) {
    Host host;
    struct completion done;
    init_completion(&done);
    orvtest::HelperTask helper("helper", [&] { complete(&done); });
    wait_for_completion(&done);
    EXPECT_EQ(host.now(), 0ns);
  }
  EXPECT_TRUE(take_reports().empty());
}

// The serial clock runs one task at a time: a woken task waits until its
// waker blocks, and tasks due at the same instant run one after the other,
// in the order they became due, in every run.
TEST(Clock, SerialRunsOneTaskAtATime) {
  std::vector<int> orders[2];
  for (std::vector<int>& order : orders) {
    Host host({.serial = true});
    struct completion go;
    init_completion(&go);
    std::atomic<bool> ran = false;
    std::atomic<int> inside = 0, most = 0;
    std::mutex lock;
    auto task = [&](int id) {
      wait_for_completion(&go);
      ran = true;
      for (int i = 0; i < 20; ++i) {
        most = std::max(most.load(), ++inside);
        std::this_thread::sleep_for(20us);  // long enough for another thread to come in
        --inside;
        {
          std::lock_guard g(lock);
          order.push_back(id);
        }
        msleep(1);  // all four wake on the same tick
      }
    };
    std::vector<std::unique_ptr<orvtest::HelperTask>> tasks;
    for (int id = 0; id < 4; ++id)
      tasks.push_back(std::make_unique<orvtest::HelperTask>("task" + std::to_string(id), [&, id] { task(id); }));
    msleep(1);  // every task waits for go
    complete_all(&go);
    std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(ran) << "a woken task ran before its waker blocked";
    for (auto& t : tasks) t->join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(most, 1);
  }
  EXPECT_EQ(orders[0].size(), 80u);
  EXPECT_EQ(orders[0], orders[1]);
  EXPECT_TRUE(take_reports().empty());
}

// A task that runs outside the host's primitives holds time still, however
// long it runs.
TEST(Clock, RunningTaskHoldsTimeStill) {
  Host host;
  host::Task* main = host::current_task();
  auto main_sleeps = [&] {
    std::lock_guard g(host.clock().lock());
    return main->state == host::Task::State::Sleeping;
  };
  std::atomic<bool> held = true, busy_done = false;
  orvtest::HelperTask helper("helper", [&] {
    while (!main_sleeps() && host.now() == 0ns) std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) {  // work invisible to the clock
      if (host.now() != 0ns || !main_sleeps()) held = false;
      std::this_thread::yield();
    }
    busy_done = true;
    msleep(5);
  });
  msleep(1);
  EXPECT_TRUE(busy_done.load());
  EXPECT_TRUE(held.load()) << "time moved while the helper ran";
  EXPECT_EQ(host.now(), msleep_wakeup(0ms, 1));
}

// Joining a task waits through the clock: the task sleeps to its end
// meanwhile, and the joiner resumes at that instant.
TEST(Clock, JoiningATaskLetsItSleepToItsEnd) {
  Host host;
  Time ended{-1};
  orvtest::HelperTask helper("helper", [&] {
    msleep(300);
    ended = host.now();
  });
  helper.join();
  EXPECT_EQ(ended, msleep_wakeup(0ms, 300));
  EXPECT_EQ(host.now(), ended);
}

// advance_to returns only after everything due by then has run: here a
// chain of two wake-ups at the deadline itself.
TEST(Clock, AdvanceLetsEverythingDueSettle) {
  Host host;
  struct semaphore sem;
  sema_init(&sem, 0);
  std::atomic<int> stage = 0;
  orvtest::HelperTask timer("timer", [&] {
    host::sleep_until(Time(100ms), "timer");
    stage = 1;
    up(&sem);
  });
  orvtest::HelperTask worker("worker", [&] {
    down(&sem);
    stage = 2;
  });
  host.advance_to(Time(100ms));
  EXPECT_EQ(stage.load(), 2);
  EXPECT_EQ(host.now(), 100ms);
}

// msleep(m) sleeps msecs_to_jiffies(m) + 1 ticks from the current jiffy and
// wakes on the tick boundary: at least m ms, up to one tick more. Expected
// instants worked out by hand from that rule.
TEST(Clock, MsleepWakesOnTheTickAfterItsJiffies) {
  struct Case {
    unsigned hz;
    Time called;
    unsigned ms;
    Time wakes;
  };
  const Case cases[] = {
      {100, 0ms, 0, 10ms},  // to the next tick
      {100, 0ms, 1, 20ms},
      {100, 0ms, 10, 20ms},
      {100, 0ms, 11, 30ms},
      {100, 0ms, 200, 210ms},
      {100, 9'999'999ns, 200, 210ms},  // the end of jiffy 0: just over 200 ms
      {100, 10ms, 200, 220ms},         // the start of jiffy 1
      {100, 5ms, 5000, 5010ms},
      {100, 0ms, 0x80000000u, 0x3fffffffLL * 10ms},  // "negative": the longest timeout
      {250, 0ms, 10, 16ms},                          // 3 ticks of 4 ms, plus one
      {250, 3ms, 200, 204ms},
      {300, 0ms, 10, 13'333'334ns},  // tick 4 of 3.33 ms
      {1000, 500us, 200, 201ms},
      {1000, 0ms, 0, 1ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "HZ=" << c.hz << " at " << c.called.count() << " ns, msleep("
                                      << c.ms << ")");
    Host host(host::HostOptions{.hz = c.hz});
    host.advance_to(c.called);
    msleep(c.ms);
    EXPECT_EQ(host.now(), c.wakes);
    EXPECT_EQ(msleep_wakeup(c.called, c.ms), c.wakes) << "the helper tests take sleeps from";
    EXPECT_GE(c.wakes - c.called, std::chrono::milliseconds(c.ms));
  }
}

// wait_for_completion_timeout counts jiffies as schedule_timeout does: it
// times out on the tick boundary `timeout` jiffies after the current jiffy,
// returns the jiffies left when completed, and MAX_SCHEDULE_TIMEOUT has no
// limit (HZ = 100 here).
TEST(Clock, CompletionTimeoutRunsOnJiffies) {
  struct Case {
    const char* what;
    Time called;
    unsigned long timeout;
    std::optional<Time> completed;  // by a helper; 0: before the wait
    Time returns;
    unsigned long result;
  };
  const unsigned long forever = MAX_SCHEDULE_TIMEOUT;
  const Case cases[] = {
      {"times out on the tick", 5ms, 25, std::nullopt, 250ms, 0},
      {"completed early: the jiffies left", 5ms, 25, 100ms, 100ms, 15},
      {"completed before the wait", 5ms, 25, 0ms, 5ms, 25},
      {"completed before a wait of 0 jiffies", 5ms, 0, 0ms, 5ms, 1},
      {"0 jiffies: to the next tick", 5ms, 0, std::nullopt, 10ms, 0},
      {"MAX_SCHEDULE_TIMEOUT waits without limit", 0ms, forever, 3600s, 3600s, forever},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    ASSERT_EQ(host.jiffies().hz(), 100u);
    struct completion done;
    init_completion(&done);
    host.advance_to(c.called);
    std::unique_ptr<orvtest::HelperTask> completer;
    if (c.completed == 0ms) complete(&done);
    else if (c.completed)
      completer = std::make_unique<orvtest::HelperTask>("completer", [&] {
        host::sleep_until(*c.completed, "completer");
        complete(&done);
      });
    EXPECT_EQ(wait_for_completion_timeout(&done, c.timeout), c.result);
    EXPECT_EQ(host.now(), c.returns);
    completer.reset();
    EXPECT_TRUE(take_reports().empty());
  }
  // A "negative" timeout: the kernel logs it and times out at once.
  Host host;
  struct completion never;
  init_completion(&never);
  EXPECT_EQ(wait_for_completion_timeout(&never, static_cast<unsigned long>(-1)), 0u);
  EXPECT_EQ(host.now(), 0ns);
  const auto r = take_reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].text.find("wrong timeout value"), std::string::npos) << r[0].text;
}

TEST(Clock, SleepIntoThePastIsReported) {
  Host host;
  msleep(10);
  host::sleep_until(Time(5ms), "stale deadline");
  auto r = take_reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].text.find("event in the past"), std::string::npos);
}

TEST(ClockDeathTest, DeadlockNamesWhereEachTaskWaits) {
  EXPECT_DEATH(
      {
        Host host;
        struct semaphore never;
        sema_init(&never, 0);
        struct mutex m;
        mutex_init(&m);
        orvtest::HelperTask helper("helper", [&] {
          mutex_lock(&m);
          down(&never);
        });
        msleep(1);
        mutex_lock(&m);
      },
      "deadlock: every task is blocked.*\n.*(main waits in &m|helper waits in semaphore)");
}

TEST(Clock, RealClockSleepsInRealTime) {
  Host host(host::HostOptions{host::ClockMode::Real});
  auto wall = std::chrono::steady_clock::now();
  Time before = host.now();
  msleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - wall, 20ms);
  EXPECT_GE(host.now() - before, 20ms);
}

// A deadline past the clock's end is the end of time, as ktime_add_safe
// makes it, never a wrap into the past.
TEST(HostClock, DeadlinesSaturateAtTheEndOfTime) {
  const struct {
    Time at, after, sum;
  } rows[] = {
      {1s, 2s, 3s},
      {Time::max() - 1ns, 1ns, Time::max()},
      {Time::max() - 1ns, 2ns, Time::max()},
      {1ms, Time::max(), Time::max()},
      {Time::max(), Time::max(), Time::max()},
  };
  for (const auto& r : rows) EXPECT_EQ(host::time_add_safe(r.at, r.after), r.sum) << r.at.count();
}

}  // namespace
