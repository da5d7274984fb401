// The tree of the live mount: nodes (directories, files, links) and the
// files opened from them.
//
// A node describes one entry as it stands at the moment it is asked; the
// mount asks again for every request, so the tree follows the simulated head
// as devices, attribute files and records come and go. Nodes and open files
// are called from the host tasks that carry out the mount's requests, so they
// may block through the host's clock (a mutex, a bus transfer, a sleep).
//
// Errors are negative errno values, as the kernel's file operations return
// them.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvsim::live {

// One page: the most a text attribute shows and the most one write carries.
inline constexpr std::size_t kPageSize = 4096;

// What poll reports for a file whose driver has no poll of its own.
inline constexpr unsigned kDefaultPollMask = POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;

// Who makes a request: the calling process's credentials.
struct Caller {
  uid_t uid = 0;
  gid_t gid = 0;
  pid_t pid = 0;
  std::vector<gid_t> groups;  // supplementary groups
};

enum class NodeType : std::uint8_t { Directory, File, Link };

struct NodeAttr {
  NodeType type = NodeType::File;
  mode_t perm = 0444;  // permission bits; every node belongs to root
  off_t size = 0;
  std::chrono::system_clock::time_point mtime{};  // the epoch: the mount's start
};

// One open file. Calls on it may run at the same time from several tasks
// (two threads of a process on one descriptor); a file that must serialise
// them does so itself.
class OpenFile {
 public:
  virtual ~OpenFile() = default;

  // The bytes at `offset`: their count (0 at the end) or an error.
  virtual ssize_t read(off_t offset, std::span<char> out);
  // The count taken or an error.
  virtual ssize_t write(off_t offset, std::span<const char> bytes);
  // An ioctl whose record the caller's kernel has copied in (`data`, of
  // in-size bytes, grown to out-size): the driver's result, with `data`
  // holding the record as the caller gets it back.
  virtual long ioctl(unsigned int cmd, unsigned long arg, std::vector<std::byte>& data);
  // The poll mask: the events that are ready now.
  virtual unsigned int poll();
  // A stream (a device) has no file position.
  virtual bool stream() const { return false; }
};

class Node {
 public:
  virtual ~Node() = default;

  virtual NodeAttr attr() const = 0;

  // Directories: the entry names, and the entry of one name (nullptr: none).
  virtual std::vector<std::string> names() const { return {}; }
  virtual std::shared_ptr<Node> find(std::string_view) const { return nullptr; }

  // Links: the text of the link.
  virtual std::string target() const { return {}; }

  // Files: open(2) with `flags` (O_RDONLY, O_WRONLY or O_RDWR and others)
  // on behalf of `caller`; 0 and the open file, or an error. The mount has
  // checked the caller against the mode already, as the kernel does.
  virtual int open(int flags, const Caller& caller, std::unique_ptr<OpenFile>& out);
};

using NodePtr = std::shared_ptr<Node>;

// The node at `path` ("/", "/sys/kernel/datacache/move") below `root`,
// or nullptr. Links on the way are not followed: the kernel follows them.
NodePtr resolve(const NodePtr& root, std::string_view path);

// "/a/b" + "c" = "/a/b/c"; "/" + "c" = "/c".
std::string join_path(std::string_view dir, std::string_view name);

}  // namespace orvsim::live
