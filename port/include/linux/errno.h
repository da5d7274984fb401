/* errno numbers, from the one table of errno_numbers.h.
 *
 * The module gets the E* names with the numbers of the kernel it runs in:
 * the camera's (32-bit MIPS) in the host, which stands in for that kernel,
 * and in a module for a MIPS kernel; the generic ones in a module for any
 * other (asm/target.h).
 *
 * The host, built against the C library, whose E* macros are the numbers of
 * the machine it runs on, gets the camera's numbers as TARGET_E*: those are
 * what it hands the module and prints. The C library's E* are for the host's
 * own calls into that machine, and errno_translation.h turns one into the
 * other by name. */
#ifndef _ORV_LINUX_ERRNO_H
#define _ORV_LINUX_ERRNO_H

#ifdef __KERNEL__

#include <asm/target.h>

#if ORV_TARGET_MIPS
#define ORV_ERRNO(name, mips, generic) name = mips,
#else
#define ORV_ERRNO(name, mips, generic) name = generic,
#endif
#define ORV_KERNEL_ERRNO(name, number) name = number,
enum {
#include <errno_numbers.h>
};
#undef ORV_ERRNO
#undef ORV_KERNEL_ERRNO

#else

/* The C library finds its own numbers through this name (errno.h includes
 * <linux/errno.h>): the system's header still stands for that. */
#include_next <linux/errno.h>

#define ORV_ERRNO(name, mips, generic) TARGET_##name = mips,
#define ORV_KERNEL_ERRNO(name, number) TARGET_##name = number,
enum {
#include <errno_numbers.h>
};
#undef ORV_ERRNO
#undef ORV_KERNEL_ERRNO

#endif

#endif
