// An errno as the tools' messages show it: "No such file or directory
// (ENOENT)".
#pragma once

#include <string.h>

#include <string>

namespace orv_cli {

inline std::string errno_text(int err) {
  const char* name = strerrorname_np(err);
  return std::string(strerror(err)) + " (" + (name ? name : "errno " + std::to_string(err)) + ")";
}

}  // namespace orv_cli
