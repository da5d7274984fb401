// SPDX-License-Identifier: GPL-2.0
/*
 * Memory, user copies and the string calls of the port boundary, against
 * this kernel. Allocation flags have other values here: the two the port
 * boundary knows are translated, anything else fails the allocation (and
 * says so once), as a kernel would refuse flags it does not have.
 */
#include <linux/bug.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "port.h"

static bool orv_shim_gfp(unsigned int port_flags, gfp_t *flags)
{
	switch (port_flags) {
	case ORV_PORT_GFP_KERNEL:
		*flags = GFP_KERNEL;
		return true;
	case ORV_PORT_GFP_ATOMIC:
		*flags = GFP_ATOMIC;
		return true;
	}
	WARN_ONCE(1, "orv: allocation flags %#x unknown to the port boundary\n", port_flags);
	return false;
}

void *orv_shim_kmalloc(size_t size, unsigned int port_flags)
{
	gfp_t flags;

	if (!orv_shim_gfp(port_flags, &flags))
		return NULL;
	return kmalloc(size, flags);
}

void *orv_shim_kzalloc(size_t size, unsigned int port_flags)
{
	gfp_t flags;

	if (!orv_shim_gfp(port_flags, &flags))
		return NULL;
	return kzalloc(size, flags);
}

void orv_shim_kfree(const void *ptr)
{
	kfree(ptr);
}

unsigned long orv_shim_copy_from_user(void *to, const void __user *from, unsigned long n)
{
	return copy_from_user(to, from, n);
}

unsigned long orv_shim_copy_to_user(void __user *to, const void *from, unsigned long n)
{
	return copy_to_user(to, from, n);
}

int orv_shim_memcmp(const void *a, const void *b, size_t n)
{
	return memcmp(a, b, n);
}

size_t orv_shim_strlen(const char *s)
{
	return strlen(s);
}

int orv_shim_strcmp(const char *a, const char *b)
{
	return strcmp(a, b);
}

int orv_shim_strncmp(const char *a, const char *b, size_t n)
{
	return strncmp(a, b, n);
}

size_t orv_shim_strlcpy(char *dest, const char *src, size_t size)
{
	return strlcpy(dest, src, size);
}
