/* Kernel objects: what a sysfs directory stands for. The module only takes
 * their addresses (a device's kobj) and hands them to sysfs. */
#ifndef _LINUX_KOBJECT_H
#define _LINUX_KOBJECT_H

#include <linux/types.h>

struct attribute;
struct kernfs_node;
struct sysfs_ops;

#ifdef ORV_KMOD
#include <kmod/kobject.h>
#else
struct kobject {
	const char *name;
	struct kobject *parent;
	const struct kobj_type *ktype;
	struct kernfs_node *sd; /* its sysfs directory; null while it has none */
};
#endif

struct kobj_type {
	void (*release)(struct kobject *kobj);
	const struct sysfs_ops *sysfs_ops;
	struct attribute **default_attrs;
};

#endif
