/*
 * Heap allocation for module code; memory from kmalloc or kzalloc is released with kfree.
 */
#ifndef _LINUX_SLAB_H
#define _LINUX_SLAB_H

#include <linux/types.h>
#include <linux/compiler.h>

#define GFP_KERNEL 0x01u
#define GFP_ATOMIC 0x02u

__KAPI_BEGIN
void *kmalloc(size_t size, gfp_t flags);
void *kzalloc(size_t size, gfp_t flags);
void kfree(const void *ptr);
__KAPI_END

#endif
