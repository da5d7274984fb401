/* struct platform_device as the kernel lays it out, with the port
 * boundary's fields where the kernel has them (a static device of the
 * module is registered as it is). Resources are the port boundary's own.
 * The platform driver record is translated by the shim. */
#ifndef _ORV_KMOD_PLATFORM_DEVICE_H
#define _ORV_KMOD_PLATFORM_DEVICE_H

#include <kmod/layout.h>

struct platform_device {
	const char *name;
	int id;
	ORV_KL_GAP(__orv_id_auto, ORV_KL_END(platform_device, id), ORV_KL_platform_device_dev);
	struct device dev;
	ORV_KL_GAP(__orv_dma, ORV_KL_END(platform_device, dev), ORV_KL_platform_device_num_resources);
	u32 num_resources;
	ORV_KL_GAP(__orv_gap, ORV_KL_END(platform_device, num_resources), ORV_KL_platform_device_resource);
	struct resource *resource;
	ORV_KL_GAP(__orv_tail, ORV_KL_END(platform_device, resource), ORV_KL_platform_device__SIZE);
} __attribute__((aligned(ORV_KL_platform_device__ALIGN)));

ORV_KL_CHECK_SIZE(platform_device);
ORV_KL_CHECK_FIELD(platform_device, name);
ORV_KL_CHECK_FIELD(platform_device, id);
ORV_KL_CHECK_FIELD(platform_device, dev);
ORV_KL_CHECK_FIELD(platform_device, num_resources);
ORV_KL_CHECK_FIELD(platform_device, resource);

#endif
