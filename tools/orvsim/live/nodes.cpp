/*
 * Holds fixed directory entries, link texts and files whose bytes come from callbacks. Opening a
 * content file checks the requested access against its mode and callbacks, then creates an open
 * file that shares those callbacks. Each open file keeps its own buffer, which show fills and
 * later reads copy from; writes go straight to store.
 */
#include "tools/orvsim/live/nodes.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "host/fs/credentials.h"
#include "host/locking/host_mutex.h"

namespace orvsim::live {

int access_wanted(int open_flags) {
  switch (open_flags & O_ACCMODE) {
    // The access mode is a value, not a set of flags: O_RDONLY is 0, so it can only be recognised
    // by falling to the default.
    case O_WRONLY: return host::kMayWrite;
    case O_RDWR: return host::kMayRead | host::kMayWrite;
    default: return host::kMayRead;
  }
}

Directory& Directory::add(std::string name, NodePtr node) {
  entries_.emplace_back(std::move(name), std::move(node));
  return *this;
}

NodeAttr Directory::attr() const { return {NodeType::Directory, 0755}; }

std::vector<std::string> Directory::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, node] : entries_) out.push_back(name);
  return out;
}

NodePtr Directory::find(std::string_view name) const {
  // With duplicate names the entry added first wins, though names() lists both.
  for (const auto& [n, node] : entries_)
    if (n == name) return node;
  return nullptr;
}

NodeAttr Link::attr() const {
  return {NodeType::Link, 0777, static_cast<off_t>(target_.size())};
}

namespace {

class OpenContent final : public OpenFile {
 public:
  explicit OpenContent(std::shared_ptr<const ContentFile::Ops> ops) : ops_(std::move(ops)) {}

  ssize_t read(off_t offset, std::span<char> out) override {
    std::lock_guard g(lock_);
    // After a failed show there is no content to continue, so a read at any offset asks again.
    if (offset == 0 || !shown_) {
      content_.clear();
      if (const int err = ops_->show(content_); err < 0) {
        shown_ = false;
        return err;
      }
      shown_ = true;
    }
    // Also keeps the subtraction below from wrapping. With 10 bytes of content, offset 8 copies 2
    // and offset 10 returns 0.
    if (offset >= static_cast<off_t>(content_.size())) return 0;
    const std::size_t n = std::min(out.size(), content_.size() - static_cast<std::size_t>(offset));
    std::memcpy(out.data(), content_.data() + offset, n);
    return static_cast<ssize_t>(n);
  }

  ssize_t write(off_t, std::span<const char> bytes) override {
    bytes = bytes.first(std::min(bytes.size(), kPageSize));  // as sysfs: the first page, a short write
    if (bytes.empty()) return 0;
    std::lock_guard g(lock_);
    // The buffer stays as it was: reads past offset 0 continue the old text until a read at 0.
    if (const int err = ops_->store(std::string_view(bytes.data(), bytes.size())); err < 0) return err;
    return static_cast<ssize_t>(bytes.size());
  }

 private:
  std::shared_ptr<const ContentFile::Ops> ops_;
  host::HostMutex lock_{"live content file"};
  bool shown_ = false;
  std::string content_;
};

}  // namespace

NodeAttr ContentFile::attr() const {
  NodeAttr a{NodeType::File, ops_->perm, ops_->size};
  if (ops_->mtime) a.mtime = ops_->mtime();
  return a;
}

int ContentFile::open(int flags, const Caller&, std::unique_ptr<OpenFile>& out) {
  const int want = access_wanted(flags);
  // O_RDWR must pass both tests: perm 0444 fails here even when a store is set.
  if ((want & host::kMayWrite) && (!(ops_->perm & 0222) || !ops_->store)) return -TARGET_EACCES;
  if ((want & host::kMayRead) && (!(ops_->perm & 0444) || !ops_->show)) return -TARGET_EACCES;
  out = std::make_unique<OpenContent>(ops_);
  return 0;
}

}  // namespace orvsim::live
