#include "host/mm/uaccess.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <string>

#include "host/locking/context.h"
#include "host/locking/report.h"
#include "host/sched/task.h"

extern "C" {
#include <linux/uaccess.h>
}

namespace host {
namespace {

thread_local AddressSpace* this_space = nullptr;

std::size_t pages_for(std::size_t bytes) {
  return std::max<std::size_t>(1, (bytes + AddressSpace::kPageSize - 1) / AddressSpace::kPageSize);
}

// Where user address spaces are reserved: a 32-bit MIPS process's user
// segment (kuseg) ends at 0x80000000, where the kernel's begins, and its
// programs are linked at 0x00400000. Windows are tried at whole MiBs, so
// about two thousand processes of the default size fit.
constexpr std::uintptr_t kUserBottom = 0x00400000;
constexpr std::uintptr_t kReserveAlign = 0x00100000;

// The first free stretch of `bytes` from kUserBottom on and below
// kUserTop, reserved with no access; nullptr when there is none.
void* reserve_below_user_top(std::size_t bytes) {
  const std::uintptr_t step = (bytes + kReserveAlign - 1) / kReserveAlign * kReserveAlign;
  for (std::uintptr_t at = kUserBottom; at + bytes <= AddressSpace::kUserTop; at += step) {
    void* w = mmap(reinterpret_cast<void*>(at), bytes, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (w == MAP_FAILED) continue;
    // Kernels before 4.17 take the flag for a hint and may map elsewhere.
    if (w == reinterpret_cast<void*>(at)) return w;
    munmap(w, bytes);
  }
  return nullptr;
}

}  // namespace

AddressSpace::AddressSpace(std::size_t pages) : window_pages_(pages) {
  void* w = reserve_below_user_top(pages * kPageSize);
  if (!w) {
    std::perror("orv host: cannot reserve a user address space below 0x80000000");
    std::abort();
  }
  window_ = static_cast<std::byte*>(w);
}

AddressSpace::~AddressSpace() { munmap(window_, window_pages_ * kPageSize); }

unsigned long AddressSpace::map(std::size_t bytes, UserProt prot, std::span<const std::byte> content) {
  const std::size_t pages = pages_for(std::max(bytes, content.size()));
  std::lock_guard g(lock_);
  // The first gap that holds the mapping and one unmapped page after it.
  std::size_t first = 0;
  for (const auto& [start, m] : mappings_) {
    if (first + pages + 1 <= start) break;
    first = start + m.pages + 1;
  }
  if (first + pages + 1 > window_pages_) return 0;
  Mapping m{pages, prot, std::vector<std::byte>(pages * kPageSize)};
  std::copy(content.begin(), content.end(), m.bytes.begin());
  mappings_.emplace(first, std::move(m));
  return reinterpret_cast<unsigned long>(window_ + first * kPageSize);
}

bool AddressSpace::unmap(unsigned long addr) {
  std::lock_guard g(lock_);
  auto [m, offset] = find(addr);
  if (!m || offset != 0) return false;
  mappings_.erase((addr - reinterpret_cast<unsigned long>(window_)) / kPageSize);
  return true;
}

unsigned long AddressSpace::end_of(unsigned long addr) const {
  std::lock_guard g(lock_);
  auto [m, offset] = find(addr);
  return m ? addr - offset + m->pages * kPageSize : 0;
}

std::pair<const AddressSpace::Mapping*, std::size_t> AddressSpace::find(unsigned long addr) const {
  const auto base = reinterpret_cast<unsigned long>(window_);
  if (addr < base || addr >= base + window_pages_ * kPageSize) return {nullptr, 0};
  const std::size_t page = (addr - base) / kPageSize;
  auto it = mappings_.upper_bound(page);
  if (it == mappings_.begin()) return {nullptr, 0};
  --it;
  if (page >= it->first + it->second.pages) return {nullptr, 0};
  return {&it->second, addr - base - it->first * kPageSize};
}

std::size_t AddressSpace::accessible(unsigned long addr, std::size_t n, bool write) const {
  // Mappings never touch (a guard page lies between two), so an access runs
  // within one mapping or stops at its end.
  auto [m, offset] = find(addr);
  if (!m || (write && m->prot == UserProt::ReadOnly)) return 0;
  return std::min(n, m->bytes.size() - offset);
}

bool AddressSpace::store(unsigned long addr, std::span<const std::byte> bytes) {
  std::lock_guard g(lock_);
  if (accessible(addr, bytes.size(), true) != bytes.size()) return false;
  auto [m, offset] = find(addr);
  if (bytes.empty()) return true;
  std::copy(bytes.begin(), bytes.end(), m->bytes.begin() + offset);
  return true;
}

std::optional<std::vector<std::byte>> AddressSpace::load(unsigned long addr, std::size_t n) const {
  std::lock_guard g(lock_);
  if (accessible(addr, n, false) != n) return std::nullopt;
  if (n == 0) return std::vector<std::byte>{};
  auto [m, offset] = find(addr);
  return std::vector<std::byte>(m->bytes.begin() + offset, m->bytes.begin() + offset + n);
}

std::size_t AddressSpace::copy_from(void* to, unsigned long from, std::size_t n) const {
  std::lock_guard g(lock_);
  const std::size_t k = accessible(from, n, false);
  if (k) {
    auto [m, offset] = find(from);
    std::memcpy(to, m->bytes.data() + offset, k);
  }
  std::memset(static_cast<std::byte*>(to) + k, 0, n - k);
  return n - k;
}

std::size_t AddressSpace::copy_to(unsigned long to, const void* from, std::size_t n) {
  std::lock_guard g(lock_);
  const std::size_t k = accessible(to, n, true);
  if (k) {
    auto [m, offset] = find(to);
    std::memcpy(m->bytes.data() + offset, from, k);
  }
  return n - k;
}

AddressSpace* AddressSpace::current() { return this_space; }

AddressSpace::Use::Use(AddressSpace& space) : previous_(this_space) { this_space = &space; }
AddressSpace::Use::~Use() { this_space = previous_; }

// A copy in a task without a user process (a work item, a timer, a kernel
// thread): on the target the copy goes through whatever user space is
// mapped at the time, some other process's.
static void report_no_process(const char* what) {
  const Task* task = current_task();
  report(ReportKind::Context, std::string(what) + " in task " + (task ? task->name : "(unknown)") +
                                  ", which has no user process: on the target it would reach another "
                                  "process's memory");
}

}  // namespace host

extern "C" unsigned long copy_from_user(void* to, const void __user* from, unsigned long n) {
  host::might_sleep("copy_from_user");
  const host::AddressSpace* space = host::AddressSpace::current();
  if (!space) {
    host::report_no_process("copy_from_user");
    std::memset(to, 0, n);
    return n;
  }
  return space->copy_from(to, reinterpret_cast<unsigned long>(from), n);
}

extern "C" unsigned long copy_to_user(void __user* to, const void* from, unsigned long n) {
  host::might_sleep("copy_to_user");
  host::AddressSpace* space = host::AddressSpace::current();
  if (!space) {
    host::report_no_process("copy_to_user");
    return n;
  }
  return space->copy_to(reinterpret_cast<unsigned long>(to), from, n);
}
