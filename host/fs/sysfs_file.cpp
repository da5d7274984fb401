/*
 * Plays user space against the sysfs tree. open resolves a path, checks mode and callbacks once
 * and keeps the result as state for later calls. read fills a buffer from show and hands it out in
 * pieces, rewind empties it, and write passes its bytes straight to store. Both callbacks run
 * under the open file's mutex and an active reference on the node, taken in that order. The
 * functions at the end wrap this for a single use or query the tree directly.
 */
#include "host/fs/sysfs_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "host/fs/sysfs.h"
#include "host/host.h"
#include "host/locking/host_mutex.h"
#include "host/locking/report.h"

extern "C" {
#include <linux/errno.h>
#include <linux/kobject.h>
#include <linux/printk.h>
#include <linux/sysfs.h>
}

namespace host {
namespace {

// The calling thread as a task of the clock for one call.
class CallerTask {
 public:
  // Callers declare this before they take the mutex, so a joined thread leaves the clock only
  // after the mutex is released.
  CallerTask() {
    if (!current_task()) joined_.emplace("sysfs caller");
  }

 private:
  std::optional<ClockThread> joined_;
};

// A guard after show's page, so that writing past it is seen.
constexpr std::size_t kGuard = kPageSize;
// Not zero, so that even a single NUL written just past the page is noticed.
constexpr char kGuardByte = '\xa5';

// An active reference for the length of a scope.
class Active {
 public:
  Active(SysfsTree& tree, kernfs_node* node) : tree_(tree), node_(node), held_(tree.get_active(node)) {}
  // Gives back only a reference that was obtained; on a removed node get_active fails and there is
  // nothing to put.
  ~Active() {
    if (held_) tree_.put_active(node_);
  }
  Active(const Active&) = delete;
  Active& operator=(const Active&) = delete;
  explicit operator bool() const { return held_; }

 private:
  SysfsTree& tree_;
  kernfs_node* node_;
  bool held_;
};

}  // namespace

// What one open file keeps between calls. The mutex guards buffer, pos and filled; the other
// fields are fixed once open returns.
struct SysfsFile::State {
  NodeRef node;
  std::string path;
  bool readable = false;
  bool writable = false;
  HostMutex mutex{"kernfs open file"};
  std::string buffer;  // what show returned
  std::size_t pos = 0;
  bool filled = false;
};

SysfsFile::SysfsFile(int error) : error_(error) {}
SysfsFile::SysfsFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
SysfsFile::SysfsFile(SysfsFile&&) noexcept = default;
SysfsFile& SysfsFile::operator=(SysfsFile&&) noexcept = default;
SysfsFile::~SysfsFile() = default;

// Without state, later reads and writes give -EBADF, while error() stays 0 for a file that had
// opened.
void SysfsFile::close() { state_.reset(); }

SysfsFile SysfsFile::open(std::string_view path, int flags, const Credentials& cred) {
  CallerTask task;
  Sysfs& fs = sysfs();
  int err = 0;
  NodeRef node = fs.tree().resolve(path, true, &err);
  if (!node) return SysfsFile(err);

  const int acc = flags & O_ACCMODE;
  if (acc != O_RDONLY && acc != O_WRONLY && acc != O_RDWR) return SysfsFile(-TARGET_EINVAL);
  const bool rd = acc != O_WRONLY, wr = acc != O_RDONLY;
  // A directory may be opened for reading; it is read that then fails with -EISDIR.
  if (node->kind == NodeKind::Dir && wr) return SysfsFile(-TARGET_EISDIR);
  if (int e = permission(cred, node->mode, 0, 0, (rd ? kMayRead : 0) | (wr ? kMayWrite : 0))) return SysfsFile(e);

  if (node->kind == NodeKind::File) {
    // The checks below go through the object's type, so the node must not be removed meanwhile.
    // The reference ends with this block: a file that is merely open does not hold up a removal.
    Active active(fs.tree(), node.get());
    if (!active) return SysfsFile(-TARGET_ENODEV);
    // Root gets past permission() whatever the mode, so the bits are tested again for everybody:
    // root opening a 0444 file for writing is refused here.
    if (wr && (!(node->mode & (S_IWUSR | S_IWGRP | S_IWOTH)) || !Sysfs::can_store(node.get())))
      return SysfsFile(-TARGET_EACCES);
    if (rd && (!(node->mode & (S_IRUSR | S_IRGRP | S_IROTH)) || !Sysfs::can_show(node.get())))
      return SysfsFile(-TARGET_EACCES);
  }
  auto state = std::make_unique<State>();
  state->path = std::string(path);
  state->node = std::move(node);
  state->readable = rd;
  state->writable = wr;
  return SysfsFile(std::move(state));
}

ssize_t SysfsFile::read(std::span<char> out) {
  if (!state_ || !state_->readable) return -TARGET_EBADF;
  State& s = *state_;
  if (s.node->kind == NodeKind::Dir) return -TARGET_EISDIR;
  CallerTask task;
  Sysfs& fs = sysfs();
  std::lock_guard g(s.mutex);
  // Later pieces come from the buffer without calling show, so one pass over the file sees one
  // consistent text.
  if (!s.filled) {
    Active active(fs.tree(), s.node.get());
    if (!active) return -TARGET_ENODEV;
    std::vector<char> page(kPageSize + kGuard, kGuardByte);
    std::fill_n(page.begin(), kPageSize, '\0');
    ssize_t count = fs.show(s.node.get(), page.data());
    if (std::any_of(page.begin() + kPageSize, page.end(), [](char c) { return c != kGuardByte; }))
      report(ReportKind::Memory, "show of " + s.path + " wrote past the end of its page");
    // filled is still false, so the next read calls show again.
    if (count < 0) return count;
    // A count of 4096 is cut to 4095, while 4095 itself passes whole.
    if (count >= static_cast<ssize_t>(kPageSize)) {
      // As print_symbol names a function it has no symbol for.
      printk("fill_read_buffer: 0x%lx returned bad count\n",
             reinterpret_cast<unsigned long>(s.node->kobj->ktype->sysfs_ops->show));
      count = kPageSize - 1;
    }
    s.buffer.assign(page.data(), static_cast<std::size_t>(count));
    s.pos = 0;
    s.filled = true;
  }
  // With 700 bytes buffered and a 512-byte out, successive reads give 512, 188 and 0.
  const std::size_t n = std::min(out.size(), s.buffer.size() - s.pos);
  std::memcpy(out.data(), s.buffer.data() + s.pos, n);
  s.pos += n;
  if (n == 0 && !out.empty()) {
    // At the end the kernel asks for the next record, which needs the file.
    Active active(fs.tree(), s.node.get());
    if (!active) return -TARGET_ENODEV;
  }
  return static_cast<ssize_t>(n);
}

ssize_t SysfsFile::write(std::string_view bytes) {
  if (!state_ || !state_->writable) return -TARGET_EBADF;
  State& s = *state_;
  // kernfs_fop_write takes at most a page and hands store what it took; a
  // writer that loops (echo, a shell's redirection) calls again with the rest.
  bytes = bytes.substr(0, kPageSize);
  CallerTask task;
  Sysfs& fs = sysfs();
  // Exactly count + 1 bytes, as kernfs allocates them.
  auto buf = std::make_unique<char[]>(bytes.size() + 1);
  std::memcpy(buf.get(), bytes.data(), bytes.size());
  buf[bytes.size()] = '\0';
  std::lock_guard g(s.mutex);
  Active active(fs.tree(), s.node.get());
  if (!active) return -TARGET_ENODEV;
  // Tested after the active reference, so an empty write to a removed file still gives -ENODEV.
  if (bytes.empty()) return 0;
  // The read buffer is left alone: on a file open for both, text already read stays until rewind.
  return fs.store(s.node.get(), buf.get(), bytes.size());
}

void SysfsFile::rewind() {
  if (!state_) return;
  CallerTask task;
  std::lock_guard g(state_->mutex);
  state_->filled = false;
  state_->buffer.clear();
  state_->pos = 0;
}

SysfsRead sysfs_read(std::string_view path, const Credentials& cred) {
  SysfsFile f = SysfsFile::open(path, O_RDONLY, cred);
  if (f.error()) return {f.error(), {}};
  SysfsRead out;
  char chunk[512];
  for (;;) {
    const ssize_t n = f.read(chunk);
    // An error part way discards the text gathered so far.
    if (n < 0) return {n, {}};
    if (n == 0) break;
    out.text.append(chunk, static_cast<std::size_t>(n));
  }
  out.ret = static_cast<ssize_t>(out.text.size());
  return out;
}

ssize_t sysfs_write(std::string_view path, std::string_view bytes, const Credentials& cred) {
  SysfsFile f = SysfsFile::open(path, O_WRONLY, cred);
  if (f.error()) return f.error();
  return f.write(bytes);
}

int sysfs_stat(std::string_view path, SysfsStat* st, bool follow) {
  int err = 0;
  // follow matters only for a link in last place. On failure *st is left as it was.
  NodeRef node = sysfs().tree().resolve(path, follow, &err);
  if (!node) return err;
  *st = SysfsStat{node->kind, node->mode, 0, 0};
  return 0;
}

int sysfs_list(std::string_view path, std::vector<std::string>* names) {
  SysfsTree& tree = sysfs().tree();
  int err = 0;
  NodeRef node = tree.resolve(path, true, &err);
  if (!node) return err;
  if (node->kind != NodeKind::Dir) return -TARGET_ENOTDIR;
  *names = tree.list(node.get());
  return 0;
}

int sysfs_readlink(std::string_view path, std::string* text) {
  SysfsTree& tree = sysfs().tree();
  int err = 0;
  // The last link must not be followed here, or its target would be examined instead and refused
  // as no link.
  NodeRef node = tree.resolve(path, false, &err);
  if (!node) return err;
  if (node->kind != NodeKind::Link) return -TARGET_EINVAL;
  *text = tree.link_text(node.get());
  return 0;
}

}  // namespace host
