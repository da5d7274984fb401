// The live mount's own kinds of node: a directory of fixed entries, a file
// whose content is made when it is read, and a link.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/orvsim/live/node.h"

namespace orvsim::live {

class Directory : public Node {
 public:
  // Adds an entry; entries list in the order they were added.
  Directory& add(std::string name, NodePtr node);

  NodeAttr attr() const override;
  std::vector<std::string> names() const override;
  NodePtr find(std::string_view name) const override;

 private:
  std::vector<std::pair<std::string, NodePtr>> entries_;
};

// A file whose content its backing makes at the time of the read, as a
// sysfs attribute shows it: a read at offset 0 asks for the content afresh,
// later reads take the rest of that same content, so a reader that reads in
// pieces sees one consistent text. A write hands its bytes to the backing in
// one call. As sysfs does, and for root too: a file without a write bit (or
// without a store) cannot be opened for writing, one without a read bit (or
// without a show) not for reading, and a write of more than a page hands
// the backing its first page and is a short write of that page. Calls on
// one open file are serialised.
class ContentFile : public Node {
 public:
  using Show = std::function<int(std::string& content)>;
  using Store = std::function<int(std::string_view bytes)>;

  struct Ops {
    Ops() = default;
    Ops(mode_t p, Show sh, Store st = {}) : perm(p), show(std::move(sh)), store(std::move(st)) {}

    mode_t perm = 0444;
    // The content: 0 and the bytes, or an error. Empty: cannot be read.
    Show show;
    // Takes written bytes: 0 or an error. Empty: cannot be written.
    Store store;
    // st_size: the record size of a binary file; 0 for text, which has no
    // size before it is read (as sysfs and procfs show theirs).
    off_t size = 0;
    // st_mtime; empty: the mount's start.
    std::function<std::chrono::system_clock::time_point()> mtime;
  };

  explicit ContentFile(Ops ops) : ops_(std::make_shared<const Ops>(std::move(ops))) {}

  NodeAttr attr() const override;
  int open(int flags, const Caller& caller, std::unique_ptr<OpenFile>& out) override;

 private:
  std::shared_ptr<const Ops> ops_;  // shared with the files opened from it
};

class Link : public Node {
 public:
  explicit Link(std::string target) : target_(std::move(target)) {}
  NodeAttr attr() const override;
  std::string target() const override { return target_; }

 private:
  std::string target_;
};

// The access an open(2) asks for: host::kMayRead, kMayWrite or both.
int access_wanted(int open_flags);

}  // namespace orvsim::live
