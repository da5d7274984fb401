/* sysfs: attribute files and links in the directories of kernel objects. */
#ifndef _SYSFS_H_
#define _SYSFS_H_

#include <linux/types.h>
#include <linux/compiler.h>
#include <linux/kobject.h>
#include <linux/stat.h>

#ifdef ORV_KMOD
#include <kmod/sysfs_attribute.h>
#else
struct attribute {
	const char *name;
	umode_t mode;
};
#endif

/* A group without a name puts its files straight into the directory of its
 * kobject. attrs is a null-terminated list; a list holding only the null
 * makes no file. */
#ifdef ORV_KMOD
#include <kmod/sysfs.h>
#else
struct attribute_group {
	const char *name;
	umode_t (*is_visible)(struct kobject *kobj, struct attribute *attr, int n);
	struct attribute **attrs;
};
#endif

struct sysfs_ops {
	ssize_t (*show)(struct kobject *kobj, struct attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count);
};

/* Refuses at build time what the kernel refuses: out-of-range bits, a file
 * readable or writable by others but not by its owner (or by the group but
 * not its owner), and a file that others may write. */
#define __SYSFS_BUILD_CHECK(cond) ((int)sizeof(char[1 - 2 * !!(cond)]) - 1)
#define VERIFY_OCTAL_PERMISSIONS(perms)                                            \
	(__SYSFS_BUILD_CHECK((perms) < 0) + __SYSFS_BUILD_CHECK((perms) > 0777) +   \
	 __SYSFS_BUILD_CHECK((((perms) >> 6) & 4) < (((perms) >> 3) & 4)) +         \
	 __SYSFS_BUILD_CHECK((((perms) >> 3) & 4) < ((perms) & 4)) +                \
	 __SYSFS_BUILD_CHECK((((perms) >> 6) & 2) < (((perms) >> 3) & 2)) +         \
	 __SYSFS_BUILD_CHECK((perms) & 2) + (perms))

#define __ATTR(_name, _mode, _show, _store)                                        \
	{                                                                            \
		.attr = { .name = #_name, .mode = VERIFY_OCTAL_PERMISSIONS(_mode) }, \
		.show = _show, .store = _store,                                      \
	}

__KAPI_BEGIN
/* 0, or -EINVAL (no directory, no attribute list), -EEXIST (a name in
 * use; nothing of the group stays), -ENOMEM. */
int __must_check sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp);
/* Removes the group's files by name, waiting for their callbacks still
 * running. */
void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp);
/* A link `name` in kobj's directory (the sysfs root for a null kobj) to
 * target's directory: 0, -EEXIST, -ENOENT (target has no directory) or
 * -EFAULT (kobj has none). */
int __must_check sysfs_create_link(struct kobject *kobj, struct kobject *target, const char *name);
void sysfs_remove_link(struct kobject *kobj, const char *name);
__KAPI_END

#endif
