// errno numbers between the camera and the machine a program runs on.
//
// The host speaks the camera's numbers (32-bit MIPS), as its kernel would.
// Where one of them reaches a program of another machine (the live mount's
// FUSE replies, orvctl, whose ioctl goes through them) or a program of
// another machine hands one over (a guest kernel's results), it is
// translated here, by name, from the one table of errno_numbers.h: the
// local number of a name is the C library's macro of that name.
#pragma once

#include <cerrno>

namespace orv_errno {

struct Name {
  const char* name;
  int target;  // on the camera
  int local;   // in the C library this program is built with; 0: none
};

inline constexpr Name kNames[] = {
#define ORV_ERRNO(name, mips, generic) {#name, mips, name},
#define ORV_KERNEL_ERRNO(name, number) {#name, number, 0},
#include "errno_numbers.h"
#undef ORV_ERRNO
#undef ORV_KERNEL_ERRNO
};

// The table is right for the machine's C library: each name has there the
// number of the table's column for its kind of machine.
#if defined(__mips__)
#define ORV_ERRNO(name, mips, generic) static_assert(mips == name, #name " on MIPS");
#elif defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || \
    defined(__riscv)
#define ORV_ERRNO(name, mips, generic) static_assert(generic == name, #name " on this machine");
#endif
#ifdef ORV_ERRNO
#include "errno_numbers.h"
#undef ORV_ERRNO
#endif

// The row of the camera's number `target` (positive), or nullptr.
constexpr const Name* by_target(int target) {
  for (const Name& n : kNames)
    if (n.target == target) return &n;
  return nullptr;
}

// The first row whose local number is `local` (positive), or nullptr.
constexpr const Name* by_local(int local) {
  for (const Name& n : kNames)
    if (n.local != 0 && n.local == local) return &n;
  return nullptr;
}

// This machine's number for the camera's `target`. A number the table does
// not know, or one of the kernel's own (which never leave a kernel), stays.
constexpr int to_local(int target) {
  const Name* n = by_target(target);
  return n && n->local != 0 ? n->local : target;
}

// The camera's number for this machine's `local`; an unknown one stays.
constexpr int to_target(int local) {
  const Name* n = by_local(local);
  return n ? n->target : local;
}

// A kernel result (a negative errno or anything else) across the boundary.
constexpr long result_to_local(long ret) { return ret < 0 ? -to_local(static_cast<int>(-ret)) : ret; }
constexpr long result_to_target(long ret) { return ret < 0 ? -to_target(static_cast<int>(-ret)) : ret; }

}  // namespace orv_errno
