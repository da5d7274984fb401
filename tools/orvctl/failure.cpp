/*
 * Turns an errno into its message and symbolic name, or number if unnamed.
 */
#include "tools/orvctl/failure.h"

#include <string.h>

namespace orvctl {

std::string describe_errno(int err) {
  const char* name = strerrorname_np(err);
  return std::string(strerror(err)) + " (" + (name ? name : "errno " + std::to_string(err)) + ")";
}

}  // namespace orvctl
