/*
 * Keeps time as a signed 64-bit count of nanoseconds, so conversions are casts and additions.
 */
#ifndef _LINUX_KTIME_H
#define _LINUX_KTIME_H

#include <linux/types.h>
#include <linux/compiler.h>

typedef s64 ktime_t;

#define NSEC_PER_USEC 1000L
#define NSEC_PER_MSEC 1000000L
#define NSEC_PER_SEC 1000000000L

static inline ktime_t ktime_set(s64 secs, unsigned long nsecs)
{
	/* The s64 operand keeps the product 64 bits wide where long has 32: 3 s and 5 ns give
	   3000000005. */
	return secs * NSEC_PER_SEC + (s64)nsecs;
}
static inline s64 ktime_to_ns(ktime_t kt) { return kt; }
static inline ktime_t ns_to_ktime(u64 ns) { return (ktime_t)ns; }
static inline ktime_t ktime_add_ns(ktime_t kt, u64 ns) { return kt + (s64)ns; }

__KAPI_BEGIN
/* Monotonic time since boot, in nanoseconds, on the host's clock. */
ktime_t ktime_get(void);
__KAPI_END

#endif
