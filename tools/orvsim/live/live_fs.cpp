/*
 * Answers the kernel's FUSE requests from the node tree. libfuse enters through LiveFsOps, which
 * finds the LiveFs; its methods copy what they need of the arguments and pass the work through
 * carry_out to a host task, which sends the answer. Forgets and the early refusal in ioctl are
 * answered on the calling thread. An inode number stands for a path that is resolved again from
 * the root for each request, whereas open files and directory listings stay in handle tables until
 * released.
 */
#include "tools/orvsim/live/live_fs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "host/host.h"

namespace orvsim::live {
namespace {

mode_t type_bits(NodeType type) {
  switch (type) {
    case NodeType::Directory: return S_IFDIR;
    case NodeType::Link: return S_IFLNK;
    case NodeType::File: break;
  }
  return S_IFREG;
}

// Splits the time into whole seconds and the rest: 1500000000 ns becomes 1 s and 500000000 ns.
timespec to_timespec(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// An inode number the kernel does not hold (readdir of a name never looked up).
constexpr std::uint64_t kUnknownIno = 0xffffffff;

}  // namespace

LiveFs::LiveFs(NodePtr root, std::size_t max_tasks)
    : root_(std::move(root)), started_(std::chrono::system_clock::now()) {
  if (host::host_clock().mode() != host::ClockMode::Real) {
    std::fprintf(stderr, "orvsim live mount: the host must run on the real clock\n");
    std::abort();
  }
  // Made only after the clock check, and held so that finish() can end the tasks before the tables
  // they use.
  tasks_.emplace(max_tasks);
}

LiveFs::~LiveFs() { finish(); }

void LiveFs::finish() {
  // The tasks reach the tables through this object, so they go first; clearing the tables then
  // drops the files whose release never came. A second call, from the destructor, finds nothing
  // left. No request may be passed to carry_out afterwards, since it needs the tasks.
  tasks_.reset();
  files_.clear();
  dirs_.clear();
}

// No request may end the server: one whose work throws (memory running
// out, a fault of the mount's own) fails alone, with ENOMEM or EIO, and says
// so on standard error.
template <class Job>
void LiveFs::carry_out(fuse_req_t req, Job job, bool groups) {
  // Built on the calling thread, so the caller's credentials are taken before the work is queued.
  // The task shares ownership: a job that returns without answering, or is dropped before it runs,
  // ends in the destructor's EIO.
  auto request = std::make_shared<FuseRequest>(req, groups);
  tasks_->submit([request, job = std::move(job)]() mutable {
    // If the job had already answered when it threw, error() finds the request claimed and sends
    // nothing more.
    try {
      job(*request);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "orvsim live mount: a request ran out of memory\n");
      request->error(ENOMEM);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "orvsim live mount: a request failed: %s\n", e.what());
      request->error(EIO);
    }
  });
}

// Null has two causes: the kernel holds no such number, or the number's path is no longer in the
// tree. In the second case the path is still handed out.
NodePtr LiveFs::node_of(std::uint64_t ino, std::string* path) const {
  std::optional<std::string> p = inodes_.path(ino);
  if (!p) return nullptr;
  if (path) *path = *p;
  return resolve(root_, *p);
}

struct stat LiveFs::stat_of(const NodeAttr& attr, std::uint64_t ino) const {
  struct stat st {};
  st.st_ino = ino;
  // The mask keeps a node's permissions from touching the type bits: a file with 0444 gives
  // 0100444.
  st.st_mode = type_bits(attr.type) | (attr.perm & 07777);
  st.st_nlink = attr.type == NodeType::Directory ? 2 : 1;
  st.st_uid = 0;
  st.st_gid = 0;
  st.st_size = attr.size;
  st.st_blksize = static_cast<blksize_t>(kPageSize);
  // A node without a time of its own shows when the mount started, which stays the same from one
  // stat to the next.
  const timespec t = to_timespec(attr.mtime == std::chrono::system_clock::time_point{} ? started_ : attr.mtime);
  st.st_mtim = st.st_ctim = st.st_atim = t;
  return st;
}

void LiveFs::lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  carry_out(req, [this, parent, name = std::string(name)](FuseRequest& r) {
    std::string dir;
    if (!node_of(parent, &dir)) return void(r.error(ENOENT));
    const std::string path = join_path(dir, name);
    const NodePtr node = resolve(root_, path);
    if (!node) return void(r.error(ENOENT));
    // Zeroed, so both timeouts are 0 and the kernel asks again instead of trusting a cached name
    // or attribute; nodes can come and go at any time.
    fuse_entry_param e{};
    // Counted before the answer goes out, because the kernel may use or forget the number as soon
    // as it has it.
    e.ino = inodes_.remember(path);
    e.attr = stat_of(node->attr(), e.ino);
    // The kernel never forgets an entry it did not receive, so the lookup is taken back here.
    if (!r.answer([&](fuse_req_t q) { return fuse_reply_entry(q, &e); })) inodes_.forget(e.ino, 1);
  });
}

void LiveFs::getattr(fuse_req_t req, fuse_ino_t ino) {
  carry_out(req, [this, ino](FuseRequest& r) {
    const NodePtr node = node_of(ino);
    if (!node) return void(r.error(ENOENT));
    const struct stat st = stat_of(node->attr(), ino);
    // The timeout of 0 keeps the kernel from caching the attributes.
    r.answer([&](fuse_req_t q) { return fuse_reply_attr(q, &st, 0.0); });
  });
}

// Truncation (O_TRUNC of `echo >`) and times are taken and ignored, as sysfs
// does; owner and mode stay root's.
void LiveFs::setattr(fuse_req_t req, fuse_ino_t ino, int to_set) {
  carry_out(req, [this, ino, to_set](FuseRequest& r) {
    const NodePtr node = node_of(ino);
    if (!node) return void(r.error(ENOENT));
    // One refused bit refuses the whole request, even if it also sets a size or a time. Otherwise
    // the answer is the node's unchanged attributes.
    if (to_set & (FUSE_SET_ATTR_MODE | FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) return void(r.error(EPERM));
    const struct stat st = stat_of(node->attr(), ino);
    r.answer([&](fuse_req_t q) { return fuse_reply_attr(q, &st, 0.0); });
  });
}

void LiveFs::readlink(fuse_req_t req, fuse_ino_t ino) {
  carry_out(req, [this, ino](FuseRequest& r) {
    const NodePtr node = node_of(ino);
    if (!node) return void(r.error(ENOENT));
    if (node->attr().type != NodeType::Link) return void(r.error(EINVAL));
    const std::string target = node->target();
    r.answer([&](fuse_req_t q) { return fuse_reply_readlink(q, target.c_str()); });
  });
}

void LiveFs::open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  // The file info is copied because libfuse's own is valid only during the call. The final true
  // also fetches the supplementary groups, which the node may need to check the caller's access;
  // no other request here asks for them.
  carry_out(
      req,
      [this, ino, info = *fi](FuseRequest& r) mutable {
        const NodePtr node = node_of(ino);
        if (!node) return void(r.error(ENOENT));
        std::unique_ptr<OpenFile> file;
        if (const int err = node->open(info.flags, r.caller(), file); err < 0) return void(r.kernel_error(err));
        // With direct I/O each read and write reaches the file without the page cache, and a read
        // is not cut off at the size stat reports.
        info.direct_io = 1;
        info.keep_cache = 0;
        info.nonseekable = file->stream();
        // The handle must be in the table before the answer, as the next request may quote it at
        // once.
        info.fh = files_.add(std::shared_ptr<OpenFile>(std::move(file)));
        // An open whose answer did not arrive (the caller was interrupted or
        // is gone) gets no release: close it here.
        if (!r.answer([&](fuse_req_t q) { return fuse_reply_open(q, &info); })) files_.take(info.fh);
      },
      true);
}

void LiveFs::read(fuse_req_t req, size_t size, off_t off, fuse_file_info* fi) {
  carry_out(req, [this, size, off, fh = fi->fh](FuseRequest& r) {
    const std::shared_ptr<OpenFile> file = files_.get(fh);
    if (!file) return void(r.error(EBADF));
    std::vector<char> buf(size);
    // A result shorter than the buffer goes to the caller as a short read, and 0 as end of file.
    const ssize_t n = file->read(off, buf);
    if (n < 0) return void(r.kernel_error(n));
    r.answer([&](fuse_req_t q) { return fuse_reply_buf(q, buf.data(), static_cast<size_t>(n)); });
  });
}

void LiveFs::write(fuse_req_t req, const char* buf, size_t size, off_t off, fuse_file_info* fi) {
  // The bytes are copied because libfuse's buffer is valid only until this call returns.
  carry_out(req, [this, bytes = std::vector<char>(buf, buf + size), off, fh = fi->fh](FuseRequest& r) {
    const std::shared_ptr<OpenFile> file = files_.get(fh);
    if (!file) return void(r.error(EBADF));
    const ssize_t n = file->write(off, bytes);
    if (n < 0) return void(r.kernel_error(n));
    // The file may take fewer bytes than it was offered; the caller gets that count.
    r.answer([&](fuse_req_t q) { return fuse_reply_write(q, static_cast<size_t>(n)); });
  });
}

void LiveFs::release(fuse_req_t req, fuse_file_info* fi) {
  carry_out(req, [this, fh = fi->fh](FuseRequest& r) {
    files_.take(fh);  // the driver's release runs here, unless a request still holds the file
    r.error(0);
  });
}

void LiveFs::opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  carry_out(req, [this, ino, info = *fi](FuseRequest& r) mutable {
    std::string path;
    const NodePtr node = node_of(ino, &path);
    if (!node) return void(r.error(ENOENT));
    if (node->attr().type != NodeType::Directory) return void(r.error(ENOTDIR));
    // The listing is a snapshot taken at opendir, so the offsets readdir hands out keep their
    // meaning while the tree changes. A later opendir sees the changes.
    auto listing = std::make_shared<Listing>();
    listing->entries.push_back({".", ino, S_IFDIR});
    listing->entries.push_back({"..", kUnknownIno, S_IFDIR});
    for (std::string& name : node->names()) {
      const std::string child_path = join_path(path, name);
      const NodePtr child = node->find(name);
      if (!child) continue;  // gone meanwhile
      // Listing a name is not a lookup, so a number is only borrowed if the kernel holds one
      // already; remember() here would add a count that no forget takes away.
      const std::uint64_t known = inodes_.find(child_path);
      // The name is moved away here, so the child's path and node have to be found first.
      listing->entries.push_back(
          {std::move(name), known ? known : kUnknownIno, type_bits(child->attr().type)});
    }
    info.fh = dirs_.add(std::move(listing));
    info.keep_cache = 0;
    info.cache_readdir = 0;
    if (!r.answer([&](fuse_req_t q) { return fuse_reply_open(q, &info); })) dirs_.take(info.fh);
  });
}

void LiveFs::readdir(fuse_req_t req, size_t size, off_t off, fuse_file_info* fi) {
  carry_out(req, [this, size, off, fh = fi->fh](FuseRequest& r) {
    const std::shared_ptr<Listing> listing = dirs_.get(fh);
    if (!listing) return void(r.error(EBADF));
    std::vector<char> buf(size);
    std::size_t used = 0;
    // The offset is the index of the next entry to send. Entry i carries i + 1, so after entries 0
    // to 4 the kernel comes back with 5.
    for (std::size_t i = static_cast<std::size_t>(std::max<off_t>(off, 0)); i < listing->entries.size(); ++i) {
      const Listing::Entry& e = listing->entries[i];
      struct stat st {};
      st.st_ino = e.ino;
      st.st_mode = e.type;
      // Returns the space the entry needs and writes nothing if it does not fit, so the check can
      // follow the call. The name history needs 24 bytes of header and 7 of name, padded to 32;
      // with 20 left the loop stops and the entry opens the next answer.
      const std::size_t need = fuse_add_direntry(nullptr, buf.data() + used, size - used, e.name.c_str(),
                                                 &st, static_cast<off_t>(i + 1));
      if (need > size - used) break;
      used += need;
    }
    // An empty answer, given once the offset has passed the last entry, tells the kernel that the
    // directory has ended.
    r.answer([&](fuse_req_t q) { return fuse_reply_buf(q, buf.data(), used); });
  });
}

void LiveFs::releasedir(fuse_req_t req, fuse_file_info* fi) {
  carry_out(req, [this, fh = fi->fh](FuseRequest& r) {
    dirs_.take(fh);
    r.error(0);
  });
}

// The kernel passes restricted ioctls only: it has copied in the record the
// command's size and direction name, and copies back what the answer holds.
// An error answer copies nothing back, as a failed ioctl leaves the caller's
// record alone. Commands without a record keep their argument as it was.
void LiveFs::ioctl(fuse_req_t req, unsigned int cmd, void* arg, fuse_file_info* fi, unsigned flags,
                   const void* in_buf, size_t in_size, size_t out_size) {
  // A 32-bit caller would need a compat_ioctl, which no file here has;
  // directories have no ioctls.
  if (flags & (FUSE_IOCTL_COMPAT | FUSE_IOCTL_DIR)) {
    // Answered directly: no FuseRequest exists yet, so nothing else will answer this one.
    fuse_reply_err(req, ENOTTY);
    return;
  }
  // One buffer serves both directions. With 8 bytes in and 16 out it holds the caller's 8 followed
  // by 8 zeros. It is filled before the task is queued because in_buf is libfuse's.
  std::vector<std::byte> data(std::max(in_size, out_size));
  if (in_size) std::memcpy(data.data(), in_buf, in_size);
  carry_out(req, [this, cmd, arg = reinterpret_cast<unsigned long>(arg), data = std::move(data), out_size,
                  fh = fi->fh](FuseRequest& r) mutable {
    const std::shared_ptr<OpenFile> file = files_.get(fh);
    if (!file) return void(r.error(EBADF));
    const long ret = file->ioctl(cmd, arg, data);
    if (ret < 0) return void(r.kernel_error(ret));
    r.answer([&](fuse_req_t q) {
      // A result of 0 or more becomes the return value of the caller's ioctl. The record goes back
      // whole, whatever part of it the file changed.
      return fuse_reply_ioctl(q, static_cast<int>(ret), out_size ? data.data() : nullptr, out_size);
    });
  });
}

// The events ready now. No file here ever notifies the kernel of a change
// (the driver's poll registers no wait queue), so a poll that waits for
// events that are not ready waits for its timeout, and asks again then.
void LiveFs::poll(fuse_req_t req, fuse_file_info* fi, fuse_pollhandle* ph) {
  // The handle is ours to destroy, and as nothing is ever notified through it, it can go at once.
  if (ph) fuse_pollhandle_destroy(ph);
  carry_out(req, [this, fh = fi->fh](FuseRequest& r) {
    const std::shared_ptr<OpenFile> file = files_.get(fh);
    if (!file) return void(r.error(EBADF));
    const unsigned int mask = file->poll();
    r.answer([&](fuse_req_t q) { return fuse_reply_poll(q, mask); });
  });
}

// Nothing new can be made in the tree. As in sysfs, whose directories have
// none of these operations: open(O_CREAT) of a new name fails with EACCES,
// mkdir and mknod with EPERM.
void LiveFs::refuse_create(fuse_req_t req, fuse_ino_t parent, int err) {
  // A parent that has gone gives ENOENT in place of the fixed error.
  carry_out(req, [this, parent, err](FuseRequest& r) { r.error(node_of(parent) ? err : ENOENT); });
}

// libfuse's entry points: they find the LiveFs in the session's user data.
struct LiveFsOps {
  // The session must have been created with a LiveFs pointer as its user data; the cast cannot
  // check that.
  static LiveFs& fs(fuse_req_t req) { return *static_cast<LiveFs*>(fuse_req_userdata(req)); }

  static void lookup(fuse_req_t req, fuse_ino_t parent, const char* name) { fs(req).lookup(req, parent, name); }
  static void forget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup) {
    // Done in place, without a task: it only touches the inode table, which has its own lock. The
    // kernel expects no answer to a forget, and fuse_reply_none just frees the request.
    fs(req).inodes_.forget(ino, nlookup);
    fuse_reply_none(req);
  }
  static void forget_multi(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
    for (size_t i = 0; i < count; ++i) fs(req).inodes_.forget(forgets[i].ino, forgets[i].nlookup);
    fuse_reply_none(req);
  }
  static void getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) { fs(req).getattr(req, ino); }
  // The new attribute values are dropped; the mask alone decides between refusal and success.
  static void setattr(fuse_req_t req, fuse_ino_t ino, struct stat*, int to_set, fuse_file_info*) {
    fs(req).setattr(req, ino, to_set);
  }
  static void readlink(fuse_req_t req, fuse_ino_t ino) { fs(req).readlink(req, ino); }
  static void mknod(fuse_req_t req, fuse_ino_t parent, const char*, mode_t, dev_t) {
    fs(req).refuse_create(req, parent, EPERM);
  }
  static void mkdir(fuse_req_t req, fuse_ino_t parent, const char*, mode_t) {
    fs(req).refuse_create(req, parent, EPERM);
  }
  static void create(fuse_req_t req, fuse_ino_t parent, const char*, mode_t, fuse_file_info*) {
    fs(req).refuse_create(req, parent, EACCES);
  }
  static void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) { fs(req).open(req, ino, fi); }
  static void read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
    fs(req).read(req, size, off, fi);
  }
  static void write(fuse_req_t req, fuse_ino_t, const char* buf, size_t size, off_t off, fuse_file_info* fi) {
    fs(req).write(req, buf, size, off, fi);
  }
  static void release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) { fs(req).release(req, fi); }
  static void opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) { fs(req).opendir(req, ino, fi); }
  static void readdir(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
    fs(req).readdir(req, size, off, fi);
  }
  static void releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) { fs(req).releasedir(req, fi); }
  static void ioctl(fuse_req_t req, fuse_ino_t, unsigned int cmd, void* arg, fuse_file_info* fi, unsigned flags,
                    const void* in_buf, size_t in_size, size_t out_size) {
    fs(req).ioctl(req, cmd, arg, fi, flags, in_buf, in_size, out_size);
  }
  static void poll(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, fuse_pollhandle* ph) { fs(req).poll(req, fi, ph); }

  static fuse_lowlevel_ops make() {
    // Operations not set here stay null. For flush and fsync libfuse then answers ENOSYS, which
    // the kernel takes as nothing to do, so close() and fsync() succeed.
    fuse_lowlevel_ops ops{};
    ops.lookup = lookup;
    ops.forget = forget;
    ops.forget_multi = forget_multi;
    ops.getattr = getattr;
    ops.setattr = setattr;
    ops.readlink = readlink;
    ops.mknod = mknod;
    ops.mkdir = mkdir;
    ops.create = create;
    ops.open = open;
    ops.read = read;
    ops.write = write;
    ops.release = release;
    ops.opendir = opendir;
    ops.readdir = readdir;
    ops.releasedir = releasedir;
    ops.ioctl = ioctl;
    ops.poll = poll;
    return ops;
  }
};

const fuse_lowlevel_ops& LiveFs::operations() {
  // Built at the first call and shared by later ones.
  static const fuse_lowlevel_ops ops = LiveFsOps::make();
  return ops;
}

}  // namespace orvsim::live
