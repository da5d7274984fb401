/* Basic kernel types. The module is built without any system header, so
 * everything here comes from the compiler's own predefined macros. */
#ifndef _ORV_LINUX_TYPES_H
#define _ORV_LINUX_TYPES_H

#ifndef __KERNEL__
#include_next <linux/types.h>
#endif

typedef __INT8_TYPE__ s8;
typedef __UINT8_TYPE__ u8;
typedef __INT16_TYPE__ s16;
typedef __UINT16_TYPE__ u16;
typedef __INT32_TYPE__ s32;
typedef __UINT32_TYPE__ u32;
typedef __INT64_TYPE__ s64;
typedef __UINT64_TYPE__ u64;

#ifdef __KERNEL__
typedef u8 __u8;
typedef u16 __u16;
typedef u32 __u32;
typedef u64 __u64;
typedef s8 __s8;
typedef s16 __s16;
typedef s32 __s32;
typedef s64 __s64;
#endif

typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ssize_t;
typedef __UINTPTR_TYPE__ uintptr_t;
typedef s64 loff_t;
typedef unsigned int gfp_t;
/* As wide as the architecture's addresses (CONFIG_PHYS_ADDR_T_64BIT follows
 * 64BIT): 32 bits on the camera's 32-bit MIPS, whose struct resource is
 * then 32 bytes. */
#if __SIZEOF_POINTER__ == 4
typedef u32 phys_addr_t;
#else
typedef u64 phys_addr_t;
#endif
typedef phys_addr_t resource_size_t;
typedef unsigned short umode_t;

#ifndef __cplusplus
typedef _Bool bool;
#define true 1
#define false 0
#endif

#ifndef NULL
#ifdef __cplusplus
#define NULL nullptr
#else
#define NULL ((void *)0)
#endif
#endif

struct list_head {
	struct list_head *next, *prev;
};
#ifdef ORV_KMOD
#include <kmod/types.h>
#endif

#endif
