/*
 * Carries out sysfs calls on a tree of nodes. The C entry points at the end go to the current
 * host's Sysfs, which checks the arguments, changes the tree and turns misuse into reports, mostly
 * with a log line. Objects and tree meet at kobj->sd: create_dir sets it, remove_dir clears it,
 * and groups and link targets depend on it. The origin stored with files, group directories and
 * links lets check_unload find what a module left behind.
 */
#include "host/fs/sysfs.h"

#include <cstdio>
#include <map>
#include <utility>

#include "host/host.h"
#include "host/locking/context.h"
#include "host/locking/report.h"

extern "C" {
#include <linux/errno.h>
#include <linux/kobject.h>
#include <linux/printk.h>
#include <linux/sysfs.h>
}

namespace host {
namespace {

// What the kernel WARNs about: the warning on the log, and a report.
void warn(const std::string& text) {
  printk(KERN_WARNING "%s\n", text.c_str());
  report(ReportKind::Usage, text);
}

const char* name_of(const kobject* kobj) { return kobj && kobj->name ? kobj->name : "(null)"; }

// Null when the object, its type or the type's operations are missing. show and store use the
// result unchecked, so their callers must have asked can_show or can_store first.
const sysfs_ops* ops_of(const kernfs_node* file) {
  return file->kobj && file->kobj->ktype ? file->kobj->ktype->sysfs_ops : nullptr;
}

}  // namespace

Sysfs::Sysfs()
    : unload_check_(Host::current().service<UnloadChecks>().add(
          [this](const struct module* owner, const std::string& name) { check_unload(owner, name); })) {}

Sysfs& sysfs() { return Host::current().service<Sysfs>(); }

// Walks the path one component at a time and creates only what is missing, so asking again for
// "bus/i2c/devices" gives the same directory. An empty path gives the root.
kernfs_node* Sysfs::host_dir(std::string_view path) {
  kernfs_node* dir = tree_.root();
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    NodeRef n = tree_.find(dir, part);
    kernfs_node* next = n.get();
    if (!n) tree_.create_dir(dir, part, nullptr, &next);
    dir = next;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return dir;
}

void Sysfs::warn_dup(kernfs_node* dir, std::string_view name) {
  std::string where = tree_.path(dir);
  // The root's path is "/"; cleared, a duplicate "x" there reads '/x' and not '//x'.
  if (where == "/") where.clear();
  host::warn_dup(where, name);
}

// sysfs_warn_dup: a WARN, so a report besides the line.
void warn_dup(std::string_view dir, std::string_view name) {
  char text[512];
  // The views need not end in a NUL, hence the explicit lengths; a longer text is cut to fit the
  // buffer.
  std::snprintf(text, sizeof text, "sysfs: cannot create duplicate filename '%.*s/%.*s'",
                static_cast<int>(dir.size()), dir.data(), static_cast<int>(name.size()), name.data());
  warn(text);
}

// kobject_add_internal's WARN after create_dir failed with -EEXIST.
void warn_dup_kobject(std::string_view name) {
  char text[512];
  std::snprintf(text, sizeof text,
                "kobject_add_internal failed for %.*s with -EEXIST, don't try to register things with the same "
                "name in the same directory.",
                static_cast<int>(name.size()), name.data());
  printk("%s\n", text);  // WARN's text has no level of its own: the default one
  report(ReportKind::Usage, text);
}

// kobj->sd is set only on success. An object without a name is entered under the empty name.
int Sysfs::create_dir(kobject* kobj, kernfs_node* parent) {
  kernfs_node* dir = nullptr;
  const int err = tree_.create_dir(parent, kobj->name ? kobj->name : "", kobj, &dir);
  if (err == -TARGET_EEXIST) {
    warn_dup(parent, kobj->name ? kobj->name : "");
    warn_dup_kobject(kobj->name ? kobj->name : "");
  }
  if (err) return err;
  kobj->sd = dir;
  return 0;
}

void Sysfs::remove_dir(kobject* kobj) {
  kernfs_node* dir = kobj->sd;
  // Cleared before the removal, so the object no longer points to a directory that is being taken
  // down.
  kobj->sd = nullptr;
  tree_.remove(dir);
}

int Sysfs::create_files(kernfs_node* dir, kobject* kobj, const attribute_group* grp, Origin origin) {
  int i = 0;
  // The index counts hidden attributes too, because is_visible expects the position in the list:
  // with the second of three hidden, the third is still asked about as 2.
  for (attribute* const* attr = grp->attrs; *attr; ++attr, ++i) {
    umode_t mode = (*attr)->mode;
    if (grp->is_visible) {
      mode = grp->is_visible(kobj, *attr, i);
      if (!mode) continue;
    }
    // Excess bits are warned about and dropped, but the file is still made: 0666 warns and becomes
    // 0664, 0755 warns and becomes 0644, and 0644 passes unchanged.
    if (mode & ~0664) {
      char text[128];
      std::snprintf(text, sizeof text, "Attribute %s: Invalid permissions 0%o", (*attr)->name, mode);
      warn(text);
    }
    mode &= 0664;
    // Tested per file, so a group that is empty or wholly hidden succeeds even on an object
    // without operations.
    if (!kobj->ktype || !kobj->ktype->sysfs_ops) {
      warn(std::string("missing sysfs attribute operations for kobject: ") + name_of(kobj));
      remove_files(dir, grp);
      return -TARGET_EINVAL;
    }
    const int err = tree_.create_file(dir, *attr, mode, kobj, grp, origin);
    if (err) {
      if (err == -TARGET_EEXIST) warn_dup(dir, (*attr)->name);
      remove_files(dir, grp);
      return err;
    }
  }
  return 0;
}

void Sysfs::remove_files(kernfs_node* dir, const attribute_group* grp) {
  for (attribute* const* attr = grp->attrs; *attr; ++attr) tree_.remove_by_name(dir, (*attr)->name);
}

int Sysfs::create_group(kobject* kobj, const attribute_group* grp, Origin origin) {
  might_sleep("sysfs_create_group");
  if (!kobj || !kobj->sd || !grp) {
    report(ReportKind::Usage, std::string("sysfs_create_group on kobject ") + name_of(kobj) +
                                  ", which has no directory (the kernel BUGs)");
    return -TARGET_EINVAL;
  }
  if (!grp->attrs) {
    warn(std::string("sysfs: (bin_)attrs not set by subsystem for group: ") + name_of(kobj) + "/" +
         (grp->name ? grp->name : ""));
    return -TARGET_EINVAL;
  }
  // Placed after the argument checks and before the first change to the tree: misuse does not use
  // up the fault, and an injected failure leaves nothing to undo.
  if (const int err = injected_group_failure(kobj->sd)) return err;
  // An unnamed group works in the object's own directory; for a named one create_dir below
  // replaces dir with the new directory.
  kernfs_node* dir = kobj->sd;
  if (grp->name) {
    const int err = tree_.create_dir(kobj->sd, grp->name, kobj, &dir, origin);
    if (err == -TARGET_EEXIST) warn_dup(kobj->sd, grp->name);
    if (err) return err;
  }
  const int err = create_files(dir, kobj, grp, origin);
  // Only a directory made here may go. For an unnamed group dir is the object's own, which has to
  // survive the failure.
  if (err && grp->name) tree_.remove(dir);
  return err;
}

// There is one slot: a second call before the fault strikes replaces the first, and an err of 0
// disarms it.
void Sysfs::fail_next_group(std::string dir, int err) {
  const std::lock_guard hold(fault_lock_);
  fail_group_dir_ = std::move(dir);
  fail_group_err_ = err;
}

int Sysfs::injected_group_failure(const kernfs_node* dir) {
  const std::lock_guard hold(fault_lock_);
  if (!fail_group_err_ || tree_.path(dir) != fail_group_dir_) return 0;
  // Hands out the error and disarms in one step under the lock, so exactly one group fails. Groups
  // on other directories return above and leave the fault armed.
  return std::exchange(fail_group_err_, 0);
}

void Sysfs::remove_group(kobject* kobj, const attribute_group* grp) {
  might_sleep("sysfs_remove_group");
  kernfs_node* dir = kobj ? kobj->sd : nullptr;
  const bool empty = !grp->attrs || !*grp->attrs;
  if (!dir) {
    // Silent only for an unnamed group without files, which had nothing to remove.
    if (grp->name || !empty)
      warn(std::string("sysfs_remove_group on kobject ") + name_of(kobj) + ", which has no directory");
    return;
  }
  if (grp->name) {
    NodeRef named = tree_.find(dir, grp->name);
    if (!named) {
      warn(std::string("sysfs group ") + grp->name + " not found for kobject '" + name_of(kobj) + "'");
      return;
    }
    if (grp->attrs) remove_files(named.get(), grp);
    // The named group's directory goes after its files, and is removed even when the group has no
    // attribute list.
    tree_.remove(named.get());
    return;
  }
  if (grp->attrs) remove_files(dir, grp);
}

int Sysfs::create_link(kernfs_node* dir, kobject* target, const char* name, Origin origin, bool warn_on_dup) {
  might_sleep("sysfs_create_link");
  if (!dir) return -TARGET_EFAULT;
  if (!name || !target) {
    report(ReportKind::Usage, "sysfs_create_link without a name or a target (the kernel BUGs)");
    return -TARGET_EINVAL;
  }
  // A link points to the target's directory node, so the target must have been added first.
  if (!target->sd) return -TARGET_ENOENT;
  const int err = tree_.create_link(dir, name, target->sd, origin);
  // warn_on_dup silences only the warning; the caller gets -EEXIST either way.
  if (err == -TARGET_EEXIST && warn_on_dup) warn_dup(dir, name);
  return err;
}

void Sysfs::remove_link(kernfs_node* dir, const char* name) {
  might_sleep("sysfs_remove_link");
  if (!dir) {
    warn(std::string("kernfs: can not remove '") + (name ? name : "(null)") + "', no directory");
    return;
  }
  tree_.remove_by_name(dir, name);
}

ssize_t Sysfs::show(const kernfs_node* file, char* page) {
  return ops_of(file)->show(file->kobj, const_cast<attribute*>(file->attr), page);
}

ssize_t Sysfs::store(const kernfs_node* file, const char* buf, std::size_t count) {
  return ops_of(file)->store(file->kobj, const_cast<attribute*>(file->attr), buf, count);
}

bool Sysfs::can_show(const kernfs_node* file) {
  const sysfs_ops* ops = ops_of(file);
  return ops && ops->show;
}

bool Sysfs::can_store(const kernfs_node* file) {
  const sysfs_ops* ops = ops_of(file);
  return ops && ops->store;
}

void Sysfs::check_unload(const struct module* owner, const std::string& module_name) {
  const Origin mod = origin_of_module(owner);
  if (!mod) return;
  // Collected in full before anything is removed, since the reports below need the nodes' places
  // and names.
  const std::vector<SysfsTree::Created> left = tree_.created_by(mod);
  // Group files by directory and group, in one report each.
  std::map<std::pair<std::string, const attribute_group*>, std::string> groups;
  for (const auto& [n, where, nested] : left) {
    if (nested) continue;  // inside a named group, reported with it
    if (n->kind == NodeKind::Link) {
      report(ReportKind::Module,
             "module " + module_name + " left sysfs link " + (where == "/" ? "" : where) + "/" + n->name);
    } else if (n->kind == NodeKind::Dir) {
      report(ReportKind::Module, "module " + module_name + " left sysfs group " + n->name + " in " + where);
    } else {
      // Keyed by directory and group: files a and b of one group in one directory give a single
      // report, "a, b", while another group's files there get their own.
      std::string& names = groups[{where, n->group}];
      names += names.empty() ? n->name : ", " + n->name;
    }
  }
  for (auto& [key, names] : groups)
    report(ReportKind::Module, "module " + module_name + " left sysfs files " + names + " in " + key.first);
  // Removal waits until all reports are made, and covers the nested files that had no report of
  // their own.
  for (const auto& c : left) tree_.remove(c.node.get());
}

}  // namespace host

using host::sysfs;

extern "C" {

int sysfs_create_group(struct kobject* kobj, const struct attribute_group* grp) {
  // The caller's origin is taken here, at the entry point, and handed down to each file and
  // directory the group makes.
  return sysfs().create_group(kobj, grp, KERNEL_API_CALLER());
}

void sysfs_remove_group(struct kobject* kobj, const struct attribute_group* grp) {
  sysfs().remove_group(kobj, grp);
}

int sysfs_create_link(struct kobject* kobj, struct kobject* target, const char* name) {
  host::Sysfs& fs = sysfs();
  // A null kobj means the sysfs root. An object that merely lacks a directory still passes null on
  // and gets -EFAULT.
  return fs.create_link(kobj ? kobj->sd : fs.tree().root(), target, name, KERNEL_API_CALLER());
}

void sysfs_remove_link(struct kobject* kobj, const char* name) {
  host::Sysfs& fs = sysfs();
  // The same choice as in sysfs_create_link, so a link made with a null kobj is found again.
  fs.remove_link(kobj ? kobj->sd : fs.tree().root(), name);
}

}  // extern "C"
