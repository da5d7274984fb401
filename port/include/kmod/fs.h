/* struct file_operations as the kernel lays it out: the operations the port
 * boundary names where the kernel has them, every other one a gap (no
 * operation). The kernel's poll returns __poll_t, an unsigned int as here. */
#ifndef _ORV_KMOD_FS_H
#define _ORV_KMOD_FS_H

#include <kmod/layout.h>

struct file_operations {
	struct module *owner;
	ORV_KL_GAP(__orv_gap0, ORV_KL_END(file_operations, owner), ORV_KL_file_operations_poll);
	unsigned int (*poll)(struct file *, struct poll_table_struct *);
	ORV_KL_GAP(__orv_gap1, ORV_KL_END(file_operations, poll), ORV_KL_file_operations_unlocked_ioctl);
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
	ORV_KL_GAP(__orv_gap2, ORV_KL_END(file_operations, unlocked_ioctl), ORV_KL_file_operations_open);
	int (*open)(struct inode *, struct file *);
	ORV_KL_GAP(__orv_gap3, ORV_KL_END(file_operations, open), ORV_KL_file_operations_release);
	int (*release)(struct inode *, struct file *);
	ORV_KL_GAP(__orv_tail, ORV_KL_END(file_operations, release), ORV_KL_file_operations__SIZE);
};

ORV_KL_CHECK_SIZE(file_operations);
ORV_KL_CHECK_FIELD(file_operations, owner);
ORV_KL_CHECK_FIELD(file_operations, poll);
ORV_KL_CHECK_FIELD(file_operations, unlocked_ioctl);
ORV_KL_CHECK_FIELD(file_operations, open);
ORV_KL_CHECK_FIELD(file_operations, release);

#endif
