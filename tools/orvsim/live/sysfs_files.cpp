#include "tools/orvsim/live/sysfs_files.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "host/fs/sysfs_file.h"
#include "host/locking/host_mutex.h"
#include "tools/orvsim/live/datacache_files.h"
#include "tools/orvsim/live/nodes.h"

namespace orvsim::live {
namespace {

host::Credentials credentials(const Caller& caller) {
  return host::Credentials::user(caller.uid, caller.gid, caller.groups);
}

class OpenAttribute final : public OpenFile {
 public:
  explicit OpenAttribute(host::SysfsFile file) : file_(std::move(file)) {}

  // The kernel passes the file position with each read: a read from 0 (a
  // new reader, or one that seeked back) shows afresh; a read elsewhere than
  // where the last one ended starts over and skips to it. A show fills at
  // most a page, so a read at or past its end reads nothing, as in sysfs.
  ssize_t read(off_t offset, std::span<char> out) override {
    std::lock_guard g(lock_);
    if (offset < 0) return -TARGET_EINVAL;
    if (offset >= static_cast<off_t>(kPageSize)) return 0;
    if (offset != position_ || offset == 0) {
      file_.rewind();
      position_ = 0;
      char skip[kPageSize];
      while (position_ < offset) {
        const ssize_t n = file_.read(std::span(skip).first(static_cast<std::size_t>(offset - position_)));
        if (n <= 0) return n;
        position_ += n;
      }
    }
    const ssize_t n = file_.read(out);
    if (n > 0) position_ += n;
    return n;
  }

  ssize_t write(off_t, std::span<const char> bytes) override {
    return file_.write(std::string_view(bytes.data(), bytes.size()));
  }

 private:
  host::HostMutex lock_{"live sysfs file"};
  host::SysfsFile file_;
  off_t position_ = 0;
};

class Attribute final : public Node {
 public:
  Attribute(std::string path, mode_t mode) : path_(std::move(path)), mode_(mode) {}
  NodeAttr attr() const override {
    return {NodeType::File, mode_ & 07777, static_cast<off_t>(kPageSize)};
  }
  int open(int flags, const Caller& caller, std::unique_ptr<OpenFile>& out) override {
    host::SysfsFile file = host::SysfsFile::open(path_, flags, credentials(caller));
    if (file.error()) return file.error();
    out = std::make_unique<OpenAttribute>(std::move(file));
    return 0;
  }

 private:
  std::string path_;
  mode_t mode_;
};

// A directory of the host's sysfs ("" is its root), with entries of the
// live mount's own grafted in.
class SysfsDirectory final : public Node {
 public:
  explicit SysfsDirectory(std::string path, std::shared_ptr<Directory> grafts = nullptr)
      : path_(std::move(path)), grafts_(std::move(grafts)) {}

  NodeAttr attr() const override { return {NodeType::Directory, 0755}; }

  std::vector<std::string> names() const override {
    std::vector<std::string> out;
    host::sysfs_list(path_, &out);
    if (grafts_)
      for (std::string& n : grafts_->names())
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
    return out;
  }

  NodePtr find(std::string_view name) const override {
    if (grafts_)
      if (NodePtr graft = grafts_->find(name)) return graft;
    const std::string path = path_.empty() ? std::string(name) : path_ + "/" + std::string(name);
    host::SysfsStat st;
    if (host::sysfs_stat(path, &st, false) != 0) return nullptr;
    switch (st.kind) {
      case host::NodeKind::Dir: return std::make_shared<SysfsDirectory>(path);
      case host::NodeKind::File: return std::make_shared<Attribute>(path, st.mode);
      case host::NodeKind::Link: {
        std::string text;
        if (host::sysfs_readlink(path, &text) != 0) return nullptr;
        return std::make_shared<Link>(std::move(text));
      }
    }
    return nullptr;
  }

 private:
  std::string path_;
  std::shared_ptr<Directory> grafts_;
};

}  // namespace

NodePtr sysfs_directory(host::Host& host) {
  auto datacache = std::make_shared<Directory>();
  datacache->add("datacache", datacache_directory(host));
  auto top = std::make_shared<Directory>();
  top->add("kernel", std::make_shared<SysfsDirectory>("kernel", datacache));
  return std::make_shared<SysfsDirectory>("", top);
}

}  // namespace orvsim::live
