// The open files (or directory listings) of the live mount, by the handle
// the kernel quotes back in later requests (FUSE's fh).
//
// The kernel alone orders an open's answer and the next request on that
// file, and neither ThreadSanitizer nor the host's clock sees that order; so
// a handle is published and looked up under this table's lock, which gives
// each request a happens-before edge to the task that opened the file.
// Requests hold their own reference: a release that comes while an
// interrupted request is still running in the driver drops only the table's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace orvsim::live {

template <class T>
class HandleTable {
 public:
  std::uint64_t add(std::shared_ptr<T> handle) {
    std::lock_guard g(lock_);
    const std::uint64_t fh = next_++;
    handles_.emplace(fh, std::move(handle));
    return fh;
  }

  std::shared_ptr<T> get(std::uint64_t fh) const {
    std::lock_guard g(lock_);
    auto it = handles_.find(fh);
    return it == handles_.end() ? nullptr : it->second;
  }

  std::shared_ptr<T> take(std::uint64_t fh) {
    std::lock_guard g(lock_);
    auto it = handles_.find(fh);
    if (it == handles_.end()) return nullptr;
    std::shared_ptr<T> handle = std::move(it->second);
    handles_.erase(it);
    return handle;
  }

  // Drops every handle (the mount is going); they are destroyed outside the lock.
  void clear() {
    std::unordered_map<std::uint64_t, std::shared_ptr<T>> gone;
    {
      std::lock_guard g(lock_);
      gone.swap(handles_);
    }
  }

  std::size_t size() const {
    std::lock_guard g(lock_);
    return handles_.size();
  }

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::uint64_t, std::shared_ptr<T>> handles_;
  std::uint64_t next_ = 1;
};

}  // namespace orvsim::live
