/* ioctl command numbers: direction, record size, type and number packed in
 * one word. The camera's kernel (32-bit MIPS, arch/mips/include/uapi/asm/
 * ioctl.h) gives the direction three bits (none 1, read 2, write 4) and the
 * size 13; asm-generic/ioctl.h, which a module for x86_64 is built with,
 * two (none 0, write 1, read 2) and 14. For commands that both read and
 * write with records under 8 KiB both give the same numbers; _IO, _IOR and
 * _IOW differ. */
#ifndef _ORV_LINUX_IOCTL_H
#define _ORV_LINUX_IOCTL_H

#ifndef __KERNEL__
/* In the host and in user space: the system's own. */
#include_next <linux/ioctl.h>
#else

#include <asm/target.h>

#define _IOC_NRBITS	8
#define _IOC_TYPEBITS	8
#if ORV_TARGET_MIPS
#define _IOC_SIZEBITS	13
#define _IOC_DIRBITS	3
#else
#define _IOC_SIZEBITS	14
#define _IOC_DIRBITS	2
#endif

#define _IOC_NRSHIFT	0
#define _IOC_TYPESHIFT	(_IOC_NRSHIFT + _IOC_NRBITS)
#define _IOC_SIZESHIFT	(_IOC_TYPESHIFT + _IOC_TYPEBITS)
#define _IOC_DIRSHIFT	(_IOC_SIZESHIFT + _IOC_SIZEBITS)

#if ORV_TARGET_MIPS
#define _IOC_NONE	1U
#define _IOC_READ	2U
#define _IOC_WRITE	4U
#else
#define _IOC_NONE	0U
#define _IOC_WRITE	1U
#define _IOC_READ	2U
#endif

#define _IOC(dir, type, nr, size)                                            \
	(((dir) << _IOC_DIRSHIFT) | ((type) << _IOC_TYPESHIFT) |                \
	 ((nr) << _IOC_NRSHIFT) | ((size) << _IOC_SIZESHIFT))
#define _IOC_TYPECHECK(t) (sizeof(t))

#define _IO(type, nr) _IOC(_IOC_NONE, (type), (nr), 0)
#define _IOR(type, nr, size) _IOC(_IOC_READ, (type), (nr), (_IOC_TYPECHECK(size)))
#define _IOW(type, nr, size) _IOC(_IOC_WRITE, (type), (nr), (_IOC_TYPECHECK(size)))
#define _IOWR(type, nr, size) _IOC(_IOC_READ | _IOC_WRITE, (type), (nr), (_IOC_TYPECHECK(size)))

#define _IOC_NRMASK	((1U << _IOC_NRBITS) - 1)
#define _IOC_TYPEMASK	((1U << _IOC_TYPEBITS) - 1)
#define _IOC_SIZEMASK	((1U << _IOC_SIZEBITS) - 1)
#define _IOC_DIRMASK	((1U << _IOC_DIRBITS) - 1)

#define _IOC_DIR(nr)	(((nr) >> _IOC_DIRSHIFT) & _IOC_DIRMASK)
#define _IOC_TYPE(nr)	(((nr) >> _IOC_TYPESHIFT) & _IOC_TYPEMASK)
#define _IOC_NR(nr)	(((nr) >> _IOC_NRSHIFT) & _IOC_NRMASK)
#define _IOC_SIZE(nr)	(((nr) >> _IOC_SIZESHIFT) & _IOC_SIZEMASK)

#endif

#endif
