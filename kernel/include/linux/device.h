/*
 * Declares the device and driver records that bus code and drivers share, with inline accessors
 * for the driver's private pointer.
 */
#ifndef _LINUX_DEVICE_H
#define _LINUX_DEVICE_H

#include <linux/types.h>
#include <linux/compiler.h>

struct module;

struct device_driver {
	const char *name;
	struct module *owner;
};

struct device {
	struct device *parent;
	/* May be null; dev_name() then returns an empty string. */
	const char *init_name;
	void *platform_data;
	void *driver_data;
	struct device_driver *driver;
	void (*release)(struct device *dev);
	void *host; /* the host's object behind this device */
};

__KAPI_BEGIN
const char *dev_name(const struct device *dev);
__KAPI_END

static inline void *dev_get_drvdata(const struct device *dev)
{
	return dev->driver_data;
}

static inline void dev_set_drvdata(struct device *dev, void *data)
{
	dev->driver_data = data;
}

#endif
