/*
 * Keeps two maps that mirror each other, number to path and path to number, changed together under
 * one lock. remember adds an entry or counts a lookup, and forget removes it from both maps.
 */
#include "tools/orvsim/live/inode_table.h"

namespace orvsim::live {

InodeTable::InodeTable() {
  by_ino_[kRoot] = Entry{"/", 1};
  by_path_["/"] = kRoot;
}

std::uint64_t InodeTable::remember(const std::string& path) {
  std::lock_guard g(lock_);
  auto [it, added] = by_path_.try_emplace(path, next_);
  // next_ moves on only for a new path; a known one keeps its number.
  if (added) by_ino_[next_++] = Entry{path, 0};
  ++by_ino_[it->second].lookups;
  return it->second;
}

void InodeTable::forget(std::uint64_t ino, std::uint64_t lookups) {
  // The root is never looked up by name, so its entry must survive any forget.
  if (ino == kRoot) return;
  std::lock_guard g(lock_);
  auto it = by_ino_.find(ino);
  if (it == by_ino_.end()) return;
  if (it->second.lookups > lookups) {
    it->second.lookups -= lookups;
    return;
  }
  by_path_.erase(it->second.path);
  by_ino_.erase(it);
}

std::optional<std::string> InodeTable::path(std::uint64_t ino) const {
  std::lock_guard g(lock_);
  auto it = by_ino_.find(ino);
  if (it == by_ino_.end()) return std::nullopt;
  return it->second.path;
}

std::uint64_t InodeTable::find(const std::string& path) const {
  std::lock_guard g(lock_);
  auto it = by_path_.find(path);
  return it == by_path_.end() ? 0 : it->second;
}

std::size_t InodeTable::size() const {
  std::lock_guard g(lock_);
  return by_ino_.size();
}

}  // namespace orvsim::live
