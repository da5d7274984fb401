/*
 * Wraps a driver's file operations in an OpenFile whose lifetime brackets the module reference.
 * get() takes the reference, open() records whether the driver accepted, and the destructor undoes
 * both. OpenFiles lists the live objects, so that its unload check can mark those whose operations
 * lie in the departing module; the calls then test that mark before touching f_op.
 */
#include "host/fs/file.h"

#include <algorithm>

#include "host/host.h"
#include "host/locking/report.h"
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

OpenFiles& open_files() { return Host::current().service<OpenFiles>(); }

}  // namespace

OpenFiles::OpenFiles()
    : unload_check_(Host::current().service<UnloadChecks>().add(
          [this](const struct module* owner, const std::string& name) { check_unload(owner, name); })) {}

void OpenFiles::add(OpenFile* f) {
  std::lock_guard g(lock_);
  files_.push_back(f);
}

bool OpenFiles::remove(OpenFile* f) {
  std::lock_guard g(lock_);
  std::erase(files_, f);
  // The flag is read under the same lock that takes the file off the list, so an unload check
  // cannot mark the file after this answer.
  return !f->dead_;
}

bool OpenFiles::dead(const OpenFile* f) {
  std::lock_guard g(lock_);
  return f->dead_;
}

void OpenFiles::check_unload(const struct module* owner, const std::string& module_name) {
  const Origin mod = origin_of_module(owner);
  if (!mod) return;
  std::lock_guard g(lock_);
  for (OpenFile* f : files_) {
    // Matches by where the operations table itself lies, so it works without an owner field. Files
    // already marked are not reported again.
    if (f->dead_ || origin_of_code(f->file_.f_op) != mod) continue;
    f->dead_ = true;
    report(ReportKind::Module, "module " + module_name +
                                   " unloaded while a file of its operations is open (file_operations without "
                                   ".owner): its next call or its close would run freed code");
  }
}

std::unique_ptr<OpenFile> OpenFile::get(const file_operations* fops, unsigned int rdev,
                                        void* private_data) {
  Module* owner = owner_of(fops);
  if (owner && !owner->try_get()) return nullptr;
  // Plain new, because std::make_unique cannot reach the private constructor.
  return std::unique_ptr<OpenFile>(new OpenFile(owner, fops, rdev, private_data));
}

OpenFile::OpenFile(Module* owner, const file_operations* fops, unsigned int rdev,
                   void* private_data)
    : owner_(owner), inode_{rdev}, file_{fops, private_data} {
  open_files().add(this);
}

OpenFile::~OpenFile() {
  // The order matters: leaving the list tells whether f_op may still be read, and release runs
  // before put() because the reference keeps its code loaded.
  if (!open_files().remove(this)) return;  // its code is gone
  if (opened_ && file_.f_op->release) file_.f_op->release(&inode_, &file_);
  if (owner_) owner_->put();
}

bool OpenFile::dead() const { return open_files().dead(this); }

int OpenFile::open() {
  const int err = file_.f_op->open ? file_.f_op->open(&inode_, &file_) : 0;
  // A failed open leaves this false, so the destructor drops the reference without calling
  // release.
  opened_ = err == 0;
  return err;
}

long OpenFile::ioctl(unsigned int cmd, unsigned long arg) {
  // Must come first, as f_op of a dead file points into the unloaded module.
  if (dead()) return -TARGET_ENODEV;
  if (!file_.f_op->unlocked_ioctl) return -TARGET_ENOTTY;
  const long ret = file_.f_op->unlocked_ioctl(&file_, cmd, arg);
  // A driver's "not mine" from unlocked_ioctl, which the VFS turns into -ENOTTY.
  return ret == -TARGET_ENOIOCTLCMD ? -TARGET_ENOTTY : ret;
}

unsigned int OpenFile::poll() {
  if (dead()) return POLLERR;
  if (!file_.f_op->poll) return kDefaultPollMask;
  poll_table_struct table;
  return file_.f_op->poll(&file_, &table);
}

}  // namespace host
