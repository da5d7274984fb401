// sys/: the host's sysfs, as its directories, attribute files and links
// stand at each request, with the datacache's records grafted in at
// sys/kernel/datacache.
//
// Attribute files keep sysfs's modes and rules (host/fs/sysfs_file.h):
// show runs at the first read and at each read from offset 0, store gets one
// write of at most a page; the host checks the caller's credentials as the
// kernel checks them, and refuses, root included, writing a file without a
// write bit or store and reading one without a read bit or show. Once a
// file's group is removed, calls on a file still open fail with ENODEV. Like
// sysfs, every attribute reports a size of one page.
#pragma once

#include "host/host.h"
#include "tools/orvsim/live/node.h"

namespace orvsim::live {

NodePtr sysfs_directory(host::Host& host);

}  // namespace orvsim::live
