/* The kernel's struct device_attribute is the port boundary's. */
#ifndef _ORV_KMOD_DEVICE_ATTRIBUTE_H
#define _ORV_KMOD_DEVICE_ATTRIBUTE_H

#include <kmod/layout.h>

ORV_KL_CHECK_SIZE(device_attribute);
ORV_KL_CHECK_FIELD(device_attribute, attr);
ORV_KL_CHECK_FIELD(device_attribute, show);
ORV_KL_CHECK_FIELD(device_attribute, store);

#endif
