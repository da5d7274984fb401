// SPDX-License-Identifier: GPL-2.0
/*
 * datacache_test: /dev/datacache_test, through which a test program calls
 * datacache_create and datacache_write as a module would (see
 * uapi/datacache_test.h). The record a write passes lives in a buffer of
 * this module that is overwritten right after the call, as a publishing
 * driver overwrites its static record: the datacache must have taken it.
 */
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

#include "datacache_api.h"
#include "uapi/datacache_test.h"

#define DATACACHE_TEST_MAX_RECORD 8192

static long dc_test_create(void __user *arg)
{
	struct datacache_test_create c;

	if (copy_from_user(&c, arg, sizeof(c)))
		return -EFAULT;
	if (!memchr(c.name, 0, sizeof(c.name)))
		return -EINVAL;
	return datacache_create(c.name, c.flags, c.size, c.depth);
}

static long dc_test_write(void __user *arg)
{
	struct datacache_test_write w;
	struct datacache_time stamp;
	u8 *record = NULL;
	long ret;

	if (copy_from_user(&w, arg, sizeof(w)))
		return -EFAULT;
	if (w.len > DATACACHE_TEST_MAX_RECORD)
		return -EINVAL;
	if (w.len) {
		record = memdup_user(u64_to_user_ptr(w.record), w.len);
		if (IS_ERR(record))
			return PTR_ERR(record);
	}
	stamp.sec = w.stamp_sec;
	stamp.nsec = w.stamp_nsec;
	ret = datacache_write(w.handle, w.flags, record, stamp);
	if (record)
		memset(record, 0xa5, w.len);
	kfree(record);
	return ret;
}

static long dc_test_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case DATACACHE_TEST_CREATE:
		return dc_test_create((void __user *)arg);
	case DATACACHE_TEST_WRITE:
		return dc_test_write((void __user *)arg);
	default:
		return -ENOTTY;
	}
}

static const struct file_operations dc_test_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = dc_test_ioctl,
	.llseek = noop_llseek,
};

static struct miscdevice dc_test_misc = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "datacache_test",
	.fops = &dc_test_fops,
	.mode = 0600,
};

module_misc_device(dc_test_misc);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Calls the datacache API on behalf of test programs");
