#ifndef _LINUX_COMPILER_H
#define _LINUX_COMPILER_H

#define __user
#define __iomem
#define __init
#define __exit
#define __must_check __attribute__((warn_unused_result))
#define __maybe_unused __attribute__((unused))
#define __printf(a, b) __attribute__((format(printf, a, b)))
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

/* Single-word accesses shared with another context without a lock: the
 * compiler may neither tear nor cache them. Relaxed atomics give exactly
 * that, and tell the race detector the access is intended. */
#define READ_ONCE(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define WRITE_ONCE(x, val) __atomic_store_n(&(x), (val), __ATOMIC_RELAXED)

#ifdef __cplusplus
#define __KAPI_BEGIN extern "C" {
#define __KAPI_END }
#else
#define __KAPI_BEGIN
#define __KAPI_END
#endif

#endif
