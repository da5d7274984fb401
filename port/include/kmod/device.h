/* struct device as the kernel lays it out: its kobject first, the fields the
 * port boundary names where the kernel has them (driver_data is what
 * dev_get_drvdata and i2c_get_clientdata read), and everything else of the
 * driver core (private data, bus, locks, power, DMA) as gaps. */
#ifndef _ORV_KMOD_DEVICE_H
#define _ORV_KMOD_DEVICE_H

#include <kmod/layout.h>

struct device {
	struct kobject kobj;
	ORV_KL_GAP(__orv_gap0, ORV_KL_END(device, kobj), ORV_KL_device_parent);
	struct device *parent;
	ORV_KL_GAP(__orv_private, ORV_KL_END(device, parent), ORV_KL_device_init_name);
	const char *init_name;
	ORV_KL_GAP(__orv_type_bus, ORV_KL_END(device, init_name), ORV_KL_device_driver);
	struct device_driver *driver;
	ORV_KL_GAP(__orv_gap1, ORV_KL_END(device, driver), ORV_KL_device_platform_data);
	void *platform_data;
	ORV_KL_GAP(__orv_gap2, ORV_KL_END(device, platform_data), ORV_KL_device_driver_data);
	void *driver_data;
	ORV_KL_GAP(__orv_core, ORV_KL_END(device, driver_data), ORV_KL_device_release);
	void (*release)(struct device *dev);
	ORV_KL_GAP(__orv_tail, ORV_KL_END(device, release), ORV_KL_device__SIZE);
} __attribute__((aligned(ORV_KL_device__ALIGN)));

ORV_KL_CHECK_SIZE(device);
ORV_KL_CHECK_FIELD(device, kobj);
ORV_KL_CHECK_FIELD(device, parent);
ORV_KL_CHECK_FIELD(device, init_name);
ORV_KL_CHECK_FIELD(device, driver);
ORV_KL_CHECK_FIELD(device, platform_data);
ORV_KL_CHECK_FIELD(device, driver_data);
ORV_KL_CHECK_FIELD(device, release);

#endif
