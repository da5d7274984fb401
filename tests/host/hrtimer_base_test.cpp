// High-resolution timers on the host: expiries on the virtual clock, the
// forward step, callbacks in atomic context, cancel waiting for a running
// callback, and the misuse the base reports.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/time/clock.h"
#include "host/locking/context.h"
#include "host/host.h"
#include "host/locking/report.h"
#include "host/time/hrtimer.h"
#include "tests/fixtures/host_fixture.h"

extern "C" {
#include <linux/completion.h>
#include <linux/delay.h>
#include <linux/hrtimer.h>
#include <linux/mutex.h>
}

namespace {

using namespace std::chrono_literals;
using host::Time;

// Arms hrtimers through the kernel calls, moves the host's virtual clock and checks which
// callbacks ran, when and in what context. Several tests use a Probe, whose callback notes each
// run in the object that holds the timer, and read those notes once the clock has moved. Callbacks
// run in the host's hrtimer task, hence the locks around the notes. A timer must be inactive
// before its probe goes away, because a later callback would write into it. Times are in
// nanoseconds.
constexpr ktime_t kInterval = 16666667;

// A timer and what its callback saw. The timer comes first, so the callback
// finds its probe from the timer's address.
struct Probe {
  hrtimer timer{};
  std::mutex lock;
  std::vector<Time> fired;
  std::vector<std::string> tasks;
  std::vector<bool> atomic;
  // The defaults, restart plus forward, make a periodic timer. A one-shot test sets
  // HRTIMER_NORESTART and turns forward off.
  hrtimer_restart ret = HRTIMER_RESTART;
  bool forward = true;

  // Every probe's expiries, in the order the callbacks ran.
  static inline std::mutex order_lock;
  // Shared by all probes and not emptied between tests, so a test that reads it clears it first.
  static inline std::vector<const Probe*> order;

  static Probe& of(hrtimer* t) { return *reinterpret_cast<Probe*>(t); }
  // Takes the two locks one after the other, never together, and holds neither when it forwards
  // the timer.
  static hrtimer_restart callback(hrtimer* t) {
    Probe& p = of(t);
    {
      std::lock_guard o(order_lock);
      order.push_back(&p);
    }
    {
      std::lock_guard g(p.lock);
      // The clock's time during the run, not the expiry that was asked for.
      p.fired.push_back(Time(hrtimer_cb_get_time(t)));
      p.tasks.push_back(host::current_task()->name);
      p.atomic.push_back(host::in_atomic());
    }
    // Has to come before a restart: an expiry that is not after now is reported as misuse.
    if (p.forward) hrtimer_forward_now(t, kInterval);
    return p.ret;
  }
  // Sets the function after hrtimer_init, since the kernel's version zeroes the timer. Calling arm
  // again starts over; tests that only re-arm call hrtimer_start_range_ns directly.
  void arm(ktime_t tim, hrtimer_mode mode) {
    hrtimer_init(&timer, CLOCK_MONOTONIC, mode);
    timer.function = callback;
    hrtimer_start_range_ns(&timer, tim, 0, mode);
  }
  // Returns a copy made under the lock, so the caller can compare it without holding anything.
  std::vector<Time> times() {
    std::lock_guard g(lock);
    return fired;
  }
};

class HrtimerBase : public orvtest::HostTest {
 protected:
  host::TimerBase& base() { return host::TimerBase::get(); }
};

TEST_F(HrtimerBase, RelativeTimerFiresEveryIntervalFromOneIntervalAfterItsStart) {
  host.advance(5ms);
  Probe p;
  p.arm(kInterval, HRTIMER_MODE_REL);
  // Six intervals are 100000002 ns, so the clock stops at exactly 105.000002 ms, and an expiry at
  // the target time itself still fires.
  host.advance_to(5ms + 6 * Time(kInterval));  // the sixth expiry included
  std::vector<Time> expected;
  for (int i = 1; i <= 6; ++i) expected.push_back(5ms + i * Time(kInterval));
  EXPECT_EQ(p.times(), expected);
  // 1 because the sixth callback re-armed the timer.
  EXPECT_EQ(hrtimer_cancel(&p.timer), 1);
  host.advance(100ms);
  EXPECT_EQ(p.times().size(), 6u) << "no expiry after the cancel";
  EXPECT_EQ(hrtimer_cancel(&p.timer), 0) << "not active any more";
}

TEST_F(HrtimerBase, AbsoluteOneShotFiresOnceAtItsTimeInTimerContext) {
  Probe p;
  p.ret = HRTIMER_NORESTART;
  p.forward = false;
  p.arm(ktime_set(0, 7000000), HRTIMER_MODE_ABS);
  EXPECT_TRUE(base().active(&p.timer));
  // Runs far past the expiry at 7 ms, so a second run would show up.
  host.advance(1s);
  EXPECT_EQ(p.times(), std::vector<Time>{7ms});
  EXPECT_EQ(p.tasks, std::vector<std::string>{"hrtimer"});
  EXPECT_EQ(p.atomic, std::vector<bool>{true});
  EXPECT_FALSE(base().active(&p.timer));
  EXPECT_EQ(hrtimer_cancel(&p.timer), 0);
}

TEST_F(HrtimerBase, StartingAnArmedTimerReArmsIt) {
  Probe p;
  p.arm(10 * NSEC_PER_MSEC, HRTIMER_MODE_REL);
  host.advance(5ms);
  // At 5 ms the expiry moves from 10 ms to 15 ms. The advance below ends at 16 ms and must see
  // only the later one.
  hrtimer_start_range_ns(&p.timer, 10 * NSEC_PER_MSEC, 0, HRTIMER_MODE_REL);
  // One entry, not two: the start replaced the earlier arming.
  EXPECT_EQ(base().armed(), 1u);
  host.advance(11ms);
  EXPECT_EQ(p.times(), std::vector<Time>{15ms});
  // This probe is periodic by default and would fire again at about 31.7 ms, after p is gone.
  hrtimer_cancel(&p.timer);
}

TEST_F(HrtimerBase, EqualExpiriesFireInTheOrderTheTimersWereArmed) {
  Probe a, b, c;
  // Armed as b, c, a, which differs from the declaration order, so the result cannot come from the
  // timers' place in memory.
  for (Probe* p : {&b, &c, &a}) {
    p->ret = HRTIMER_NORESTART;
    p->forward = false;
    p->arm(ktime_set(0, 3000000), HRTIMER_MODE_ABS);
  }
  // Re-arming moves a timer behind the others of its instant.
  hrtimer_start_range_ns(&b.timer, ktime_set(0, 3000000), 0, HRTIMER_MODE_ABS);
  {
    std::lock_guard o(Probe::order_lock);
    // Drops what probes of earlier tests left behind.
    Probe::order.clear();
  }
  host.advance(5ms);
  for (Probe* p : {&a, &b, &c}) EXPECT_EQ(p->times(), std::vector<Time>{3ms});
  std::lock_guard o(Probe::order_lock);
  // The queue b, c, a became c, a, b when b was armed again.
  EXPECT_EQ(Probe::order, (std::vector<const Probe*>{&c, &a, &b}));
}

// The first three are the input, overruns is the expected return value and after the expected new
// expiry.
struct ForwardCase {
  ktime_t expires, now, interval;
  std::uint64_t overruns;
  ktime_t after;
};

TEST_F(HrtimerBase, ForwardSkipsWholeIntervalsUntilTheExpiryLiesAfterNow) {
  // An expiry at or before now moves by (now - expires) / interval + 1 intervals, rounded down
  // before the 1 is added. From 0 with now 35 and interval 10 that is 4, giving 40; now 10 gives
  // 2, since an expiry equal to now has passed too. The large case is 999900 / 7 = 142842, plus 1,
  // and 100 + 142843 * 7 = 1000001. The last expiry still lies ahead, so it stays and the result
  // is 0.
  for (const ForwardCase& c : std::vector<ForwardCase>{{0, 0, 10, 1, 10},
                                                       {0, 5, 10, 1, 10},
                                                       {0, 9, 10, 1, 10},
                                                       {0, 10, 10, 2, 20},
                                                       {0, 35, 10, 4, 40},
                                                       {100, 1000000, 7, 142843, 1000001},
                                                       {50, 35, 10, 0, 50}}) {
    SCOPED_TRACE(::testing::Message() << c.expires << " " << c.now << " " << c.interval);
    hrtimer t{};
    hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
    // Set by hand on a timer that is never started, because forwarding a queued one is reported.
    t.expires = c.expires;
    EXPECT_EQ(hrtimer_forward(&t, c.now, c.interval), c.overruns);
    EXPECT_EQ(t.expires, c.after);
  }
}

// hrtimer_cancel while the callback runs waits for it to return, then tells
// whether the timer is still active: 1 when the callback re-armed it.
TEST_F(HrtimerBase, CancelWaitsForARunningCallback) {
  struct Case {
    const char* what;
    hrtimer_restart ret;
    int cancelled;
  };
  const Case cases[] = {
      {"callback re-arms", HRTIMER_RESTART, 1},
      {"callback does not re-arm", HRTIMER_NORESTART, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The timer has to stay the first member, since the callback casts its address to Blocking.
    // Each case gets a fresh object with its flags reset.
    struct Blocking {
      hrtimer timer{};
      hrtimer_restart ret;
      completion entered;
      std::atomic<host::Task*> canceller{nullptr};
      std::atomic<bool> finished{false};
    } b;
    b.ret = c.ret;
    init_completion(&b.entered);
    hrtimer_init(&b.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
    b.timer.function = [](hrtimer* t) {
      Blocking& s = *reinterpret_cast<Blocking*>(t);
      complete(&s.entered);
      // Spins (holding virtual time still) until the canceller waits for it.
      auto waits_in_cancel = [&s] {
        // The clock's lock is held while another task's state and waiting place are read.
        std::lock_guard g(host::Host::current().clock().lock());
        host::Task* c = s.canceller.load();
        // The pointer is null until the test has stored it, and the callback simply keeps spinning
        // until then.
        return c && c->state == host::Task::State::Blocked &&
               std::string(c->where) == "hrtimer_cancel: callback running";
      };
      while (!waits_in_cancel()) std::this_thread::yield();
      // Set before returning, so the canceller can tell whether hrtimer_cancel really waited.
      s.finished = true;
      if (s.ret == HRTIMER_RESTART) hrtimer_forward_now(t, kInterval);
      return s.ret;
    };
    // The count carries on from case to case, so only the difference is checked.
    const std::uint64_t expiries = base().expiries();
    hrtimer_start_range_ns(&b.timer, NSEC_PER_MSEC, 0, HRTIMER_MODE_REL);

    int cancelled = -1;
    bool finished_first = false;
    orvtest::HelperTask canceller("canceller", [&] {
      // Makes sure the callback is already running when the cancel begins.
      wait_for_completion(&b.entered);
      cancelled = hrtimer_cancel(&b.timer);
      finished_first = b.finished;
    });
    b.canceller = &canceller.task();
    canceller.join();
    EXPECT_EQ(cancelled, c.cancelled);
    EXPECT_TRUE(finished_first) << "hrtimer_cancel returned before the callback did";
    EXPECT_FALSE(base().active(&b.timer));
    // Time enough for several intervals: a re-armed timer that survived the cancel would raise the
    // count above 1.
    host.advance(100ms);
    EXPECT_EQ(base().expiries() - expiries, 1u);
  }
}

TEST_F(HrtimerBase, SleepingInACallbackIsReported) {
  // Static because the timer's function is a plain pointer, so the lambda cannot capture anything.
  static struct mutex m;
  mutex_init(&m);
  Probe p;
  hrtimer_init(&p.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
  p.timer.function = [](hrtimer*) {
    mutex_lock(&m);
    mutex_unlock(&m);
    return HRTIMER_NORESTART;
  };
  hrtimer_start_range_ns(&p.timer, NSEC_PER_MSEC, 0, HRTIMER_MODE_REL);
  host.advance(2ms);
  expect_report("sleeping function called from invalid context: mutex_lock");
}

TEST_F(HrtimerBase, MisuseIsReported) {
  struct Case {
    const char* what;
    void (*act)();
    const char* report;
  };
  // Shared by the cases through static storage, as act is a plain function pointer. Each case must
  // leave the probe idle for the next.
  static Probe probe;
  const Case cases[] = {
      {"start of a timer never initialised",
       [] {
         static hrtimer t{};
         hrtimer_start_range_ns(&t, 1, 0, HRTIMER_MODE_REL);
       },
       "never initialised"},
      {"forward of a queued timer",
       [] {
         // One second ahead and the clock does not move, so the timer is still queued when it is
         // forwarded.
         probe.arm(NSEC_PER_SEC, HRTIMER_MODE_REL);
         hrtimer_forward(&probe.timer, ktime_get(), kInterval);
         hrtimer_cancel(&probe.timer);
       },
       "while it is queued"},
      {"restart without moving the expiry",
       [] {
         // Asks for a restart but leaves the expiry at 1 ms, which is already reached when the
         // callback returns.
         probe.forward = false;
         probe.ret = HRTIMER_RESTART;
         probe.arm(NSEC_PER_MSEC, HRTIMER_MODE_REL);
         host::Host::current().advance(2ms);
         probe.forward = true;
       },
       "restarted with its expiry not after now"},
      {"cancel from the timer's own callback",
       [] {
         hrtimer_init(&probe.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
         // Replaces the probe's usual callback, so this run is not noted in fired.
         probe.timer.function = [](hrtimer* t) {
           hrtimer_cancel(t);
           return HRTIMER_NORESTART;
         };
         hrtimer_start_range_ns(&probe.timer, NSEC_PER_MSEC, 0, HRTIMER_MODE_REL);
         host::Host::current().advance(2ms);
       },
       "from its own callback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    expect_report(c.report);
  }
  // No case leaves a timer queued, not even the faulty restart.
  EXPECT_EQ(base().armed(), 0u);
}

}  // namespace
