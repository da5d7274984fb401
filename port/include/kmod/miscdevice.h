/* struct miscdevice as the kernel lays it out: the misc core's list entry,
 * groups, node name and mode as gaps. */
#ifndef _ORV_KMOD_MISCDEVICE_H
#define _ORV_KMOD_MISCDEVICE_H

#include <kmod/layout.h>

struct miscdevice {
	int minor;
	ORV_KL_GAP(__orv_gap0, ORV_KL_END(miscdevice, minor), ORV_KL_miscdevice_name);
	const char *name;
	ORV_KL_GAP(__orv_gap1, ORV_KL_END(miscdevice, name), ORV_KL_miscdevice_fops);
	const struct file_operations *fops;
	ORV_KL_GAP(__orv_list, ORV_KL_END(miscdevice, fops), ORV_KL_miscdevice_parent);
	struct device *parent;
	ORV_KL_GAP(__orv_gap2, ORV_KL_END(miscdevice, parent), ORV_KL_miscdevice_this_device);
	struct device *this_device;
	ORV_KL_GAP(__orv_tail, ORV_KL_END(miscdevice, this_device), ORV_KL_miscdevice__SIZE);
};

ORV_KL_CHECK_SIZE(miscdevice);
ORV_KL_CHECK_FIELD(miscdevice, minor);
ORV_KL_CHECK_FIELD(miscdevice, name);
ORV_KL_CHECK_FIELD(miscdevice, fops);
ORV_KL_CHECK_FIELD(miscdevice, parent);
ORV_KL_CHECK_FIELD(miscdevice, this_device);

#endif
