#ifndef _LINUX_KERNEL_H
#define _LINUX_KERNEL_H

#include <linux/types.h>
#include <linux/compiler.h>
#include <linux/errno.h>
#include <linux/printk.h>
#include <linux/string.h>

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define container_of(ptr, type, member) \
	((type *)((char *)(ptr) - __builtin_offsetof(type, member)))

__KAPI_BEGIN
/* The kernel's formatting, not the C library's: bound to the host's own
 * implementation by assembly name, so that the C library's functions of the
 * same name stay untouched in the host process. */
__printf(3, 4) int snprintf(char *buf, size_t size, const char *fmt, ...) __asm__("kernel_snprintf");
__printf(3, 4) int scnprintf(char *buf, size_t size, const char *fmt, ...) __asm__("kernel_scnprintf");
__printf(2, 3) int sprintf(char *buf, const char *fmt, ...) __asm__("kernel_sprintf");
/* Reports a sleeping call made from atomic context. */
void __might_sleep(const char *file, int line);
/* String to integer with the kernel's rules, for this 32-bit target: long
 * holds 32 bits. 0, -EINVAL (no digits, stray bytes) or -ERANGE. */
int __must_check kstrtoul(const char *s, unsigned int base, unsigned long *res);
int __must_check kstrtol(const char *s, unsigned int base, long *res);
int __must_check kstrtou16(const char *s, unsigned int base, u16 *res);
__KAPI_END

#define might_sleep() __might_sleep(__FILE__, __LINE__)

#endif
