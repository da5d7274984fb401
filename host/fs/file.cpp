#include "host/fs/file.h"

#include "host/module/module_loader.h"

extern "C" {
#include <linux/errno.h>
#include <linux/module.h>
#include <linux/poll.h>
}

// The host registers no wait queues: a poll handler gets an empty table.
struct poll_table_struct {};

namespace host {
namespace {

constexpr unsigned int kDefaultPollMask = POLLIN | POLLOUT | POLLRDNORM;

Module* owner_of(const file_operations* fops) {
  return fops->owner ? static_cast<Module*>(fops->owner->host) : nullptr;
}

}  // namespace

std::unique_ptr<OpenFile> OpenFile::get(const file_operations* fops, unsigned int rdev,
                                        void* private_data) {
  Module* owner = owner_of(fops);
  if (owner && !owner->try_get()) return nullptr;
  return std::unique_ptr<OpenFile>(new OpenFile(owner, fops, rdev, private_data));
}

OpenFile::OpenFile(Module* owner, const file_operations* fops, unsigned int rdev,
                   void* private_data)
    : owner_(owner), inode_{rdev}, file_{fops, private_data} {}

OpenFile::~OpenFile() {
  if (opened_ && file_.f_op->release) file_.f_op->release(&inode_, &file_);
  if (owner_) owner_->put();
}

int OpenFile::open() {
  const int err = file_.f_op->open ? file_.f_op->open(&inode_, &file_) : 0;
  opened_ = err == 0;
  return err;
}

long OpenFile::ioctl(unsigned int cmd, unsigned long arg) {
  if (!file_.f_op->unlocked_ioctl) return -TARGET_ENOTTY;
  const long ret = file_.f_op->unlocked_ioctl(&file_, cmd, arg);
  // A driver's "not mine" from unlocked_ioctl, which the VFS turns into -ENOTTY.
  return ret == -TARGET_ENOIOCTLCMD ? -TARGET_ENOTTY : ret;
}

unsigned int OpenFile::poll() {
  if (!file_.f_op->poll) return kDefaultPollMask;
  poll_table_struct table;
  return file_.f_op->poll(&file_, &table);
}

}  // namespace host
