/*
 * Decides whether a buffer may be handed to DMA purely from its addresses. The calling thread's
 * stack is checked first and the loaded modules' segments second, so the answer names the first
 * rule broken. The buffer's bytes are not read.
 */
#include "host/mm/dma_debug.h"

#include <pthread.h>

#include <cstdint>

#include "host/module/module_loader.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace host {
namespace {

// The calling thread's stack, [low, high). Looked up once per thread:
// for the main thread glibc reads /proc/self/maps to find it.
struct StackRange {
  std::uintptr_t low = 0, high = 0;
};

StackRange current_stack() {
  thread_local const StackRange range = [] {
    StackRange r;
    pthread_attr_t attr;
    // On failure the range stays [0, 0), which no buffer overlaps, so only the fake stack check is
    // left.
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return r;
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
      r.low = reinterpret_cast<std::uintptr_t>(addr);
      r.high = r.low + size;
    }
    pthread_attr_destroy(&attr);
    return r;
  }();
  return range;
}

bool in_fake_stack([[maybe_unused]] const void* p) {
#if defined(__SANITIZE_ADDRESS__)
  void* fake = __asan_get_current_fake_stack();
  return fake && __asan_addr_is_in_fake_stack(fake, const_cast<void*>(p), nullptr, nullptr);
#else
  return false;
#endif
}

bool on_stack(const void* buf, std::size_t len) {
  const StackRange s = current_stack();
  const auto begin = reinterpret_cast<std::uintptr_t>(buf);
  const std::uintptr_t end = begin + len;
  // With a stack of [0x1000, 0x2000), a buffer of 0x20 bytes at 0xff0 ends at 0x1010 and counts;
  // one ending at 0x1000 does not.
  if (begin < s.high && end > s.low) return true;
  return in_fake_stack(buf);
}

}  // namespace

std::optional<std::string> dma_unsafe(const void* buf, std::size_t len) {
  if (!buf || len == 0) return std::nullopt;
  if (on_stack(buf, len)) return "maps memory from stack";
  // The last byte, not one past it: a buffer ending exactly where a segment begins passes.
  const auto* last = static_cast<const char*>(buf) + len - 1;
  const Module* m = Module::containing(buf);
  if (!m) m = Module::containing(last);
  if (m) return "maps memory from module " + m->name() + "'s image";
  return std::nullopt;
}

}  // namespace host
