// dev/: the misc devices the host has registered ("pantilt" while the module
// has it), each a file with the node's mode (devtmpfs's default, 0600 root)
// that opens the device as open(2) of its node does: the mode is checked
// against the caller, the file takes a reference on the driver's module
// (which then cannot unload) and the driver's open runs.
//
// An open device has no read, write or position; its ioctls and poll are
// the driver's. The kernel hands a restricted ioctl's record over copied
// in; it is put into user memory of the open file's own for the driver's
// copy_from_user and copy_to_user, and what the driver leaves there goes
// back to the caller. A command without a record keeps its argument as the
// caller gave it, which the driver cannot reach as memory.
#pragma once

#include "tools/orvsim/live/node.h"

namespace orvsim::live {

NodePtr misc_directory();

}  // namespace orvsim::live
