/* Files: the operations a character device hands the kernel. The kernel's
 * file and inode records stay opaque to the module. */
#ifndef _ORV_LINUX_FS_H
#define _ORV_LINUX_FS_H

#include <linux/types.h>

struct module;
struct inode;
struct file;
struct poll_table_struct;

/* The subset of Linux 4.9's record that character devices here use, in its
 * order. owner: the module whose code the operations are; an open file
 * holds a reference on it. */
#ifdef ORV_KMOD
#include <kmod/fs.h>
#else
struct file_operations {
	struct module *owner;
	unsigned int (*poll)(struct file *, struct poll_table_struct *);
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
	int (*open)(struct inode *, struct file *);
	int (*release)(struct inode *, struct file *);
};
#endif

#endif
