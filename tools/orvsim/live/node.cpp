/*
 * Supplies the answers a node or open file gives when its subclass overrides nothing, and walks a
 * path down from the root by asking each directory's find() for the next name.
 */
#include "tools/orvsim/live/node.h"

#include <cerrno>

namespace orvsim::live {

// A file without read or write is refused as a character device without
// them is: -EINVAL (vfs_read, vfs_write).
ssize_t OpenFile::read(off_t, std::span<char>) { return -TARGET_EINVAL; }
ssize_t OpenFile::write(off_t, std::span<const char>) { return -TARGET_EINVAL; }
long OpenFile::ioctl(unsigned int, unsigned long, std::vector<std::byte>&) { return -TARGET_ENOTTY; }
unsigned int OpenFile::poll() { return kDefaultPollMask; }

int Node::open(int, const Caller&, std::unique_ptr<OpenFile>&) {
  return attr().type == NodeType::Directory ? -TARGET_EISDIR : -TARGET_EINVAL;
}

NodePtr resolve(const NodePtr& root, std::string_view path) {
  NodePtr node = root;
  while (node && !path.empty()) {
    const std::size_t start = path.find_first_not_of('/');
    if (start == std::string_view::npos) break;
    path.remove_prefix(start);
    // Runs of slashes count as one: "//a//b" yields "a", leaves "//b", then yields "b".
    const std::size_t end = path.find('/');
    const std::string_view name = path.substr(0, end);
    path.remove_prefix(end == std::string_view::npos ? path.size() : end);
    // Tested only when another name follows, so "/file/x" gives nullptr while "/file/" still gives
    // the file. A null from find() ends the loop and is returned.
    if (node->attr().type != NodeType::Directory) return nullptr;
    node = node->find(name);
  }
  return node;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace orvsim::live
