// sysfs on the host: the directories of kernel objects, the attribute
// groups and links that code puts into them, and the calls into an
// attribute's show and store through its object's sysfs_ops.
//
// As the kernel's sysfs does:
// - A kobject's directory bears its name, in its parent's directory; a name
//   in use fails with -EEXIST and the warning
//   "sysfs: cannot create duplicate filename '<dir>/<name>'".
// - sysfs_create_group: an unnamed group puts its files straight into the
//   object's directory; a named one makes a directory of its own. Each file
//   takes its attribute's mode (or is_visible's; 0 leaves it out), limited
//   to 0664 with a warning for anything more. A group whose list holds only
//   its terminating null adds nothing and succeeds. A name in use fails the
//   whole group with -EEXIST: the files it made are removed again, by name.
// - sysfs_remove_group removes a file of each of the group's names, whoever
//   made it, and waits for callbacks of those files still running. A name
//   with no file is passed over silently.
// - sysfs_create_link: -EFAULT when the object has no directory, -ENOENT
//   when the target has none, -EEXIST (with the warning) for a name in use.
//   sysfs_remove_link removes whatever bears the name.
// - Calls the kernel would crash or warn on (a group on an object without a
//   directory, a group without an attribute list, removing from a directory
//   that is gone) are reported as usage errors.
//
// Each duplicate name is a WARN in the kernel, and a report here besides
// its line; a kobject's directory adds kobject_add_internal's line
// "kobject_add_internal failed for NAME with -EEXIST, don't try to register
// things with the same name in the same directory." (WARN's frame, the cut
// line and the backtrace, is not printed).
//
// Ownership: files and links record the code that created them. At a
// module's unload every group file and link the module left in the tree is
// reported and removed (its callbacks and records are about to go).
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <string_view>

#include "host/fs/sysfs_tree.h"
#include "host/module/module_loader.h"

namespace host {

// One page: the buffer show fills and the most that one write hands store.
inline constexpr std::size_t kPageSize = 4096;

class Sysfs {
 public:
  Sysfs();
  Sysfs(const Sysfs&) = delete;
  Sysfs& operator=(const Sysfs&) = delete;

  SysfsTree& tree() { return tree_; }

  // A directory of the host's own ("devices/platform", "bus/i2c/devices"),
  // made with its parents as needed.
  kernfs_node* host_dir(std::string_view path);

  // The directory of kobj (named kobj->name) in `parent`: 0 or -EEXIST.
  int create_dir(struct kobject* kobj, kernfs_node* parent);
  // Removes kobj's directory with everything in it.
  void remove_dir(struct kobject* kobj);

  int create_group(struct kobject* kobj, const struct attribute_group* grp, Origin origin);
  void remove_group(struct kobject* kobj, const struct attribute_group* grp);
  // Fault: the next group attached to the object whose directory is `dir`
  // ("/devices/platform/orv") fails with `err` before it adds anything, as
  // kernfs fails one that it cannot allocate a node for (-ENOMEM).
  void fail_next_group(std::string dir, int err);
  // A link in `dir` to target's directory; `warn` for the duplicate warning.
  int create_link(kernfs_node* dir, struct kobject* target, const char* name, Origin origin, bool warn = true);
  void remove_link(kernfs_node* dir, const char* name);

  // The calls into a file's object, under an active reference the caller holds.
  ssize_t show(const kernfs_node* file, char* page);
  ssize_t store(const kernfs_node* file, const char* buf, std::size_t count);
  // Which of the two the file's object implements.
  static bool can_show(const kernfs_node* file);
  static bool can_store(const kernfs_node* file);

 private:
  void warn_dup(kernfs_node* dir, std::string_view name);
  int create_files(kernfs_node* dir, struct kobject* kobj, const struct attribute_group* grp, Origin origin);
  void remove_files(kernfs_node* dir, const struct attribute_group* grp);
  int injected_group_failure(const kernfs_node* dir);  // fail_next_group's error, once
  void check_unload(const struct module* owner, const std::string& name);

  SysfsTree tree_;
  std::mutex fault_lock_;
  std::string fail_group_dir_;  // guarded by fault_lock_, as the error
  int fail_group_err_ = 0;
  UnloadChecks::Registration unload_check_;
};

// The sysfs of the running host.
Sysfs& sysfs();

// The two duplicate-name warnings (log line and report), for the devices
// the host names without a directory of their own (misc devices).
void warn_dup(std::string_view dir, std::string_view name);
void warn_dup_kobject(std::string_view name);

}  // namespace host
