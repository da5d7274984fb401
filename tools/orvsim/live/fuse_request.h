// One request of the kernel's FUSE client, from the moment libfuse hands it
// over until it is answered, exactly once, by the host task that carries it
// out.
//
// No operation of the mount sleeps interruptibly: the driver's mutexes, bus
// transfers and sleeps are not interruptible, nor is sysfs's show or store.
// So, as on a camera, a signal to the caller does not end its request early
// (the mount registers no interrupt callback, and the kernel, which then gets
// no answer to its INTERRUPT, waits for the real one); a program with an
// SA_RESTART timer sees no EINTR. Only a fatal signal ends the caller's wait,
// in the kernel's FUSE client; the answer then finds nobody (fuse_reply_*
// fails), and the operation's work is undone where it has to be (an open's
// file is closed).
#pragma once

#include <fuse_lowlevel.h>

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

  fuse_req_t req_;
  Caller caller_;
  bool claimed_ = false;
};

}  // namespace orvsim::live
