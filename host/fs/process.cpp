/*
 * Turns a test's or tool's open, ioctl, poll and close into calls on the device files of one
 * process. open finds the node through the misc registry and puts the file in a table indexed by
 * descriptor; the other calls reach it again through lookup. Each of them first checks that it
 * runs on the creating thread, as the table is kept without a lock.
 */
#include "host/fs/process.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "host/fs/misc.h"
#include "host/fs/vfs_ioctl.h"
#include "host/host.h"

extern "C" {
#include <linux/errno.h>
#include <linux/poll.h>
}

namespace host {
namespace {

// The first descriptor after standard input, output and error.
constexpr int kFirstFd = 3;
constexpr std::string_view kDevDir = "/dev/";

std::unique_ptr<ClockThread> join_clock(const std::string& name) {
  if (current_task()) return nullptr;
  return std::make_unique<ClockThread>(name);
}

}  // namespace

Process::Process(std::string name, Credentials cred)
    : joined_(join_clock(name)), thread_(std::this_thread::get_id()), cred_(std::move(cred)) {}

Process::~Process() {
  check_thread("exit");
  // The body runs before any member is destroyed, so the files close while the address space and
  // the clock membership still exist.
  files_.clear();
}

void Process::check_thread(const char* call) const {
  if (std::this_thread::get_id() == thread_) return;
  std::fprintf(stderr, "orv host: %s on a process from a thread it does not belong to\n", call);
  std::abort();
}

OpenFile* Process::lookup(int fd) {
  // Descriptor 3 is slot 0; 0 to 2 give a negative index and count as not open.
  const int i = fd - kFirstFd;
  if (i < 0 || i >= static_cast<int>(files_.size())) return nullptr;
  return files_[static_cast<std::size_t>(i)].get();
}

int Process::open(std::string_view node, int flags) {
  check_thread("open");
  int may = 0;
  switch (flags & O_ACCMODE) {
    case O_RDONLY: may = kMayRead; break;
    case O_WRONLY: may = kMayWrite; break;
    case O_RDWR: may = kMayRead | kMayWrite; break;
    default: return -TARGET_EINVAL;
  }
  if (node.starts_with(kDevDir)) node.remove_prefix(kDevDir.size());
  std::unique_ptr<OpenFile> f;
  // On failure the table is still untouched.
  if (const int err = misc_devices().open(node, cred_, may, f)) return err;
  // The lowest free descriptor, as open(2) hands them out.
  std::size_t i = 0;
  while (i < files_.size() && files_[i]) ++i;
  // With 3 and 5 open and 4 closed, slot 1 is reused; without a gap the table grows.
  if (i == files_.size()) files_.emplace_back();
  files_[i] = std::move(f);
  return static_cast<int>(i) + kFirstFd;
}

long Process::ioctl(int fd, unsigned int cmd, unsigned long arg) {
  check_thread("ioctl");
  OpenFile* f = lookup(fd);
  if (!f) return -TARGET_EBADF;
  if (const std::optional<long> answer = vfs_ioctl_answer(*this, cmd, arg)) return *answer;
  return f->ioctl(cmd, arg);
}

int Process::poll(int fd, short events, std::optional<Time> timeout) {
  check_thread("poll");
  OpenFile* f = lookup(fd);
  if (!f) return POLLNVAL;
  // Through unsigned short, so that a negative value does not sign-extend into the upper bits.
  const unsigned int wanted = static_cast<unsigned short>(events) | POLLERR | POLLHUP;
  unsigned int mask = f->poll() & wanted;
  if (mask || (timeout && timeout->count() <= 0)) return static_cast<int>(mask);
  if (timeout) {
    sleep_until(time_add_safe(host_clock().now(), *timeout), "poll");
  } else {
    Clock& clock = host_clock();
    Task& self = require_task("poll");
    std::unique_lock lk(clock.lock());
    // The loop has no exit: only a poll with a timeout reaches the second question below.
    for (;;) clock.block(lk, self, "poll without a timeout", std::nullopt);
  }
  return static_cast<int>(f->poll() & wanted);
}

int Process::close(int fd) {
  check_thread("close");
  if (!lookup(fd)) return -TARGET_EBADF;
  // The slot stays, empty, so higher descriptors keep their numbers.
  files_[static_cast<std::size_t>(fd - kFirstFd)].reset();
  return 0;
}

}  // namespace host
