/* Whose numbers the module is built with (errno, ioctl encoding): the
 * camera's, 32-bit MIPS, in the host, which stands in for the camera's
 * kernel, and in a module for a MIPS kernel; the generic ones in a module
 * for any other kernel (x86_64). */
#ifndef _ORV_ASM_TARGET_H
#define _ORV_ASM_TARGET_H

#if !defined(ORV_KMOD) || defined(__mips__)
#define ORV_TARGET_MIPS 1
#else
#define ORV_TARGET_MIPS 0
#endif

#endif
