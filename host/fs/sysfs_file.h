// The user-space side of sysfs, for tests and tools: open(2), read(2),
// write(2), lseek(2) to the start and close(2) of attribute files by path,
// as a caller with credentials; stat, directory listings and link texts.
// Paths are relative to the sysfs root ("bus/i2c/devices/0-0064/fw"); links
// on the way are followed.
//
// As the kernel's sysfs and kernfs enforce it:
// - open checks the file's mode against the caller (credentials.h): root
//   passes, anybody else needs the owner's, group's or others' bit (files
//   are root's). Then, for everybody, root included: opening for writing a
//   file without a write bit in its mode, or whose object has no store,
//   fails with -EACCES, and so does opening for reading one without a read
//   bit or show. A name that does not exist is -ENOENT; a directory opened
//   for writing -EISDIR.
// - read: the first read (and the first after rewind) calls show once with
//   a zeroed page; what it returned is then read out in pieces, and a read at
//   the end returns 0. A negative result of show is read's result. A count
//   of a page or more is cut to one byte less than a page, with the
//   kernel's message; writing past the page is reported.
// - write: store gets at most the first page of the bytes in one call, as a
//   buffer of exactly count + 1 bytes whose last is a NUL, and its result is
//   write's result (a write of 4097 bytes is a short write of at most 4096).
//   A write of 0 bytes returns 0 without calling store.
// - Calls on one open file are serialised; different open files call in
//   concurrently. Each call holds an active reference on the file: once the
//   file is removed (its group removed, its device gone), calls on a file
//   still open fail with -ENODEV, and the removal waits for calls running.
// - Every call runs its callbacks as a task of the clock: a calling thread
//   that is not one joins the clock for the call.
// - Reading or writing through a descriptor not opened for it fails with
//   -EBADF.
#pragma once

#include <sys/types.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/fs/credentials.h"
#include "host/fs/sysfs_tree.h"

namespace host {

class SysfsFile {
 public:
  // flags: O_RDONLY, O_WRONLY or O_RDWR; other bits are ignored.
  static SysfsFile open(std::string_view path, int flags, const Credentials& cred = Credentials::root());

  SysfsFile(SysfsFile&&) noexcept;
  SysfsFile& operator=(SysfsFile&&) noexcept;
  ~SysfsFile();

  // 0 while open; open's negative errno when it failed.
  int error() const { return error_; }
  bool is_open() const { return state_ != nullptr; }

  ssize_t read(std::span<char> out);
  ssize_t write(std::string_view bytes);
  // lseek(fd, 0, SEEK_SET): the next read calls show again.
  void rewind();
  void close();

 private:
  struct State;
  explicit SysfsFile(int error);
  explicit SysfsFile(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
  int error_ = 0;
};

// `cat`: open for reading, read to the end, close. ret is the count read or
// the first negative errno (open's or read's).
struct SysfsRead {
  ssize_t ret = 0;
  std::string text;
};
SysfsRead sysfs_read(std::string_view path, const Credentials& cred = Credentials::root());

// Open for writing, one write(2) of BYTES, close: the write's result, or
// open's error. Not `echo -n BYTES >`: echo (as any writer that loops until
// all is written) calls write again with the rest after a short write, and
// again after a write of 0, for good; this is the single write the script
// step makes.
ssize_t sysfs_write(std::string_view path, std::string_view bytes, const Credentials& cred = Credentials::root());

struct SysfsStat {
  NodeKind kind = NodeKind::Dir;
  mode_t mode = 0;  // type and permission bits
  uid_t uid = 0;
  gid_t gid = 0;
};
// stat(2) (following a final link) or lstat(2): 0 or -ENOENT, -ENOTDIR, -ELOOP.
int sysfs_stat(std::string_view path, SysfsStat* st, bool follow = true);
// The names in a directory, in order: 0, or -ENOENT / -ENOTDIR.
int sysfs_list(std::string_view path, std::vector<std::string>* names);
// readlink(2): 0 and the link's text ("../../../devices/i2c-0/0-0064"), or
// -ENOENT, -EINVAL for something that is not a link.
int sysfs_readlink(std::string_view path, std::string* text);

}  // namespace host
