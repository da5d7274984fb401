// The identity a task acts with on files: user, group and supplementary
// groups. A process context carries one; the user-space side of the host's
// file interfaces checks file modes against it as the kernel's
// generic_permission does.
#pragma once

#include <sys/types.h>

#include <vector>

namespace host {

struct Credentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups

  static Credentials root() { return {}; }
  static Credentials user(uid_t uid, gid_t gid, std::vector<gid_t> groups = {}) {
    return {uid, gid, std::move(groups)};
  }

  bool in_group(gid_t g) const;
  // root holds every capability; nobody else holds any.
  bool capable_dac_override() const { return uid == 0; }
};

// Access wanted on a file (the kernel's MAY_* bits).
inline constexpr int kMayExec = 1;
inline constexpr int kMayWrite = 2;
inline constexpr int kMayRead = 4;

// generic_permission: the owner's bits for the owner, else the group's bits
// for a member of the file's group, else the others' bits; CAP_DAC_OVERRIDE
// grants reading and writing anything, and executing (searching) what has
// an execute bit or is a directory. 0 or -EACCES.
int permission(const Credentials& cred, mode_t mode, uid_t owner, gid_t group, int mask);

}  // namespace host
