/*
 * Keeps a tree of nodes in which each directory's map owns its children and parent pointers are
 * raw. The create calls build a node first and hang it up through add under the tree lock; lookups
 * hand out shared references, so a node found stays valid after it leaves the tree. Removal marks
 * the subtree deactivated, drains its active counts with the tree lock released, then unhooks the
 * top node. Where both locks are needed, the clock's is taken inside the tree's.
 */
#include "host/fs/sysfs_tree.h"

#include <sys/stat.h>

#include <algorithm>

#include "host/host.h"
#include "host/locking/context.h"

extern "C" {
#include <linux/errno.h>
#include <linux/sysfs.h>
}

namespace host {
namespace {

// Links followed in one walk (nested or one after the other) before it
// fails with -ELOOP, as the VFS allows.
constexpr int kMaxLinks = 40;

NodeRef make_node(NodeKind kind, std::string_view name, mode_t mode) {
  auto n = std::make_shared<kernfs_node>();
  n->kind = kind;
  n->name = name;
  n->mode = mode;
  return n;
}

// Empty parts are dropped: "/a//b/" gives "a" and "b", "/" gives nothing. The views point into the
// caller's string, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) out.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

SysfsTree::SysfsTree() : root_(make_node(NodeKind::Dir, "", S_IFDIR | 0755)) {}

SysfsTree::~SysfsTree() {
  // Nodes keep raw parent pointers only; the maps own the children.
  std::lock_guard g(lock_);
  root_->children.clear();
}

int SysfsTree::add(kernfs_node* dir, NodeRef node) {
  // The root has no parent either, hence its exemption; for another directory a null parent means
  // it was taken out. The caller holds lock_, as remove does while it deactivates, so dir cannot
  // start to go between these checks and the insertion.
  if (!dir || dir->kind != NodeKind::Dir || (dir != root_.get() && !dir->parent)) return -TARGET_ENOENT;
  {
    std::unique_lock lk(host_clock().lock());
    if (dir->deactivated) return -TARGET_ENOENT;  // being removed
  }
  if (dir->children.contains(node->name)) return -TARGET_EEXIST;
  node->parent = dir;
  dir->children.emplace(node->name, std::move(node));
  return 0;
}

int SysfsTree::create_dir(kernfs_node* dir, std::string_view name, struct kobject* kobj, kernfs_node** out,
                          Origin origin) {
  NodeRef n = make_node(NodeKind::Dir, name, S_IFDIR | 0755);
  n->kobj = kobj;
  n->origin = origin;
  kernfs_node* raw = n.get();
  std::lock_guard g(lock_);
  const int err = add(dir, std::move(n));
  if (err == 0 && out) *out = raw;
  return err;
}

int SysfsTree::create_file(kernfs_node* dir, const struct attribute* attr, mode_t mode, struct kobject* kobj,
                           const struct attribute_group* group, Origin origin) {
  NodeRef n = make_node(NodeKind::File, attr->name, S_IFREG | mode);
  n->kobj = kobj;
  n->attr = attr;
  n->group = group;
  n->origin = origin;
  std::lock_guard g(lock_);
  return add(dir, std::move(n));
}

int SysfsTree::create_link(kernfs_node* dir, std::string_view name, kernfs_node* target, Origin origin) {
  NodeRef n = make_node(NodeKind::Link, name, S_IFLNK | 0777);
  n->origin = origin;
  std::lock_guard g(lock_);
  n->target = path_locked(target);
  return add(dir, std::move(n));
}

void SysfsTree::collect(const NodeRef& node, std::vector<NodeRef>& out) {
  out.push_back(node);
  for (auto& [name, child] : node->children) collect(child, out);
}

void SysfsTree::remove(kernfs_node* node) {
  if (!node) return;
  might_sleep("sysfs: removing a node");
  std::vector<NodeRef> subtree;
  Clock& clock = host_clock();
  {
    std::lock_guard g(lock_);
    kernfs_node* parent = node->parent;
    if (!parent) return;  // gone already (or the root)
    auto it = parent->children.find(node->name);
    if (it == parent->children.end() || it->second.get() != node) return;
    collect(it->second, subtree);
    std::unique_lock lk(clock.lock());
    // get_active tests this flag under the same clock lock, so a reference is either counted
    // before the drain begins or refused.
    for (auto& n : subtree) n->deactivated = true;
  }
  // Wait for the callbacks still running in the subtree; none can start.
  {
    Task& self = require_task("sysfs removal");
    std::unique_lock lk(clock.lock());
    for (auto& n : subtree)
      while (n->active > 0) {
        // put_active empties the list when it wakes the drainers, so each round of the wait signs
        // on again.
        n->drainers.push_back(&self);
        clock.block(lk, self, "sysfs: draining a removed node", std::nullopt);
      }
  }
  std::lock_guard g(lock_);
  // Another removal may have finished during the wait and left parent null. Until this erase the
  // name stays taken, and add answers -EEXIST for it.
  if (kernfs_node* parent = node->parent) parent->children.erase(node->name);
  // Nodes below the top one stay in their parents' maps; the null parent is what makes a later
  // remove return early and add refuse them.
  for (auto& n : subtree) n->parent = nullptr;
}

int SysfsTree::remove_by_name(kernfs_node* dir, std::string_view name) {
  NodeRef node = find(dir, name);
  if (!node) return -TARGET_ENOENT;
  // The reference held here keeps the node valid for remove. If another task takes it out in
  // between, remove does nothing and the result is still 0.
  remove(node.get());
  return 0;
}

NodeRef SysfsTree::find(const kernfs_node* dir, std::string_view name) const {
  std::lock_guard g(lock_);
  auto it = dir->children.find(name);
  return it == dir->children.end() ? nullptr : it->second;
}

std::string SysfsTree::path(const kernfs_node* node) const {
  std::lock_guard g(lock_);
  return path_locked(node);
}

std::string SysfsTree::path_locked(const kernfs_node* node) const {
  if (node == root_.get()) return "/";
  std::string out;
  for (const kernfs_node* n = node; n && n != root_.get(); n = n->parent) out.insert(0, "/" + n->name);
  return out;
}

NodeRef SysfsTree::walk(std::string_view path, bool follow_last, int& links, int* err) const {
  NodeRef cur = root_;
  const auto parts = components(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    // Tested before "." and ".." too, so "file/." fails with -ENOTDIR, whereas "file/" has no
    // second part and finds the file.
    if (cur->kind != NodeKind::Dir) {
      *err = -TARGET_ENOTDIR;
      return nullptr;
    }
    if (part == ".") continue;
    if (part == "..") {
      if (cur->parent) {
        kernfs_node* up = cur->parent;
        // The owning reference has to come from the grandparent's map, since parent is a raw
        // pointer; the root is in no map. At the root itself ".." stays put.
        cur = up == root_.get() ? root_ : up->parent->children.at(up->name);
      }
      continue;
    }
    auto it = cur->children.find(part);
    if (it == cur->children.end()) {
      *err = -TARGET_ENOENT;
      return nullptr;
    }
    NodeRef next = it->second;
    const bool last = i + 1 == parts.size();
    if (next->kind == NodeKind::Link && (!last || follow_last)) {
      // The count is shared by reference with the nested walks, so it covers the whole resolve: 40
      // links pass, the 41st fails.
      if (++links > kMaxLinks) {
        *err = -TARGET_ELOOP;
        return nullptr;
      }
      // Targets are stored as paths from the root, which is where the nested walk starts. It has
      // set *err when it returns null.
      next = walk(next->target, true, links, err);
      if (!next) return nullptr;
    }
    cur = std::move(next);
  }
  return cur;
}

NodeRef SysfsTree::resolve(std::string_view path, bool follow_last, int* err) const {
  std::lock_guard g(lock_);
  int e = 0, links = 0;
  NodeRef n = walk(path, follow_last, links, &e);
  if (err) *err = e;
  return n;
}

std::vector<std::string> SysfsTree::list(const kernfs_node* dir) const {
  std::lock_guard g(lock_);
  std::vector<std::string> out;
  for (auto& [name, child] : dir->children) out.push_back(name);
  return out;
}

std::string SysfsTree::link_text(const kernfs_node* link) const {
  std::lock_guard g(lock_);
  // Up from the link's directory to the root, then down to the target.
  std::string up;
  // For a link in /a/b to /c/d this gives "../../", and dropping the target's leading slash makes
  // "../../c/d".
  for (const kernfs_node* n = link->parent; n && n != root_.get(); n = n->parent) up += "../";
  return up + link->target.substr(1);
}

bool SysfsTree::get_active(kernfs_node* node) {
  std::unique_lock lk(host_clock().lock());
  if (node->deactivated) return false;
  ++node->active;
  return true;
}

void SysfsTree::put_active(kernfs_node* node) {
  Clock& clock = host_clock();
  std::unique_lock lk(clock.lock());
  if (--node->active > 0 || !node->deactivated) return;
  for (Task* t : node->drainers) clock.wake(*t);
  node->drainers.clear();
}

std::vector<SysfsTree::Created> SysfsTree::created_by(Origin origin) const {
  std::lock_guard g(lock_);
  std::vector<NodeRef> all;
  std::vector<Created> out;
  // Nodes still draining are found as well, as they leave the tree only after the wait. With a
  // directory and a file in it from one origin, only the file is nested.
  collect(root_, all);
  for (auto& n : all)
    if (n->origin == origin) out.push_back({n, path_locked(n->parent), n->parent->origin == origin});
  return out;
}

}  // namespace host
