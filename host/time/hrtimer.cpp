// High-resolution timers: the timer base and the module-facing calls.
#include <sys/prctl.h>

#include <cstdio>

#include "host/locking/context.h"
#include "host/host.h"
#include "host/module/module_loader.h"
#include "host/locking/report.h"
#include "host/time/hrtimer.h"

extern "C" {
#include <linux/hrtimer.h>
#include <linux/module.h>
}

namespace host {
namespace {

// hrtimer.state: an initialisation mark in the upper bits, flags below.
constexpr unsigned kInitMark = 0x68720000u;  // "hr"
constexpr unsigned kMarkMask = 0xffff0000u;
// Both flags can be set at once: a callback that starts its own timer leaves the state at
// 0x68720003, running and queued again.
constexpr unsigned kQueued = 0x1u;
constexpr unsigned kRunning = 0x2u;

// Lets check_free find the base without creating one, and get() skip the service lookup.
std::atomic<TimerBase*> instance{nullptr};

// The flags are masked off, so an armed or running timer still counts as initialised, while
// zero-filled memory does not.
bool initialised(const hrtimer* t) { return (t->state & kMarkMask) == kInitMark; }

std::string describe(const hrtimer* t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "hrtimer %p", static_cast<const void*>(t));
  return buf;
}

}  // namespace

TimerBase::TimerBase()
    : clock_(host_clock()),
      unload_check_(Host::current().service<UnloadChecks>().add(
          [this](const module* owner, const std::string& name) { check_unload(owner, name); })),
      thread_("hrtimer", [this](Task& self) { run(self); }) {
  // Published last, when the members exist; from here on check_free looks at the queue.
  instance.store(this, std::memory_order_release);
}

// The base stays the host's until its thread is gone: a callback still
// running calls back into it.
TimerBase::~TimerBase() {
  {
    // Flag and wake-up share one hold of the lock, so the thread either sees stopping_ at its loop
    // test or is already blocked and gets woken. The join must come after the unlock, as the
    // thread needs the lock to leave its loop.
    std::unique_lock lk(clock_.lock());
    stopping_ = true;
    clock_.wake(thread_.task());
  }
  thread_.join();
  instance.store(nullptr, std::memory_order_release);
}

TimerBase& TimerBase::get() {
  if (TimerBase* base = instance.load(std::memory_order_acquire)) return *base;
  return Host::current().service<TimerBase>();
}

// Each pass looks at the front of the queue afresh, because blocking, spinning and running a
// callback all release the lock and the queue may have changed. That is also why the result of
// block is ignored: woken early or on time, the loop decides again.
void TimerBase::run(Task& self) {
  // The module asks for no slack; let the real clock's waits be as exact as
  // the machine gives them.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::unique_lock lk(clock_.lock());
  while (!stopping_) {
    if (queue_.empty()) {
      clock_.block(lk, self, "hrtimer: no timer armed", std::nullopt);
      continue;
    }
    const ktime first = queue_.begin()->expires;
    const ktime now = clock_.now().count();
    // An expiry equal to now is due: the virtual clock stops exactly on the deadline, so this test
    // must be false there.
    if (first > now) {
      const ktime margin = spin_margin_ns_.load(std::memory_order_relaxed);
      if (clock_.mode() == ClockMode::Real && first - now <= margin) {
        // A hardware timer fires on time; a sleeping thread wakes when the
        // machine gets round to it. The last stretch is spun, without the
        // lock (timers may be armed and cancelled meanwhile: re-checked).
        lk.unlock();
        while (clock_.now().count() < first) {
        }
        lk.lock();
        continue;
      }
      // With an expiry of 1000000 ns and a margin of 100000, the real clock's sleep ends at
      // 900000; the next pass finds at most 100000 left and spins.
      const ktime wake = clock_.mode() == ClockMode::Real ? first - margin : first;
      clock_.block(lk, self, "hrtimer: next expiry", Time(wake));
      continue;
    }
    expire_first(lk);
  }
}

// Called with the lock held and a timer queued, and returns with the lock held. The timer leaves
// the queue before its callback runs, so the callback can arm it again through start.
void TimerBase::expire_first(std::unique_lock<std::mutex>& lk) {
  hrtimer* t = queue_.begin()->timer;
  queue_.erase(queue_.begin());
  t->state = (t->state & ~kQueued) | kRunning;
  running_ = t;
  expiries_.fetch_add(1, std::memory_order_relaxed);

  hrtimer_restart (*fn)(hrtimer*) = t->function;
  // Stays so when there is no callback, which keeps such a timer from being queued again.
  hrtimer_restart ret = HRTIMER_NORESTART;
  // The callback may call start, forward or cancel, which take this same non-recursive mutex.
  lk.unlock();
  if (fn) {
    AtomicContext atomic;
    ret = fn(t);
  } else {
    report(ReportKind::Usage, describe(t) + " expired with no callback");
  }
  lk.lock();

  running_ = nullptr;
  // The callback's timer was freed meanwhile, so `t` must not be read or written any more; tasks
  // waiting in cancel still have to be released.
  if (running_freed_) {
    running_freed_ = false;
    for (Task* w : cancel_waiters_) clock_.wake(*w);
    cancel_waiters_.clear();
    return;
  }
  t->state &= ~kRunning;
  // If the timer was started during the callback, that arming stands and the return value adds
  // nothing.
  if (ret == HRTIMER_RESTART && !(t->state & kQueued)) {
    if (t->expires > clock_.now().count()) {
      enqueue(t);
    } else {
      report(ReportKind::Usage, describe(t) + " restarted with its expiry not after now (" +
                                    std::to_string(t->expires) +
                                    " ns): its callback would run again "
                                    "at once; forward it first");
    }
  }
  // Woken after the requeue decision and under the same lock, so a waiting cancel sees the final
  // kQueued flag and can take the timer off again.
  for (Task* w : cancel_waiters_) clock_.wake(*w);
  cancel_waiters_.clear();
}

void TimerBase::enqueue(hrtimer* t) {
  if (t->state & kQueued) {
    report(ReportKind::Clock, describe(t) + " queued twice");
    return;
  }
  // A fresh number for each arming puts equal expiries in arming order. Expiry and number together
  // are the queue key, so neither may change while the timer is queued.
  t->seq = ++next_seq_;
  auto [it, fresh] = queue_.insert(Entry{t->expires, t->seq, t});
  if (!fresh) report(ReportKind::Clock, describe(t) + " queued twice");
  t->state |= kQueued;
  // A new first expiry: the thread must sleep less long.
  if (it == queue_.begin()) clock_.wake(thread_.task());
}

void TimerBase::dequeue(hrtimer* t) {
  if (!(t->state & kQueued)) return;
  // The key is rebuilt from the timer's own fields, so callers dequeue first and change `expires`
  // or `seq` afterwards.
  if (queue_.erase(Entry{t->expires, t->seq, t}) != 1)
    report(ReportKind::Clock, describe(t) + " marked queued but not in the queue");
  t->state &= ~kQueued;
}

void TimerBase::init(hrtimer* t, int clock_id, int mode) {
  std::unique_lock lk(clock_.lock());
  if (initialised(t) && (t->state & (kQueued | kRunning))) {
    report(ReportKind::Usage, "hrtimer_init on " + describe(t) + " while it is armed");
    dequeue(t);
  }
  if (clock_id != CLOCK_MONOTONIC)
    report(ReportKind::Usage, "hrtimer_init: clock " + std::to_string(clock_id) +
                                  " is not CLOCK_MONOTONIC, the host's only timer clock");
  t->expires = 0;
  // The owner sets the callback after this call; a timer that expires without one is reported.
  t->function = nullptr;
  t->clockid = clock_id;
  t->mode = static_cast<hrtimer_mode>(mode);
  t->state = kInitMark;
  t->seq = 0;
}

void TimerBase::start(hrtimer* t, ktime tim, int mode) {
  std::unique_lock lk(clock_.lock());
  if (!initialised(t)) {
    report(ReportKind::Usage, "hrtimer_start on " + describe(t) + ", which was never initialised");
    return;
  }
  dequeue(t);  // starting an armed timer re-arms it
  // At now = 5000, a relative 2000 expires at 7000, while an absolute 2000 stays 2000, is already
  // due and fires on the thread's next pass.
  t->expires = (mode & HRTIMER_MODE_REL) ? clock_.now().count() + tim : tim;
  enqueue(t);
}

void TimerBase::check_free(const void* begin, std::size_t size) {
  TimerBase* base = instance.load(std::memory_order_acquire);
  if (!base) return;
  const auto lo = reinterpret_cast<std::uintptr_t>(begin);
  // One unsigned comparison tests both ends: with lo = 0x1000 and size 0x100, address 0x1080 gives
  // 0x80 and is inside, 0x1100 gives 0x100 and is not, and an address below lo wraps to a huge
  // value.
  auto inside = [&](const hrtimer* t) { return reinterpret_cast<std::uintptr_t>(t) - lo < size; };
  std::unique_lock lk(base->clock_.lock());
  // A running timer is not reported here; the mark tells expire_first to leave its memory alone.
  if (base->running_ && inside(base->running_)) base->running_freed_ = true;
  // Collected first, because dequeue erases from the set this loop walks.
  std::vector<hrtimer*> freed;
  for (const Entry& e : base->queue_)
    if (inside(e.timer)) freed.push_back(e.timer);
  for (hrtimer* t : freed) {
    report(ReportKind::Memory, "ODEBUG: free active (active state 0) object type: hrtimer hint: " +
                                   Module::describe_address(reinterpret_cast<const void*>(t->function)));
    base->dequeue(t);
  }
}

int TimerBase::cancel(hrtimer* t) {
  std::unique_lock lk(clock_.lock());
  if (!initialised(t)) return 0;
  Task* self = current_task();
  if (running_ == t && self == &thread_.task()) {
    report(ReportKind::Usage,
           "hrtimer_cancel of " + describe(t) + " from its own callback: it would wait for itself");
    dequeue(t);
    return 1;
  }
  // The kernel's loop on hrtimer_try_to_cancel: it cannot stop a running
  // callback (-1) and tries again until the callback has returned; then the
  // timer was active only if it is queued, that is re-armed.
  while (running_ == t) {
    Task& me = require_task("hrtimer_cancel");
    // Added on each round, since expire_first empties the list when it wakes the waiters. The wait
    // has no deadline: the end of the callback releases it.
    cancel_waiters_.push_back(&me);
    clock_.block(lk, me, "hrtimer_cancel: callback running", std::nullopt);
  }
  const int was_active = (t->state & kQueued) ? 1 : 0;
  dequeue(t);
  return was_active;
}

std::uint64_t TimerBase::forward(hrtimer* t, ktime now, ktime interval) {
  std::unique_lock lk(clock_.lock());
  if (!initialised(t)) {
    report(ReportKind::Usage,
           "hrtimer_forward on " + describe(t) + ", which was never initialised");
    return 0;
  }
  // Moving the expiry of a queued timer would break its key in the queue.
  if (t->state & kQueued) {
    report(ReportKind::Usage, "hrtimer_forward on " + describe(t) + " while it is queued");
    return 0;
  }
  if (interval <= 0) {
    report(ReportKind::Usage, "hrtimer_forward with interval " + std::to_string(interval));
    return 0;
  }
  const ktime delta = now - t->expires;
  if (delta < 0) return 0;
  // Whole intervals only, until the expiry lies after now: missed periods
  // are skipped, not made up.
  std::uint64_t overruns = static_cast<std::uint64_t>(delta / interval) + 1;
  // With expiry 1000, interval 1000 and now 3500, delta is 2500, overruns is 2 + 1 = 3 and the
  // expiry becomes 4000. At now = 3000 it is 4000 too, so the result lies after now even on an
  // exact multiple.
  t->expires += static_cast<ktime>(overruns) * interval;
  return overruns;
}

TimerBase::ktime TimerBase::now() const { return clock_.now().count(); }

// A timer whose callback runs is not counted unless it has been armed again.
std::size_t TimerBase::armed() const {
  std::unique_lock lk(clock_.lock());
  return queue_.size();
}

std::uint64_t TimerBase::expiries() const { return expiries_.load(std::memory_order_relaxed); }

bool TimerBase::active(const hrtimer* t) const {
  std::unique_lock lk(clock_.lock());
  return initialised(t) && (t->state & (kQueued | kRunning));
}

TimerBase::ktime TimerBase::expiry(const hrtimer* t) const {
  std::unique_lock lk(clock_.lock());
  return t->expires;
}

void TimerBase::check_unload(const module* owner, const std::string& name) {
  const Origin mod = origin_of_module(owner);
  if (!mod) return;
  std::unique_lock lk(clock_.lock());
  // Either address is enough: a timer allocated outside the module's image is still recognised by
  // its callback.
  auto in_module = [&](const hrtimer* t) {
    return origin_of_code(t) == mod || origin_of_code(reinterpret_cast<const void*>(t->function)) == mod;
  };
  // A running callback can only be reported, not undone; armed timers are also taken off the queue
  // below.
  if (running_ && in_module(running_))
    report(ReportKind::Module, "module " + name + " unloaded while the callback of its " +
                                   describe(running_) + " runs");
  std::vector<hrtimer*> left;
  for (const Entry& e : queue_)
    if (in_module(e.timer)) left.push_back(e.timer);
  for (hrtimer* t : left) {
    report(ReportKind::Module, "module " + name + " unloaded with its " + describe(t) +
                                   " armed: it would fire into freed code");
    dequeue(t);
  }
}

}  // namespace host

using host::TimerBase;

extern "C" {

void hrtimer_init(struct hrtimer* timer, int clock_id, enum hrtimer_mode mode) {
  TimerBase::get().init(timer, clock_id, mode);
}

void hrtimer_start_range_ns(struct hrtimer* timer, ktime_t tim, u64, enum hrtimer_mode mode) {
  // The slack is not used: a timer fires at its expiry, as with slack 0.
  TimerBase::get().start(timer, tim, mode);
}

int hrtimer_cancel(struct hrtimer* timer) { return TimerBase::get().cancel(timer); }

u64 hrtimer_forward(struct hrtimer* timer, ktime_t now, ktime_t interval) {
  return TimerBase::get().forward(timer, now, interval);
}

// The timer is ignored, as one base and one clock serve them all.
ktime_t hrtimer_cb_get_time(struct hrtimer*) { return TimerBase::get().now(); }

}  // extern "C"
