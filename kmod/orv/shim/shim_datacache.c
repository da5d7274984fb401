// SPDX-License-Identifier: GPL-2.0
/* The datacache sibling module (datacache.ko), with the port boundary's
 * declarations compiled against this kernel: the calls pass through. */
#include "datacache_api.h"

int orv_shim_datacache_create(const char *name, int flags, unsigned int size, int depth)
{
	return datacache_create(name, flags, size, depth);
}

int orv_shim_datacache_write(int handle, int flags, const void *record, struct datacache_time time)
{
	return datacache_write(handle, flags, record, time);
}
