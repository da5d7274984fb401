// A user process, as tests and tools act through it: its address space
// (host/mm/uaccess.h), its open files, and the system calls open, ioctl,
// poll and close on device nodes.
//
// One process per calling thread. The thread that creates it makes every
// call, and each call runs the driver right there, as a task of the clock:
// a thread that is not known to the clock yet joins it for the process's
// lifetime. While the process lives, its address space is the thread's, so
// copy_from_user and copy_to_user reach exactly the memory it mapped.
// Destroying the process closes what it left open, as exit does. The
// process acts with its credentials (host/fs/credentials.h), root unless
// given others.
//
// Results are those of the system calls, with the error as a negative
// errno instead of -1 and errno: open gives a descriptor, -ENOENT when there
// is no such node, -EACCES when the node's mode does not let the process
// open it as asked; ioctl gives the driver's result (-EBADF for a
// descriptor that is not open); poll gives the events of its one descriptor.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>

#include "host/fs/credentials.h"
#include "host/fs/file.h"
#include "host/mm/uaccess.h"
#include "host/time/clock.h"

namespace host {

class Process {
 public:
  explicit Process(std::string name = "user", Credentials cred = Credentials::root());
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  AddressSpace& memory() { return memory_; }
  const Credentials& credentials() const { return cred_; }

  // open(2) of a device node, by its name ("pantilt") or its path
  // ("/dev/pantilt"); flags O_RDONLY, O_WRONLY or O_RDWR.
  int open(std::string_view node, int flags = O_RDWR);
  long ioctl(int fd, unsigned int cmd, unsigned long arg);
  // poll(2) of one descriptor for `events`: the events that occurred, with
  // POLLERR and POLLHUP reported whether asked for or not, POLLNVAL for a
  // descriptor that is not open, 0 when the timeout passed without any.
  // The driver is asked again after the timeout, as do_poll does. No
  // timeout: wait for good (the host has no wait queues to wake a poll).
  int poll(int fd, short events, std::optional<Time> timeout);
  int close(int fd);
  bool is_open(int fd) { return lookup(fd) != nullptr; }

 private:
  // Every call comes from the thread the process belongs to.
  void check_thread(const char* call) const;
  OpenFile* lookup(int fd);

  std::unique_ptr<ClockThread> joined_;  // when the thread was not a task yet
  std::thread::id thread_;
  Credentials cred_;
  AddressSpace memory_;
  AddressSpace::Use use_{memory_};
  std::vector<std::unique_ptr<OpenFile>> files_;  // by descriptor
};

}  // namespace host
