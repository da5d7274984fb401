// The kernel's tick on the host clock: jiffies count ticks of 1/HZ s from 0
// at boot, and the sleeps that run on them (msleep, schedule_timeout and
// with it wait_for_completion_timeout) end on a tick boundary, as a kernel's
// do when the tick's timer interrupt wakes them.
//
//   jiffies(t)  = floor(t * HZ / 1 s)
//   tick(j)     = ceil(j * 1 s / HZ)        the first instant of jiffy j
//   msecs_to_jiffies(m) = ceil(m * HZ / 1000)   (m >= 2^31: MAX_JIFFY_OFFSET)
//   msleep(m) called at t wakes at tick(jiffies(t) + msecs_to_jiffies(m) + 1)
//   schedule_timeout(n) called at t expires at tick(jiffies(t) + max(n, 1))
//
// msleep adds the one tick because the call comes somewhere inside the
// current jiffy: a sleep of msecs_to_jiffies(m) whole ticks after it lasts at
// least m ms. With HZ = 100, msleep(200) lasts 200 to 210 ms, msleep(1)
// 10 to 20 ms. A timer due in the current jiffy or earlier fires on the
// next tick, hence the max: schedule_timeout(0) sleeps to the next tick.
//
// HZ is a host setting (HostOptions::hz); the default is the target's.
#pragma once

#include <cstdint>
#include <optional>

#include "hw/sim_time.h"

namespace host {

using hw::Time;

class Jiffies {
 public:
  // The target's CONFIG_HZ.
  static constexpr unsigned kTargetHz = 100;
  // The target's longest timeout (32-bit long: (LONG_MAX >> 1) - 1).
  static constexpr unsigned long kMaxJiffyOffset = 0x3ffffffeul;

  // `hz` from 1 to 10000; out-of-range values abort at boot.
  explicit Jiffies(unsigned hz = kTargetHz);

  unsigned hz() const { return hz_; }

  std::uint64_t at(Time t) const;     // jiffies at t (t >= 0)
  Time tick(std::uint64_t j) const;   // the instant jiffies becomes j
  unsigned long msecs_to_jiffies(unsigned int m) const;

  // Where msleep(m) called at `called` wakes.
  Time msleep_wakeup(Time called, unsigned int m) const;
  // Where schedule_timeout(timeout) called at `called` expires; nullopt for
  // MAX_SCHEDULE_TIMEOUT (no limit) and for an expiry beyond the clock's
  // range.
  std::optional<Time> timeout_expiry(Time called, unsigned long timeout) const;

 private:
  unsigned hz_;
};

// The running host's tick, and the wake-up of a msleep(m) called at
// `called` on it: the one place tests take msleep durations from.
const Jiffies& host_jiffies();
Time msleep_wakeup(Time called, unsigned int m);

}  // namespace host
