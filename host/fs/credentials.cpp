/*
 * Decides file access from one set of mode bits, with an override for uid 0.
 */
#include "host/fs/credentials.h"

#include <sys/stat.h>

#include <algorithm>

extern "C" {
#include <linux/errno.h>
}

namespace host {

bool Credentials::in_group(gid_t g) const {
  return g == gid || std::find(groups.begin(), groups.end(), g) != groups.end();
}

int permission(const Credentials& cred, mode_t mode, uid_t owner, gid_t group, int mask) {
  mask &= kMayRead | kMayWrite | kMayExec;
  mode_t bits = mode;
  // The first match decides alone: with mode 0040, a non-root owner asking to read is refused even
  // as a member of the group.
  if (cred.uid == owner) bits >>= 6;
  else if (cred.in_group(group)) bits >>= 3;
  if ((static_cast<int>(bits & 7) & mask) == mask) return 0;

  if (cred.capable_dac_override()) {
    const bool dir = S_ISDIR(mode);
    if (!(mask & kMayExec) || dir || (mode & (S_IXUSR | S_IXGRP | S_IXOTH))) return 0;
  }
  return -TARGET_EACCES;
}

}  // namespace host
