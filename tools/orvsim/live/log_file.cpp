#include "tools/orvsim/live/log_file.h"

#include "tools/orvsim/live/nodes.h"

namespace orvsim::live {

NodePtr log_file(host::Log& log) {
  return std::make_shared<ContentFile>(ContentFile::Ops{0444, [&log](std::string& out) {
    out.clear();
    for (const host::LogRecord& r : log.all()) {
      out += r.render();
      out += '\n';
    }
    return 0;
  }});
}

}  // namespace orvsim::live
