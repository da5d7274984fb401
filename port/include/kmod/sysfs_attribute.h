/* The kernel's struct attribute is the port boundary's (without lockdep). */
#ifndef _ORV_KMOD_SYSFS_ATTRIBUTE_H
#define _ORV_KMOD_SYSFS_ATTRIBUTE_H

#include <kmod/layout.h>

ORV_KL_CHECK_SIZE(attribute);
ORV_KL_CHECK_FIELD(attribute, name);
ORV_KL_CHECK_FIELD(attribute, mode);

#endif
