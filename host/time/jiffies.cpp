/*
 * Converts between host time and ticks in integer arithmetic, rounding times down to a tick and
 * ticks up to an instant, and builds the wake-up times of sleeps and timeouts from these two
 * steps.
 */
#include "host/time/jiffies.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "host/host.h"

namespace host {
namespace {

constexpr std::int64_t kNsPerSec = 1'000'000'000;
constexpr unsigned kMaxHz = 10000;

// schedule_timeout's "no limit" (the kernel's MAX_SCHEDULE_TIMEOUT).
constexpr unsigned long kMaxScheduleTimeout = LONG_MAX;

}  // namespace

Jiffies::Jiffies(unsigned hz) : hz_(hz) {
  if (hz == 0 || hz > kMaxHz) {
    std::fprintf(stderr, "orv host: HZ=%u is out of range (1 to %u)\n", hz, kMaxHz);
    std::abort();
  }
}

std::uint64_t Jiffies::at(Time t) const {
  if (t.count() <= 0) return 0;
  // The product needs 128 bits: at HZ 10000 it outgrows 64 after about 21 days.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(t.count()) * hz_ / kNsPerSec);
}

Time Jiffies::tick(std::uint64_t j) const {
  // Adding hz_ - 1 rounds up, so at() of the result gives j again.
  const unsigned __int128 ns = (static_cast<unsigned __int128>(j) * kNsPerSec + hz_ - 1) / hz_;
  if (ns > static_cast<unsigned __int128>(Time::max().count())) return Time::max();
  return Time(static_cast<Time::rep>(ns));
}

unsigned long Jiffies::msecs_to_jiffies(unsigned int m) const {
  // A "negative" count means no limit.
  if (static_cast<int>(m) < 0) return kMaxJiffyOffset;
  // At HZ 100, 15 ms gives (1500 + 999) / 1000 = 2 ticks.
  return static_cast<unsigned long>((std::uint64_t{m} * hz_ + 999) / 1000);
}

Time Jiffies::msleep_wakeup(Time called, unsigned int m) const {
  return tick(at(called) + msecs_to_jiffies(m) + 1);
}

std::optional<Time> Jiffies::timeout_expiry(Time called, unsigned long timeout) const {
  if (timeout >= kMaxScheduleTimeout) return std::nullopt;
  // A timer due now or earlier fires on the next tick.
  const Time t = tick(at(called) + (timeout ? timeout : 1));
  // tick() saturates at the end of time, which counts as no limit.
  if (t == Time::max()) return std::nullopt;
  return t;
}

const Jiffies& host_jiffies() { return Host::current().jiffies(); }

Time msleep_wakeup(Time called, unsigned int m) { return host_jiffies().msleep_wakeup(called, m); }

}  // namespace host
