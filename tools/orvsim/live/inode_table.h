// Inode numbers of the live mount: one for each path the kernel has looked
// up, kept for as long as the kernel holds lookups of it (FUSE's lookup
// count: each answered lookup adds one, a forget takes some away). Numbers
// are never reused, so a path that goes and comes back is a new inode.
//
// Guarded by its own lock: the table is shared by the request tasks and
// libfuse's thread (forget), whose order the kernel alone decides.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace orvsim::live {

class InodeTable {
 public:
  static constexpr std::uint64_t kRoot = 1;  // FUSE_ROOT_ID: "/"

  InodeTable();

  // One more lookup of `path`: its number.
  std::uint64_t remember(const std::string& path);
  // Takes `lookups` lookups away; the number goes with the last.
  void forget(std::uint64_t ino, std::uint64_t lookups);

  std::optional<std::string> path(std::uint64_t ino) const;
  // The number of `path` if the kernel holds it, else 0.
  std::uint64_t find(const std::string& path) const;
  std::size_t size() const;

 private:
  struct Entry {
    std::string path;
    std::uint64_t lookups = 0;
  };

  mutable std::mutex lock_;
  std::unordered_map<std::uint64_t, Entry> by_ino_;
  std::unordered_map<std::string, std::uint64_t> by_path_;
  std::uint64_t next_ = kRoot + 1;
};

}  // namespace orvsim::live
