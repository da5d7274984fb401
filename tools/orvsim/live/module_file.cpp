/*
 * Turns reads and writes of one text file into steps on the head's module. Each ModuleControl
 * method holds the same mutex throughout, so even a read of the state waits for a running load to
 * end.
 */
#include "tools/orvsim/live/module_file.h"

#include <cerrno>
#include <mutex>

#include "tools/orvsim/live/nodes.h"

namespace orvsim::live {

int ModuleControl::load() {
  std::lock_guard g(lock_);
  return head_.load();
}

int ModuleControl::unload() {
  std::lock_guard g(lock_);
  return head_.unload();
}

int ModuleControl::reload() {
  // Held across both halves, so no other step comes between them. load() and unload() would lock
  // again, hence the direct calls on head_.
  std::lock_guard g(lock_);
  if (head_.loaded())
    if (const int ret = head_.unload(); ret < 0) return ret;
  return head_.load();
}

bool ModuleControl::loaded() {
  std::lock_guard g(lock_);
  return head_.loaded();
}

NodePtr module_file(ModuleControl& control) {
  ContentFile::Ops ops;
  ops.perm = 0644;
  ops.show = [&control](std::string& out) {
    out = control.loaded() ? "loaded\n" : "unloaded\n";
    return 0;
  };
  ops.store = [&control](std::string_view bytes) {
    // Only one newline is dropped: "load\n\n" gives EINVAL.
    if (bytes.ends_with('\n')) bytes.remove_suffix(1);
    if (bytes == "load") return control.load();
    if (bytes == "unload") return control.unload();
    if (bytes == "reload") return control.reload();
    return -TARGET_EINVAL;
  };
  return std::make_shared<ContentFile>(std::move(ops));
}

}  // namespace orvsim::live
