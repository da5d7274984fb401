// User memory: the address space of a user process, and the only way the
// module reaches it, copy_from_user and copy_to_user.
//
// An address space is a window of host address space reserved with no
// access at all (PROT_NONE); user addresses are addresses inside it, all
// below kUserTop as on the camera (32-bit MIPS: TASK_SIZE 0x80000000). The
// bytes of a mapping live elsewhere, in storage the window never exposes,
// so a module that dereferences a user address instead of copying faults at
// once, and no user address ever reaches host memory it was not given.
//
// Mappings come in whole pages, zero-filled, read-only or read-write, each
// followed by at least one unmapped page: a record that runs past the end of
// its mapping runs into nothing.
//
// The copies behave as the kernel's do: they stop at the first byte the
// process does not own with the access needed (an unmapped address, a
// read-only page for copy_to_user), return the number of bytes not copied,
// and copy_from_user zero-fills the part of the kernel buffer it could not
// fill. Bytes before the fault are copied, also by copy_to_user. A copy from
// a task that has no user process (a work item, the timer) copies nothing
// and is reported: on the target it would reach another process's memory.
// Both may sleep (a page fault would), so they must not be called from atomic
// context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace host {

enum class UserProt : std::uint8_t { ReadOnly, ReadWrite };

class AddressSpace {
 public:
  static constexpr std::size_t kPageSize = 4096;
  static constexpr std::size_t kDefaultPages = 256;
  static constexpr unsigned long kUserTop = 0x80000000;

  explicit AddressSpace(std::size_t pages = kDefaultPages);
  ~AddressSpace();
  AddressSpace(const AddressSpace&) = delete;
  AddressSpace& operator=(const AddressSpace&) = delete;

  // mmap: `bytes` rounded up to whole pages, zero-filled, with `content` at
  // its start. The user address of the first byte; 0 when the window is full.
  unsigned long map(std::size_t bytes, UserProt prot, std::span<const std::byte> content = {});
  // munmap of the mapping starting at `addr`; false if there is none.
  bool unmap(unsigned long addr);
  // The user address just past the last page of the mapping at `addr`
  // (where its guard page begins); 0 if there is no such mapping.
  unsigned long end_of(unsigned long addr) const;

  // The process's own loads and stores, which obey the same protection as
  // the module's copies: false (and nothing stored) when any byte of the
  // range is not mapped, or, for a store, not writable.
  bool store(unsigned long addr, std::span<const std::byte> bytes);
  std::optional<std::vector<std::byte>> load(unsigned long addr, std::size_t n) const;

  // The process's side of a record: a fresh mapping holding `value`.
  template <class T>
  unsigned long put(const T& value, UserProt prot = UserProt::ReadWrite) {
    static_assert(std::is_trivially_copyable_v<T>);
    return map(sizeof(T), prot, std::as_bytes(std::span(&value, 1)));
  }
  template <class T>
  bool store_value(unsigned long addr, const T& value) {
    return store(addr, std::as_bytes(std::span(&value, 1)));
  }
  template <class T>
  std::optional<T> get(unsigned long addr) const {
    static_assert(std::is_trivially_copyable_v<T>);
    auto bytes = load(addr, sizeof(T));
    if (!bytes) return std::nullopt;
    T value;
    std::memcpy(&value, bytes->data(), sizeof(T));
    return value;
  }

  // The module's copies: the number of bytes not copied.
  std::size_t copy_from(void* to, unsigned long from, std::size_t n) const;
  std::size_t copy_to(unsigned long to, const void* from, std::size_t n);

  // The address space of the calling thread's user process, or nullptr.
  static AddressSpace* current();

  // RAII: makes `space` the calling thread's address space for its lifetime.
  class Use {
   public:
    explicit Use(AddressSpace& space);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    AddressSpace* previous_;
  };

 private:
  struct Mapping {
    std::size_t pages;
    UserProt prot;
    std::vector<std::byte> bytes;
  };

  // The mapping holding user address `addr` and the offset of addr in it.
  std::pair<const Mapping*, std::size_t> find(unsigned long addr) const;
  std::pair<Mapping*, std::size_t> find(unsigned long addr) {
    auto [m, offset] = std::as_const(*this).find(addr);
    return {const_cast<Mapping*>(m), offset};
  }
  // How many bytes from `addr` on are accessible (with write access if
  // `write`), up to n.
  std::size_t accessible(unsigned long addr, std::size_t n, bool write) const;

  std::byte* window_ = nullptr;
  std::size_t window_pages_ = 0;
  mutable std::mutex lock_;
  std::map<std::size_t, Mapping> mappings_;  // by first page in the window
};

}  // namespace host
