// The tree behind sysfs (the kernel's kernfs): directories, attribute files
// and symbolic links, each a node with a name, a mode and an owner in the
// code that created it.
//
// Active references. Every call into a file's callbacks runs under an
// active reference on its node (get_active/put_active). Removing a node
// first deactivates it and everything below it, so no new reference can be
// taken, then waits until the references still held are dropped (a callback
// still running), and only then takes the nodes out of the tree: when a
// removal returns, no callback of a removed file runs any more. The wait
// goes through the clock. An open file keeps its node alive, not active:
// its next call fails with -ENODEV.
//
// Links hold the path of their target, as the kernel's links resolve by
// path when followed: a link whose target went away leads nowhere (-ENOENT)
// until something of that path exists again.
//
// Files and directories belong to root (uid 0, gid 0): directories are
// 0755, links 0777, files carry their attribute's mode.
//
// Locks: the tree's structure is guarded by its own lock, which is never
// held across a wait; active counts by the clock's scheduler lock.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/module/module_loader.h"
#include "host/sched/task.h"

struct attribute;
struct attribute_group;
struct kobject;

namespace host {
enum class NodeKind { Dir, File, Link };
}

struct kernfs_node {
  host::NodeKind kind;
  std::string name;
  mode_t mode;                     // S_IFDIR / S_IFREG / S_IFLNK with the permission bits
  kernfs_node* parent = nullptr;   // null once taken out of the tree
  std::map<std::string, std::shared_ptr<kernfs_node>, std::less<>> children;  // directories

  struct kobject* kobj = nullptr;                   // directories and files: the object they stand for
  const struct attribute* attr = nullptr;           // files
  const struct attribute_group* group = nullptr;    // files: the group that created them
  std::string target;                               // links: the target's path from the root
  host::Origin origin = nullptr;                  // the code that created the node

  // Guarded by the clock's lock.
  int active = 0;
  bool deactivated = false;
  std::vector<host::Task*> drainers;
};

namespace host {

using NodeRef = std::shared_ptr<kernfs_node>;

class SysfsTree {
 public:
  SysfsTree();
  ~SysfsTree();
  SysfsTree(const SysfsTree&) = delete;
  SysfsTree& operator=(const SysfsTree&) = delete;

  kernfs_node* root() { return root_.get(); }

  // New nodes in `dir`: 0 and the node in *out, -EEXIST when the name is
  // taken, -ENOENT when dir is no longer in the tree.
  int create_dir(kernfs_node* dir, std::string_view name, struct kobject* kobj, kernfs_node** out,
                 Origin origin = nullptr);
  int create_file(kernfs_node* dir, const struct attribute* attr, mode_t mode, struct kobject* kobj,
                  const struct attribute_group* group, Origin origin);
  int create_link(kernfs_node* dir, std::string_view name, kernfs_node* target, Origin origin);

  // Removes the node and everything below it, waiting for callbacks still
  // running in any of them. Removing a node that is gone already does nothing.
  void remove(kernfs_node* node);
  // Removes dir's entry `name`, whatever it is: 0 or -ENOENT.
  int remove_by_name(kernfs_node* dir, std::string_view name);

  // dir's entry `name`, or nullptr.
  NodeRef find(const kernfs_node* dir, std::string_view name) const;

  // "/devices/platform/orv" ("/" for the root), while in the tree.
  std::string path(const kernfs_node* node) const;

  // Walks `path` (relative to the root; a leading '/' is allowed) and
  // follows links on the way, the last component's too when `follow_last`.
  // The node, or nullptr with -ENOENT, -ENOTDIR or -ELOOP in *err.
  NodeRef resolve(std::string_view path, bool follow_last, int* err) const;
  // The entries of a directory, by name.
  std::vector<std::string> list(const kernfs_node* dir) const;
  // A link's text: its target's path relative to the link's directory.
  std::string link_text(const kernfs_node* link) const;

  // Active references (see above); get_active fails once the node is
  // deactivated.
  bool get_active(kernfs_node* node);
  void put_active(kernfs_node* node);

  // Nodes that `origin` created and that are still in the tree, with the
  // path of their directory; `nested` when that directory is one of them.
  struct Created {
    NodeRef node;
    std::string dir;
    bool nested;
  };
  std::vector<Created> created_by(Origin origin) const;

 private:
  int add(kernfs_node* dir, NodeRef node);  // lock held
  std::string path_locked(const kernfs_node* node) const;
  NodeRef walk(std::string_view path, bool follow_last, int& links, int* err) const;  // lock held
  static void collect(const NodeRef& node, std::vector<NodeRef>& out);

  mutable std::mutex lock_;
  NodeRef root_;
};

}  // namespace host
