#ifndef _LINUX_DEVICE_H
#define _LINUX_DEVICE_H

#include <linux/types.h>
#include <linux/compiler.h>
#include <linux/kobject.h>
#include <linux/sysfs.h>

struct module;

struct device_driver {
	const char *name;
	struct module *owner;
};

#ifdef ORV_KMOD
#include <kmod/device.h>
#else
struct device {
	struct device *parent;
	const char *init_name;
	void *platform_data;
	void *driver_data;
	struct device_driver *driver;
	void (*release)(struct device *dev);
	void *host; /* the host's object behind this device */
	struct kobject kobj; /* its directory in sysfs */
};
#endif

/* An attribute file of a device: show fills buf (one page) and returns the
 * count or a negative errno; store gets count bytes, NUL-terminated after
 * them, and returns the count it took or a negative errno. */
struct device_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device *dev, struct device_attribute *attr, char *buf);
	ssize_t (*store)(struct device *dev, struct device_attribute *attr, const char *buf,
			 size_t count);
};
#ifdef ORV_KMOD
#include <kmod/device_attribute.h>
#endif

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
