// The live mount's file system: libfuse's low-level operations on a tree of
// nodes (node.h).
//
// libfuse calls the operations on its own thread, which the host's clock
// does not know; each operation only takes what it needs from the request
// and hands the rest to a host task (request_tasks.h), which resolves the
// node, calls into it (and so into the driver) and answers (fuse_request.h).
// Only forget, which needs no answer, is done on libfuse's thread.
//
// Every node is looked up afresh for every request (entries and attributes
// are never cached by the kernel: timeouts 0), and every file is opened for
// direct I/O, so each read and write reaches its node. Nodes belong to root;
// the kernel checks the modes against other callers (default_permissions),
// and the nodes refuse what sysfs refuses even to root.
#pragma once

#include <fuse_lowlevel.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/orvsim/live/fuse_request.h"
#include "tools/orvsim/live/handle_table.h"
#include "tools/orvsim/live/inode_table.h"
#include "tools/orvsim/live/node.h"
#include "tools/orvsim/live/request_tasks.h"

namespace orvsim::live {

class LiveFs {
 public:
  // Starts the request tasks; the host must run on the real clock.
  explicit LiveFs(NodePtr root, std::size_t max_tasks = RequestTasks::kDefaultMaxTasks);
  ~LiveFs();
  LiveFs(const LiveFs&) = delete;
  LiveFs& operator=(const LiveFs&) = delete;

  // The operations; libfuse's user data is this LiveFs.
  static const fuse_lowlevel_ops& operations();

  // Once libfuse has stopped handing over requests: carries out those still
  // queued, stops the tasks and closes what the kernel left open. Must run
  // in a task of the clock (the driver's release runs here). Idempotent.
  void finish();

  const InodeTable& inodes() const { return inodes_; }
  std::size_t open_files() const { return files_.size(); }
  std::size_t request_tasks() const { return tasks_ ? tasks_->tasks() : 0; }

 private:
  struct Listing {
    struct Entry {
      std::string name;
      std::uint64_t ino;
      mode_t type;
    };
    std::vector<Entry> entries;
  };

  // Hands `job(request)` to a host task.
  template <class Job>
  void carry_out(fuse_req_t req, Job job, bool groups = false);

  NodePtr node_of(std::uint64_t ino, std::string* path = nullptr) const;
  struct stat stat_of(const NodeAttr& attr, std::uint64_t ino) const;

  void lookup(fuse_req_t req, fuse_ino_t parent, const char* name);
  void getattr(fuse_req_t req, fuse_ino_t ino);
  void setattr(fuse_req_t req, fuse_ino_t ino, int to_set);
  void readlink(fuse_req_t req, fuse_ino_t ino);
  void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
  void read(fuse_req_t req, size_t size, off_t off, fuse_file_info* fi);
  void write(fuse_req_t req, const char* buf, size_t size, off_t off, fuse_file_info* fi);
  void release(fuse_req_t req, fuse_file_info* fi);
  void opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
  void readdir(fuse_req_t req, size_t size, off_t off, fuse_file_info* fi);
  void releasedir(fuse_req_t req, fuse_file_info* fi);
  void ioctl(fuse_req_t req, unsigned int cmd, void* arg, fuse_file_info* fi, unsigned flags,
             const void* in_buf, size_t in_size, size_t out_size);
  void poll(fuse_req_t req, fuse_file_info* fi, fuse_pollhandle* ph);
  void refuse_create(fuse_req_t req, fuse_ino_t parent, int err);

  friend struct LiveFsOps;

  NodePtr root_;
  const std::chrono::system_clock::time_point started_;
  InodeTable inodes_;
  HandleTable<OpenFile> files_;
  HandleTable<Listing> dirs_;
  std::optional<RequestTasks> tasks_;
};

}  // namespace orvsim::live
