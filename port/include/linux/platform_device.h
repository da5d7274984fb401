/*
 * Interface for platform devices and their drivers. A device is either allocated, given its
 * resources and then added, or registered in one call; a driver supplies probe and remove
 * callbacks, and its registration macro passes the calling module as owner.
 */
#ifndef _LINUX_PLATFORM_DEVICE_H
#define _LINUX_PLATFORM_DEVICE_H

#include <linux/types.h>
#include <linux/device.h>

#define PLATFORM_DEVID_NONE (-1)

/* Both bounds are inclusive, so the size is end - start + 1: 0x1000 to 0x10ff covers 0x100 bytes. */
struct resource {
	resource_size_t start;
	resource_size_t end;
	const char *name;
	unsigned long flags;
	unsigned long desc;
	struct resource *parent, *sibling, *child;
};
#ifdef ORV_KMOD
#include <kmod/resource.h>
#endif

#ifdef ORV_KMOD
#include <kmod/platform_device.h>
#else
struct platform_device {
	const char *name;
	int id;
	struct device dev;
	u32 num_resources;
	struct resource *resource;
};
#endif

struct platform_driver {
	int (*probe)(struct platform_device *);
	int (*remove)(struct platform_device *);
	struct device_driver driver;
};

__KAPI_BEGIN
struct platform_device *platform_device_alloc(const char *name, int id);
int platform_device_add_resources(struct platform_device *pdev, const struct resource *res,
				  unsigned int num);
int platform_device_add(struct platform_device *pdev);
/* Drops a reference; an allocated device whose add failed is released this way, not with kfree. */
void platform_device_put(struct platform_device *pdev);
void platform_device_del(struct platform_device *pdev);
int platform_device_register(struct platform_device *pdev);
void platform_device_unregister(struct platform_device *pdev);
int __platform_driver_register(struct platform_driver *drv, struct module *owner);
void platform_driver_unregister(struct platform_driver *drv);
__KAPI_END

#define platform_driver_register(drv) __platform_driver_register(drv, THIS_MODULE)

#endif
