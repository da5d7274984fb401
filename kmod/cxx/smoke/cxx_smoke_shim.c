// SPDX-License-Identifier: GPL-2.0
/*
 * The shim of the C++ smoke module, compiled against the real headers: it
 * provides what the C++ object takes from the port boundary (renamed
 * orv_shim_NAME by the build), and the module's entry points.
 */
#include <linux/module.h>
#include <linux/printk.h>

#include "datacache_api.h"

int cxx_smoke_start(void);

/* printk is a macro over _printk in this kernel: the object's call lands here. */
int orv_shim_printk(const char *fmt, ...)
{
	va_list args;
	int ret;

	va_start(args, fmt);
	ret = vprintk(fmt, args);
	va_end(args);
	return ret;
}

int orv_shim_datacache_create(const char *name, int flags, unsigned int size, int depth)
{
	return datacache_create(name, flags, size, depth);
}

int orv_shim_datacache_write(int handle, int flags, const void *record, struct datacache_time time)
{
	return datacache_write(handle, flags, record, time);
}

static int __init cxx_smoke_init(void)
{
	return cxx_smoke_start();
}

static void __exit cxx_smoke_exit(void)
{
}

module_init(cxx_smoke_init);
module_exit(cxx_smoke_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("C++ object with the kernel's flags, linked through a C shim");
