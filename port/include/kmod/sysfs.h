/* Attribute groups as the kernel lays them out (with the binary-attribute
 * fields the port boundary leaves out, as gaps); attributes themselves are
 * the port boundary's. */
#ifndef _ORV_KMOD_SYSFS_H
#define _ORV_KMOD_SYSFS_H

#include <kmod/layout.h>

struct attribute_group {
	const char *name;
	umode_t (*is_visible)(struct kobject *kobj, struct attribute *attr, int n);
	ORV_KL_GAP(__orv_is_bin_visible, ORV_KL_END(attribute_group, is_visible),
		   ORV_KL_attribute_group_attrs);
	struct attribute **attrs;
	ORV_KL_GAP(__orv_bin_attrs, ORV_KL_END(attribute_group, attrs), ORV_KL_attribute_group__SIZE);
};

ORV_KL_CHECK_SIZE(attribute_group);
ORV_KL_CHECK_FIELD(attribute_group, name);
ORV_KL_CHECK_FIELD(attribute_group, is_visible);
ORV_KL_CHECK_FIELD(attribute_group, attrs);

#endif
