/* struct attribute as the kernel lays it out: the name and mode, then, with
 * lockdep, the lock class key of the file's active reference (a gap: a
 * static attribute's key is its own static storage, which lockdep finds
 * without it). */
#ifndef _ORV_KMOD_SYSFS_ATTRIBUTE_H
#define _ORV_KMOD_SYSFS_ATTRIBUTE_H

#include <kmod/layout.h>

struct attribute {
	const char *name;
	umode_t mode;
	ORV_KL_GAP(__orv_lockdep, ORV_KL_END(attribute, mode), ORV_KL_attribute__SIZE);
};

ORV_KL_CHECK_SIZE(attribute);
ORV_KL_CHECK_FIELD(attribute, name);
ORV_KL_CHECK_FIELD(attribute, mode);

#endif
