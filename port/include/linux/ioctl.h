/* ioctl command numbers: direction, record size, type and number packed in
 * one word, as asm-generic/ioctl.h packs them. MIPS gives the direction
 * three bits and other values (none 1, read 2, write 4, size 13 bits); for
 * commands that both read and write (_IOWR) with records under 8 KiB both
 * encodings give the same numbers. */
#ifndef _ORV_LINUX_IOCTL_H
#define _ORV_LINUX_IOCTL_H

#ifndef __KERNEL__
/* In the host and in user space: the system's own. */
#include_next <linux/ioctl.h>
#else

#define _IOC_NRBITS	8
#define _IOC_TYPEBITS	8
#define _IOC_SIZEBITS	14
#define _IOC_DIRBITS	2

#define _IOC_NRSHIFT	0
#define _IOC_TYPESHIFT	(_IOC_NRSHIFT + _IOC_NRBITS)
#define _IOC_SIZESHIFT	(_IOC_TYPESHIFT + _IOC_TYPEBITS)
#define _IOC_DIRSHIFT	(_IOC_SIZESHIFT + _IOC_SIZEBITS)

#define _IOC_NONE	0U
#define _IOC_WRITE	1U
#define _IOC_READ	2U

#define _IOC(dir, type, nr, size)                                            \
	(((dir) << _IOC_DIRSHIFT) | ((type) << _IOC_TYPESHIFT) |                \
	 ((nr) << _IOC_NRSHIFT) | ((size) << _IOC_SIZESHIFT))
#define _IOC_TYPECHECK(t) (sizeof(t))

#define _IO(type, nr) _IOC(_IOC_NONE, (type), (nr), 0)
#define _IOR(type, nr, size) _IOC(_IOC_READ, (type), (nr), (_IOC_TYPECHECK(size)))
#define _IOW(type, nr, size) _IOC(_IOC_WRITE, (type), (nr), (_IOC_TYPECHECK(size)))
#define _IOWR(type, nr, size) _IOC(_IOC_READ | _IOC_WRITE, (type), (nr), (_IOC_TYPECHECK(size)))

#endif

#endif
