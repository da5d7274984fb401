// A fake user address space for the fuzz targets, and the kernel's two
// copies over it (copy_from_user, copy_to_user in user_memory.cpp).
//
// Addresses are plain numbers of a 32-bit MIPS process: its user segment
// ends at 0x80000000. Pages of 4096 bytes are mapped one by one, read-only
// or read-write, and may touch, so a record can start in one kind of page
// and end in another. The copies behave as the target kernel's: a range
// that fails the segment check (any of addr, addr + n with bit 31 set) is
// not touched at all; otherwise the copy stops at the first byte the
// process does not own with the access needed, bytes before it are copied
// (copy_to_user included), copy_from_user zero-fills the rest of the
// kernel buffer, and both return the number of bytes not copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace fuzzshim {

enum class PageProt : std::uint8_t { None, ReadOnly, ReadWrite };

class UserMemory {
 public:
  static constexpr std::uint32_t kPageSize = 4096;
  static constexpr std::uint32_t kUserTop = 0x80000000;

  // Maps the page holding `addr` (zero-filled); None unmaps it.
  void map_page(std::uint32_t addr, PageProt prot);
  void clear() { pages_.clear(); }

  // The process's own view: the byte at addr, nullopt where nothing is
  // mapped. store() writes wherever a page is mapped, whatever its
  // protection (the process set up its memory before making it read-only).
  std::optional<std::uint8_t> byte(std::uint32_t addr) const;
  void store(std::uint32_t addr, std::uint8_t value);

  // The kernel's view: whether [addr, addr + n) passes the segment check and
  // every byte is mapped with the access needed.
  bool accessible(std::uint32_t addr, std::size_t n, bool write) const;

  // The copies' bodies: the number of bytes not copied.
  std::size_t copy_from(void* to, std::uint64_t from, std::size_t n) const;
  std::size_t copy_to(std::uint64_t to, const void* from, std::size_t n);

  // The whole mapped contents, to compare before and after a call.
  std::map<std::uint32_t, std::vector<std::uint8_t>> snapshot() const;

 private:
  struct Page {
    PageProt prot;
    std::vector<std::uint8_t> bytes;
  };
  static bool segment_ok(std::uint64_t addr, std::size_t n);
  // Bytes from addr on that the kernel may reach, up to n.
  std::size_t reachable(std::uint64_t addr, std::size_t n, bool write) const;

  std::map<std::uint32_t, Page> pages_;  // by page number
};

// The address space copy_from_user and copy_to_user use.
UserMemory& user_memory();

}  // namespace fuzzshim
