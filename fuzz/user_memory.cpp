/*
 * Backs the kernel's two copy calls with a map from page number to protection and bytes. Each copy
 * asks reachable() how long a prefix of the range it may touch, moves that prefix byte by byte
 * through byte() or store(), and returns the remainder. One shared instance holds the pages, so
 * whatever map_page() and store() set up is what the next copy sees.
 */
#include "user_memory.h"

#include <cstring>

namespace fuzzshim {

void UserMemory::map_page(std::uint32_t addr, PageProt prot) {
  const std::uint32_t page = addr / kPageSize;
  if (prot == PageProt::None) {
    pages_.erase(page);
    return;
  }
  // Mapping a page again replaces it: its earlier bytes are lost and it reads as zeros.
  pages_[page] = Page{prot, std::vector<std::uint8_t>(kPageSize)};
}

std::optional<std::uint8_t> UserMemory::byte(std::uint32_t addr) const {
  const auto it = pages_.find(addr / kPageSize);
  if (it == pages_.end()) return std::nullopt;
  return it->second.bytes[addr % kPageSize];
}

void UserMemory::store(std::uint32_t addr, std::uint8_t value) {
  const auto it = pages_.find(addr / kPageSize);
  if (it != pages_.end()) it->second.bytes[addr % kPageSize] = value;
}

// 32-bit MIPS access_ok: the address, its end and the size all below the
// kernel segment, so a range that ends exactly at 0x80000000 is refused too.
bool UserMemory::segment_ok(std::uint64_t addr, std::size_t n) {
  // The complement is taken in 64 bits, giving 0xffffffff80000000, so a sum that carries past 32
  // bits is refused too instead of wrapping to a low address.
  const std::uint64_t mask = ~std::uint64_t{kUserTop - 1};
  return ((addr | (addr + n) | n) & mask) == 0;
}

std::size_t UserMemory::reachable(std::uint64_t addr, std::size_t n, bool write) const {
  if (!segment_ok(addr, n)) return 0;
  std::size_t k = 0;
  while (k < n) {
    // Looked up per byte, since the range may cross pages: from 0x1ffe with n = 4, page 1 mapped
    // and page 2 not, k ends at 2. The cast loses nothing, as the segment check has kept addr + k
    // below 0x80000000.
    const auto it = pages_.find(static_cast<std::uint32_t>((addr + k) / kPageSize));
    if (it == pages_.end() || (write && it->second.prot != PageProt::ReadWrite)) break;
    ++k;
  }
  return k;
}

bool UserMemory::accessible(std::uint32_t addr, std::size_t n, bool write) const {
  return reachable(addr, n, write) == n;
}

std::size_t UserMemory::copy_from(void* to, std::uint64_t from, std::size_t n) const {
  const std::size_t k = reachable(from, n, false);
  auto* out = static_cast<std::uint8_t*>(to);
  for (std::size_t i = 0; i < k; ++i) out[i] = *byte(static_cast<std::uint32_t>(from + i));
  // A range refused by the segment check has k = 0, so the whole buffer is zeroed.
  std::memset(out + k, 0, n - k);
  return n - k;
}

std::size_t UserMemory::copy_to(std::uint64_t to, const void* from, std::size_t n) {
  const std::size_t k = reachable(to, n, true);
  const auto* in = static_cast<const std::uint8_t*>(from);
  // store() ignores protection; the write flag given to reachable() is what keeps read-only pages
  // unchanged.
  for (std::size_t i = 0; i < k; ++i) store(static_cast<std::uint32_t>(to + i), in[i]);
  return n - k;
}

std::map<std::uint32_t, std::vector<std::uint8_t>> UserMemory::snapshot() const {
  std::map<std::uint32_t, std::vector<std::uint8_t>> out;
  for (const auto& [page, p] : pages_) out.emplace(page, p.bytes);
  return out;
}

UserMemory& user_memory() {
  static UserMemory memory;
  return memory;
}

}  // namespace fuzzshim

// The kernel's copies, over user_memory(). Kernel headers last: their
// macros clash with the C++ library.
extern "C" {
#include <linux/uaccess.h>
}

extern "C" unsigned long copy_from_user(void* to, const void __user* from, unsigned long n) {
  return fuzzshim::user_memory().copy_from(to, reinterpret_cast<std::uintptr_t>(from), n);
}

extern "C" unsigned long copy_to_user(void __user* to, const void* from, unsigned long n) {
  return fuzzshim::user_memory().copy_to(reinterpret_cast<std::uintptr_t>(to), from, n);
}
