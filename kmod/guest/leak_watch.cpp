#include "leak_watch.h"

#include <thread>

namespace guest {
namespace {

// kmemleak's MSECS_MIN_AGE, and a margin for the jiffies of a slow guest.
constexpr std::chrono::milliseconds kMinimumAge{5000};
constexpr std::chrono::milliseconds kMargin{500};

// Whether jiffies `a` is at or after `b` (the counter wraps: 32 bits, and
// the kernel starts it 5 minutes before the wrap).
bool at_or_after(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) >= 0; }

}  // namespace

LeakWatch::LeakWatch(Frames& frames) : frames_(frames), on_(Kmemleak::available()) {}

void LeakWatch::begin(int index) {
  if (on_) windows_.push_back({index, Kmemleak::jiffies()});
}

void LeakWatch::check() {
  if (!on_) return;
  for (const SuspectedLeak& leak : kmemleak_.scan()) tell(leak);
  last_check_ = std::chrono::steady_clock::now();
}

void LeakWatch::finish() {
  if (!on_ || windows_.empty()) return;
  std::this_thread::sleep_until(last_check_ + kMinimumAge + kMargin);
  check();
  check();
}

void LeakWatch::tell(const SuspectedLeak& leak) {
  const Window* owner = nullptr;
  for (const Window& w : windows_)
    if (at_or_after(leak.jiffies, w.start)) owner = &w;
  if (owner) frames_.leak(owner->script, leak.text);
  else frames_.note("kmemleak: before the first script (the kernel's own): " + leak.text);
}

}  // namespace guest
