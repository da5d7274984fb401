/* struct kobject as the kernel lays it out: the fields the port boundary
 * names, with the list entry, kset, reference count and state bits as gaps. */
#ifndef _ORV_KMOD_KOBJECT_H
#define _ORV_KMOD_KOBJECT_H

#include <kmod/layout.h>

struct kobject {
	const char *name;
	ORV_KL_GAP(__orv_entry, ORV_KL_END(kobject, name), ORV_KL_kobject_parent);
	struct kobject *parent;
	ORV_KL_GAP(__orv_kset, ORV_KL_END(kobject, parent), ORV_KL_kobject_ktype);
	const struct kobj_type *ktype;
	ORV_KL_GAP(__orv_gap, ORV_KL_END(kobject, ktype), ORV_KL_kobject_sd);
	struct kernfs_node *sd;
	ORV_KL_GAP(__orv_tail, ORV_KL_END(kobject, sd), ORV_KL_kobject__SIZE);
};

ORV_KL_CHECK_SIZE(kobject);
ORV_KL_CHECK_FIELD(kobject, name);
ORV_KL_CHECK_FIELD(kobject, parent);
ORV_KL_CHECK_FIELD(kobject, ktype);
ORV_KL_CHECK_FIELD(kobject, sd);

#endif
