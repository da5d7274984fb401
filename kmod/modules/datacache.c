// SPDX-License-Identifier: GPL-2.0
/*
 * datacache: named records of fixed size that other modules publish and
 * user space reads.
 *
 * datacache_create(name, flags, size, depth) makes the record NAME of SIZE
 * bytes (1 to DATACACHE_MAX_SIZE) keeping its DEPTH latest writes (at least
 * one) and returns its handle: 0 and up in order of creation. Records belong
 * to the datacache, not to their creator: they outlive the module that made
 * them, and a later creation of the same name with the same size returns the
 * same handle (another size: -EINVAL). datacache_write(handle, flags, record,
 * time) copies SIZE bytes during the call, as the last value and as a history
 * entry stamped with CLOCK_MONOTONIC and the caller's time value. Both may
 * sleep.
 *
 * User space reads /sys/kernel/datacache/<name> (the last value) and
 * /sys/kernel/datacache/history/<name> (see uapi/datacache_history.h).
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/kernel.h>
#include <linux/kobject.h>
#include <linux/ktime.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/overflow.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/sysfs.h>
#include <linux/vmalloc.h>
#include <linux/xarray.h>

#include "datacache_api.h"
#include "uapi/datacache_history.h"

#define DATACACHE_MAX_SIZE 4096
#define DATACACHE_MAX_NAME 64

struct datacache_record {
	char name[DATACACHE_MAX_NAME + 1];
	u32 handle;
	u32 size;
	u32 depth;
	s32 flags;
	u32 stride;		/* bytes of one history entry with its record */
	struct mutex lock;	/* value, history, writes */
	u64 writes;
	u32 first;		/* oldest history entry */
	u32 entries;
	u8 *value;		/* size bytes */
	u8 *history;		/* depth * stride bytes, a ring */
	struct bin_attribute value_attr;
	struct bin_attribute history_attr;
};

static DEFINE_MUTEX(datacache_lock);	/* creation, and the sysfs tree */
static DEFINE_XARRAY_ALLOC(datacache_records);
static struct kobject *datacache_kobj;
static struct kobject *history_kobj;

static struct datacache_record *datacache_find(const char *name)
{
	struct datacache_record *rec;
	unsigned long index;

	xa_for_each(&datacache_records, index, rec)
		if (!strcmp(rec->name, name))
			return rec;
	return NULL;
}

static ssize_t value_read(struct file *file, struct kobject *kobj, struct bin_attribute *attr,
			  char *buf, loff_t pos, size_t count)
{
	struct datacache_record *rec = attr->private;

	/* sysfs has already clipped pos and count to the record's size. */
	mutex_lock(&rec->lock);
	memcpy(buf, rec->value + pos, count);
	mutex_unlock(&rec->lock);
	return count;
}

/* The history file's bytes at [pos, pos + count), built piece by piece. */
static void history_copy(struct datacache_record *rec, char *buf, loff_t pos, size_t count)
{
	struct datacache_history_head head = {
		.handle = rec->handle,
		.size = rec->size,
		.depth = rec->depth,
		.entries = rec->entries,
		.writes = rec->writes,
		.flags = rec->flags,
	};
	u32 i;

	memset(buf, 0, count);
	if (pos < sizeof(head))
		memcpy(buf, (u8 *)&head + pos, min_t(size_t, count, sizeof(head) - pos));
	for (i = 0; i < rec->entries; i++) {
		const u8 *entry = rec->history + ((rec->first + i) % rec->depth) * rec->stride;
		loff_t start = sizeof(head) + (loff_t)i * rec->stride;
		loff_t from = max(pos, start);
		loff_t to = min_t(loff_t, pos + count, start + rec->stride);

		if (from < to)
			memcpy(buf + (from - pos), entry + (from - start), to - from);
	}
}

static ssize_t history_read(struct file *file, struct kobject *kobj, struct bin_attribute *attr,
			    char *buf, loff_t pos, size_t count)
{
	struct datacache_record *rec = attr->private;

	mutex_lock(&rec->lock);
	history_copy(rec, buf, pos, count);
	mutex_unlock(&rec->lock);
	return count;
}

static void datacache_free(struct datacache_record *rec)
{
	kvfree(rec->history);
	kfree(rec->value);
	kfree(rec);
}

static struct datacache_record *datacache_alloc(const char *name, int flags, u32 size, u32 depth)
{
	struct datacache_record *rec;
	size_t ring;

	rec = kzalloc(sizeof(*rec), GFP_KERNEL);
	if (!rec)
		return NULL;
	strscpy(rec->name, name, sizeof(rec->name));
	rec->size = size;
	rec->depth = depth;
	rec->flags = flags;
	rec->stride = sizeof(struct datacache_history_entry) + ALIGN(size, DATACACHE_HISTORY_ALIGN);
	mutex_init(&rec->lock);
	rec->value = kzalloc(size, GFP_KERNEL);
	if (check_mul_overflow((size_t)depth, (size_t)rec->stride, &ring) || !rec->value)
		goto fail;
	rec->history = kvzalloc(ring, GFP_KERNEL);
	if (!rec->history)
		goto fail;
	return rec;
fail:
	datacache_free(rec);
	return NULL;
}

static int datacache_publish(struct datacache_record *rec)
{
	int err;

	sysfs_bin_attr_init(&rec->value_attr);
	rec->value_attr.attr.name = rec->name;
	rec->value_attr.attr.mode = 0444;
	rec->value_attr.size = rec->size;
	rec->value_attr.read = value_read;
	rec->value_attr.private = rec;

	sysfs_bin_attr_init(&rec->history_attr);
	rec->history_attr.attr.name = rec->name;
	rec->history_attr.attr.mode = 0444;
	rec->history_attr.size = sizeof(struct datacache_history_head) +
				 (size_t)rec->depth * rec->stride;
	rec->history_attr.read = history_read;
	rec->history_attr.private = rec;

	err = sysfs_create_bin_file(datacache_kobj, &rec->value_attr);
	if (err)
		return err;
	err = sysfs_create_bin_file(history_kobj, &rec->history_attr);
	if (err)
		sysfs_remove_bin_file(datacache_kobj, &rec->value_attr);
	return err;
}

static bool datacache_name_ok(const char *name)
{
	size_t len = strnlen(name, DATACACHE_MAX_NAME + 1);

	/* A sysfs file name: no path separator, and not a name of the tree's own. */
	return len > 0 && len <= DATACACHE_MAX_NAME && !strchr(name, '/') &&
	       strcmp(name, ".") && strcmp(name, "..") && strcmp(name, "history");
}

int datacache_create(const char *name, int flags, unsigned int size, int depth)
{
	struct datacache_record *rec;
	u32 handle;
	int ret;

	might_sleep();
	if (!name || !datacache_name_ok(name) || size == 0 || size > DATACACHE_MAX_SIZE)
		return -EINVAL;

	mutex_lock(&datacache_lock);
	rec = datacache_find(name);
	if (rec) {
		ret = rec->size == size ? rec->handle : -EINVAL;
		goto done;
	}
	rec = datacache_alloc(name, flags, size, depth > 0 ? depth : 1);
	if (!rec) {
		ret = -ENOMEM;
		goto done;
	}
	ret = xa_alloc(&datacache_records, &handle, rec, xa_limit_31b, GFP_KERNEL);
	if (ret)
		goto free;
	rec->handle = handle;
	ret = datacache_publish(rec);
	if (ret)
		goto erase;
	ret = handle;
	goto done;
erase:
	xa_erase(&datacache_records, handle);
free:
	datacache_free(rec);
done:
	mutex_unlock(&datacache_lock);
	return ret;
}
EXPORT_SYMBOL_GPL(datacache_create);

int datacache_write(int handle, int flags, const void *record, struct datacache_time time)
{
	struct datacache_history_entry *entry;
	struct datacache_record *rec;
	u32 slot;

	might_sleep();
	rec = handle >= 0 ? xa_load(&datacache_records, handle) : NULL;
	if (!rec || !record) {
		pr_err_ratelimited("write with handle %d%s: not a record of the datacache\n",
				   handle, record ? "" : " and no record");
		return -EINVAL;
	}

	mutex_lock(&rec->lock);
	memcpy(rec->value, record, rec->size);
	if (rec->entries == rec->depth) {
		slot = rec->first;
		rec->first = (rec->first + 1) % rec->depth;
	} else {
		slot = (rec->first + rec->entries++) % rec->depth;
	}
	entry = (struct datacache_history_entry *)(rec->history + slot * rec->stride);
	memset(entry, 0, rec->stride);
	entry->seq = ++rec->writes;
	entry->time_ns = ktime_get_ns();
	entry->stamp_sec = time.sec;
	entry->stamp_nsec = time.nsec;
	entry->flags = flags;
	memcpy(entry + 1, record, rec->size);
	mutex_unlock(&rec->lock);
	return 0;
}
EXPORT_SYMBOL_GPL(datacache_write);

static int __init datacache_init(void)
{
	datacache_kobj = kobject_create_and_add("datacache", kernel_kobj);
	if (!datacache_kobj)
		return -ENOMEM;
	history_kobj = kobject_create_and_add("history", datacache_kobj);
	if (!history_kobj) {
		kobject_put(datacache_kobj);
		return -ENOMEM;
	}
	return 0;
}

static void __exit datacache_exit(void)
{
	struct datacache_record *rec;
	unsigned long index;

	/* No user is left: a module that writes holds a reference on this one. */
	xa_for_each(&datacache_records, index, rec) {
		sysfs_remove_bin_file(history_kobj, &rec->history_attr);
		sysfs_remove_bin_file(datacache_kobj, &rec->value_attr);
		datacache_free(rec);
	}
	xa_destroy(&datacache_records);
	kobject_put(history_kobj);
	kobject_put(datacache_kobj);
}

module_init(datacache_init);
module_exit(datacache_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Named records of fixed size, their last value and history");
