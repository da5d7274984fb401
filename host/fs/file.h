// Open files: the kernel's struct file and struct inode, and the host's
// record of one open file of a character device.
//
// Opening takes a reference on the module that owns the file operations
// (fops_get); a module that is going refuses it. The driver's open runs
// next; if it fails, the reference is dropped and no release follows. The
// last close runs the driver's release, whose result is ignored, and then
// drops the reference: while any file is open, the module cannot unload.
//
// Operations without an owner take no reference, and the kernel lets their
// module go while a file is open; the next call or the close then runs
// freed code. The host reports each such file at the unload (OpenFiles) and
// leaves it dead: later calls fail with -ENODEV, the close calls nothing.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/module/module_loader.h"

extern "C" {
#include <linux/fs.h>
}

struct inode {
  unsigned int i_rdev;  // major << 20 | minor, as the kernel's MKDEV packs them
};

struct file {
  const struct file_operations* f_op;
  void* private_data;  // the misc device record, as misc_open leaves it
};

namespace host {

class Module;

constexpr unsigned int mkdev(unsigned int major, unsigned int minor) { return major << 20 | minor; }

class OpenFile {
 public:
  // fops_get: nullptr when the owning module is going.
  static std::unique_ptr<OpenFile> get(const file_operations* fops, unsigned int rdev,
                                       void* private_data);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // The driver's open, if any: 0 or its error. Only an opened file is
  // released.
  int open();

  // vfs_ioctl: -ENOTTY without unlocked_ioctl.
  long ioctl(unsigned int cmd, unsigned long arg);
  // The driver's poll mask; without a poll operation a file is always
  // readable and writable (DEFAULT_POLLMASK).
  unsigned int poll();

  struct file* file() { return &file_; }

 private:
  friend class OpenFiles;
  OpenFile(Module* owner, const file_operations* fops, unsigned int rdev, void* private_data);
  bool dead() const;

  Module* owner_;
  struct inode inode_;
  struct file file_;
  bool opened_ = false;
  bool dead_ = false;  // its operations' module went; under OpenFiles' lock
};

// Every open file, for the check at a module's unload.
class OpenFiles {
 public:
  OpenFiles();
  void add(OpenFile* f);
  // Takes the file off the list; false when it is dead.
  bool remove(OpenFile* f);
  bool dead(const OpenFile* f);

 private:
  void check_unload(const struct module* owner, const std::string& module_name);

  std::mutex lock_;
  std::vector<OpenFile*> files_;
  UnloadChecks::Registration unload_check_;
};

}  // namespace host
