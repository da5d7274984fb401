/* Copies between the module and the memory of the calling user process.
 * Each returns the number of bytes it could not copy, 0 on success; a copy
 * stops at the first byte the process does not own with the access needed,
 * and copy_from_user zero-fills the rest of the kernel buffer. Both may sleep
 * (a page fault): process context only. */
#ifndef _LINUX_UACCESS_H
#define _LINUX_UACCESS_H

#include <linux/compiler.h>
#include <linux/types.h>

__KAPI_BEGIN
unsigned long __must_check copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long __must_check copy_to_user(void __user *to, const void *from, unsigned long n);
__KAPI_END

#endif
