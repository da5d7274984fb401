/*
 * Gives orvctl's messages their errno text through the shared command-line helper.
 */
#include "tools/orvctl/failure.h"

#include "tools/cli/errno_text.h"

namespace orvctl {

std::string describe_errno(int err) { return orv_cli::errno_text(err); }

}  // namespace orvctl
