// Open files: the kernel's struct file and struct inode, and the host's
// record of one open file of a character device.
//
// Opening takes a reference on the module that owns the file operations
// (fops_get); a module that is going refuses it. The driver's open runs
// next; if it fails, the reference is dropped and no release follows. The
// last close runs the driver's release, whose result is ignored, and then
// drops the reference: while any file is open, the module cannot unload.
#pragma once

#include <memory>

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
  OpenFile(Module* owner, const file_operations* fops, unsigned int rdev, void* private_data);

  Module* owner_;
  struct inode inode_;
  struct file file_;
  bool opened_ = false;
};

}  // namespace host
