/* Misc character devices (major 10): a device node named after the record,
 * whose file operations are the record's. */
#ifndef _LINUX_MISCDEVICE_H
#define _LINUX_MISCDEVICE_H

#include <linux/compiler.h>
#include <linux/types.h>

/* minor: ask for a free minor number at registration. */
#define MISC_DYNAMIC_MINOR 255

struct device;
struct file_operations;

#ifdef ORV_KMOD
#include <kmod/miscdevice.h>
#else
struct miscdevice {
	int minor;
	const char *name;
	const struct file_operations *fops;
	struct device *parent;
	struct device *this_device;	/* set by misc_register */
};
#endif

__KAPI_BEGIN
/* 0, -EBUSY when the minor is taken (or no dynamic minor is left),
 * -EEXIST when a device of that name exists. */
int misc_register(struct miscdevice *misc);
void misc_deregister(struct miscdevice *misc);
__KAPI_END

#endif
