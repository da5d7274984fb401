/*
 * Backs the kernel's allocation calls with malloc and keeps a table of live pointers and sizes. An
 * allocation enters its block and a free takes it out, so a pointer missing from the table is a
 * bad free, and what remains at unload is a leak. One mutex guards the table and the count of
 * failures to inject; it is not held while malloc or the checks for queued work and armed timers
 * run.
 */
#include "host/mm/memory.h"

#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/locking/context.h"
#include "host/locking/report.h"
#include "host/sched/work_queue.h"
#include "host/time/hrtimer.h"

extern "C" {
#include <linux/slab.h>
}

namespace host {

void* Memory::alloc(std::size_t size, bool zero) {
  {
    std::lock_guard g(lock_);
    if (fail_alloc_ > 0) {
      --fail_alloc_;
      return nullptr;
    }
  }
  // malloc(0) may return null, which a caller would take for a failed allocation.
  void* p = std::malloc(size ? size : 1);
  if (!p) return nullptr;
  if (zero) std::memset(p, 0, size);
  std::lock_guard g(lock_);
  live_[p] = size;
  return p;
}

void Memory::fail_next_alloc(unsigned n) {
  std::lock_guard g(lock_);
  // Replaces the count instead of adding to it, so 0 cancels failures still pending.
  fail_alloc_ = n;
}

void Memory::free(const void* ptr) {
  if (!ptr) return;
  std::size_t size = 0;
  {
    std::lock_guard g(lock_);
    auto it = live_.find(ptr);
    if (it == live_.end()) {
      report(ReportKind::Memory, "kfree of a pointer that kmalloc did not return or that was freed");
      return;
    }
    size = it->second;
    // Must come before the block goes back to malloc: another thread could get the same address at
    // once, and a later erase would remove its entry.
    live_.erase(it);
  }
  // debug_check_no_obj_freed: only the few queued and armed objects are
  // looked at, never the memory itself.
  WorkQueue::check_free(ptr, size);
  TimerBase::check_free(ptr, size);
  std::free(const_cast<void*>(ptr));
}

std::size_t Memory::live_objects() const {
  std::lock_guard g(lock_);
  return live_.size();
}

std::size_t Memory::live_bytes() const {
  std::lock_guard g(lock_);
  std::size_t n = 0;
  for (auto& [p, size] : live_) n += size;
  return n;
}

void Memory::report_leaks(const char* module) {
  std::unordered_map<const void*, std::size_t> leaked;
  {
    std::lock_guard g(lock_);
    leaked.swap(live_);
  }
  if (leaked.empty()) return;
  std::size_t bytes = 0;
  for (auto& [p, size] : leaked) bytes += size;
  report(ReportKind::Memory, std::string("memory leak: ") + std::to_string(leaked.size()) +
                                 " object(s), " + std::to_string(bytes) +
                                 " bytes, not freed at unload of " + module);
  for (auto& [p, size] : leaked) std::free(const_cast<void*>(p));
}

}  // namespace host

extern "C" void* kmalloc(size_t size, gfp_t flags) {
  // Comes before the allocation, so a call that is set to fail still has its context checked.
  if (!(flags & GFP_ATOMIC)) host::might_sleep("kmalloc");
  return host::Host::current().service<host::Memory>().alloc(size, false);
}

extern "C" void* kzalloc(size_t size, gfp_t flags) {
  if (!(flags & GFP_ATOMIC)) host::might_sleep("kmalloc");
  return host::Host::current().service<host::Memory>().alloc(size, true);
}

extern "C" void kfree(const void* ptr) { host::Host::current().service<host::Memory>().free(ptr); }
