// The module's heap: kmalloc/kzalloc/kfree, counted so that memory not freed
// by the time the module unloads is reported.
#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace host {

class Memory {
 public:
  void* alloc(std::size_t size, bool zero);
  void free(const void* ptr);
  std::size_t live_objects() const;
  std::size_t live_bytes() const;
  // Reports every live allocation as a leak of `module` and forgets it.
  void report_leaks(const char* module);
  // Fault: the next n allocations fail (nullptr), as kmalloc can.
  void fail_next_alloc(unsigned n = 1);

 private:
  mutable std::mutex lock_;
  std::unordered_map<const void*, std::size_t> live_;
  unsigned fail_alloc_ = 0;
};

}  // namespace host
