#include "tools/orvsim/live/head_tree.h"

#include "tools/orvsim/live/datacache_files.h"
#include "tools/orvsim/live/log_file.h"
#include "tools/orvsim/live/model_files.h"
#include "tools/orvsim/live/nodes.h"

namespace orvsim::live {

NodePtr head_tree(Head& head, ModuleControl& module) {
  auto kernel_dir = std::make_shared<Directory>();
  kernel_dir->add("datacache", datacache_directory(head.host()));
  auto sys = std::make_shared<Directory>();
  sys->add("kernel", kernel_dir);

  auto root = std::make_shared<Directory>();
  root->add("dev", std::make_shared<Directory>())
      .add("sys", sys)
      .add("hw", model_directory(head))
      .add("dmesg", log_file(head.host().log()))
      .add("module", module_file(module));
  return root;
}

}  // namespace orvsim::live
