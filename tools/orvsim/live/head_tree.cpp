/*
 * Joins the subtrees built by the other files under one root directory; each builder runs once,
 * here, and the names given are the first path components that resolve() meets.
 */
#include "tools/orvsim/live/head_tree.h"

#include "tools/orvsim/live/log_file.h"
#include "tools/orvsim/live/misc_files.h"
#include "tools/orvsim/live/model_files.h"
#include "tools/orvsim/live/nodes.h"
#include "tools/orvsim/live/sysfs_files.h"

namespace orvsim::live {

NodePtr head_tree(Head& head, ModuleControl& module) {
  auto root = std::make_shared<Directory>();
  root->add("dev", misc_directory())
      .add("sys", sysfs_directory(head.host()))
      .add("hw", model_directory(head))
      .add("dmesg", log_file(head.host().log(), kernel_log_restricted()))
      .add("module", module_file(module));
  return root;
}

}  // namespace orvsim::live
