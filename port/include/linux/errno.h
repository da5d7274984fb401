/* The generic errno numbers (asm-generic/errno-base.h and errno.h). */
#ifndef _ORV_LINUX_ERRNO_H
#define _ORV_LINUX_ERRNO_H

#ifndef __KERNEL__
/* In the host, which is built against the C library, the system's numbers
 * (the same generic ones) stand. */
#include_next <linux/errno.h>
#else

#define EPERM 1
#define ENOENT 2
#define EINTR 4
#define EIO 5
#define ENXIO 6
#define E2BIG 7
#define EAGAIN 11
#define ENOMEM 12
#define EACCES 13
#define EFAULT 14
#define EBUSY 16
#define EEXIST 17
#define ENODEV 19
#define EINVAL 22
#define ENOTTY 25
#define ENOSPC 28
#define ERANGE 34
#define EDEADLK 35
#define EBADMSG 74
#define EOPNOTSUPP 95
#define ESHUTDOWN 108
#define ETIMEDOUT 110
#define EREMOTEIO 121
#define ENOEXEC 8

#endif

#endif
