// The host clock: virtual time moves only when every task waits, wakes each
// sleeper exactly at its deadline, and gives the same trace in every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "kernel/time/clock.h"
#include "kernel/locking/context.h"
#include "kernel/host.h"
#include "kernel/locking/report.h"

extern "C" {
#include <linux/completion.h>
#include <linux/delay.h>
#include <linux/ktime.h>
#include <linux/mutex.h>
#include <linux/semaphore.h>
}

namespace {

using namespace std::chrono_literals;
using kernel::Host;
using kernel::Time;

std::vector<kernel::Report> take_reports() {
  auto r = kernel::reports();
  kernel::clear_reports();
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
      kernel::sleep_until(due, "random sleep");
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
    std::vector<std::thread> threads;
    std::atomic<int> started = 0;
    // The threads join the clock one after the other, so that their join
    // order (which breaks ties between equal deadlines) is the same in every
    // run, and all join before any of them lets time run.
    for (int id = 0; id < tasks; ++id) {
      threads.emplace_back([&, id] {
        kernel::ClockThread self("task" + std::to_string(id));
        ++started;
        while (started.load() < tasks) std::this_thread::yield();
        program(id);
      });
      while (started.load() < id + 1) std::this_thread::yield();
    }
    // main waits for the threads in real time, outside the clock: leave it.
    kernel::Task* main = kernel::current_task();
    {
      std::unique_lock lk(host.clock().lock());
      host.clock().detach(lk, *main);
    }
    for (auto& t : threads) t.join();
    std::unique_lock lk(host.clock().lock());
    host.clock().attach(lk, *main);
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
  EXPECT_EQ(host.now(), 5s);
  EXPECT_EQ(ktime_get(), 5'000'000'000);
  // Generous: a virtual 5 s sleep is a handful of instructions.
  EXPECT_LT(std::chrono::steady_clock::now() - wall, 1s);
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
    std::atomic<bool> queued = false;
    Time woke{-1};
    std::thread helper([&] {
      kernel::ClockThread self("helper");
      queued = true;
      mutex_lock(&m);
      woke = host.now();
      mutex_unlock(&m);
    });
    while (!queued) std::this_thread::yield();
    msleep(1);  // the helper is now blocked on the mutex, or about to be
    mutex_unlock(&m);
    msleep(10);
    EXPECT_EQ(woke, 1ms);
    helper.join();
  }
  EXPECT_TRUE(take_reports().empty());
}

// A thread that is known to the clock and runs outside the host's primitives
// holds time still.
TEST(Clock, JoinedThreadHoldsTimeWhileItRuns) {
  Host host;
  std::atomic<bool> joined = false, busy_done = false;
  std::thread helper([&] {
    kernel::ClockThread self("helper");
    joined = true;
    std::this_thread::sleep_for(20ms);  // real work, invisible to the clock
    busy_done = true;
    msleep(5);
  });
  while (!joined) std::this_thread::yield();
  msleep(1);
  EXPECT_TRUE(busy_done.load());
  EXPECT_EQ(host.now(), 1ms);
  msleep(10);  // let the helper finish its sleep before waiting for it outside the clock
  helper.join();
}

// advance_to returns only after everything due by then has run: here a
// chain of two wake-ups at the deadline itself.
TEST(Clock, AdvanceLetsEverythingDueSettle) {
  Host host;
  struct semaphore sem;
  sema_init(&sem, 0);
  std::atomic<int> stage = 0;
  std::thread timer([&] {
    kernel::ClockThread self("timer");
    kernel::sleep_until(Time(100ms), "timer");
    stage = 1;
    up(&sem);
  });
  std::thread worker([&] {
    kernel::ClockThread self("worker");
    down(&sem);
    stage = 2;
  });
  std::this_thread::sleep_for(5ms);  // let both block (they hold time still until then)
  host.advance_to(Time(100ms));
  EXPECT_EQ(stage.load(), 2);
  EXPECT_EQ(host.now(), 100ms);
  timer.join();
  worker.join();
}

TEST(Clock, CompletionTimeoutRunsOnVirtualTime) {
  Host host;
  struct completion done;
  init_completion(&done);
  EXPECT_EQ(wait_for_completion_timeout(&done, 250), 0u);
  EXPECT_EQ(host.now(), 250ms);
  complete(&done);
  EXPECT_GT(wait_for_completion_timeout(&done, 250), 0u);
  EXPECT_EQ(host.now(), 250ms);
}

TEST(Clock, SleepIntoThePastIsReported) {
  Host host;
  msleep(10);
  kernel::sleep_until(Time(5ms), "stale deadline");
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
        std::atomic<bool> joined = false;
        std::thread helper([&] {
          kernel::ClockThread self("helper");
          joined = true;
          mutex_lock(&m);
          down(&never);
        });
        while (!joined) std::this_thread::yield();
        msleep(1);
        mutex_lock(&m);
      },
      "deadlock: every task is blocked.*\n.*(main waits in &m|helper waits in semaphore)");
}

TEST(Clock, RealClockSleepsInRealTime) {
  Host host(kernel::HostOptions{kernel::ClockMode::Real});
  auto wall = std::chrono::steady_clock::now();
  Time before = host.now();
  msleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - wall, 20ms);
  EXPECT_GE(host.now() - before, 20ms);
}

}  // namespace
