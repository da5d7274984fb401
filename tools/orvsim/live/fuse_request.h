// One request of the kernel's FUSE client, from the moment libfuse hands it
// over until it is answered, exactly once.
//
// The answer comes from a host task, or, when the caller is interrupted by a
// signal while the request is still being carried out, from libfuse's
// interrupt callback: the caller gets EINTR at once, and the operation runs
// on to its end in the driver (whose mutexes and sleeps are not
// interruptible) with its result dropped. Whoever claims the request first
// answers it; the other leaves it alone, because libfuse frees a request
// once it is answered.
//
// The callback's claim and the task's claim meet in an atomic flag. Before
// the task answers, it clears the callback (fuse_req_interrupt_func with
// null), which waits for a callback already running: so the callback never
// touches this object after the task has moved on.
#pragma once

#include <fuse_lowlevel.h>

#include <atomic>

#include "port/include/errno_translation.h"
#include "tools/orvsim/live/node.h"

namespace orvsim::live {

class FuseRequest {
 public:
  // Takes the caller's credentials; `groups`: also its supplementary groups
  // (read from /proc, for requests that check access).
  FuseRequest(fuse_req_t req, bool groups);
  // A request nobody answered gets EIO, so no caller waits for ever.
  ~FuseRequest();
  FuseRequest(const FuseRequest&) = delete;
  FuseRequest& operator=(const FuseRequest&) = delete;

  const Caller& caller() const { return caller_; }

  // Answers with `send(req)` (one of libfuse's fuse_reply_*) unless the
  // request was answered already. True when the answer reached the kernel.
  template <class Send>
  bool answer(Send&& send) {
    if (!claim()) return false;
    return send(req_) == 0;
  }
  bool error(int err) {
    return answer([err](fuse_req_t r) { return fuse_reply_err(r, err); });
  }
  // Answers with the error of a kernel result (a negative errno in the
  // camera's numbers, as the host and the files here give it), in this
  // machine's number of the same name.
  bool kernel_error(long ret) { return error(orv_errno::to_local(static_cast<int>(-ret))); }

  // For threads of this process that make system calls on the mount (the
  // in-process tests): the kernel orders a system call before its request
  // and an answer before the return of its call, but ThreadSanitizer cannot
  // see that order. publish_to_requests(), before a call, orders what the
  // thread wrote before the work of every request that comes after it;
  // observe_answers(), once a call returned, orders the work of every
  // request answered so far before what the thread reads next.
  static void publish_to_requests();
  static void observe_answers();

 private:
  bool claim();
  static void interrupted(fuse_req_t req, void* self);

  fuse_req_t req_;
  Caller caller_;
  std::atomic<bool> claimed_{false};
  // Set while the constructor registers the callback.
  std::atomic<bool> registering_{false};
  std::atomic<bool> interrupted_early_{false};
};

}  // namespace orvsim::live
