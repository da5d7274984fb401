/* The kernel records the shim makes for records of the module (its I2C and
 * platform drivers), found again by the module's record. Registration and
 * removal only: a list under a mutex. */
#ifndef _ORV_SHIM_REGISTRY_H
#define _ORV_SHIM_REGISTRY_H

#include <linux/list.h>
#include <linux/mutex.h>

struct orv_shim_entry {
	struct list_head node;
	const void *port;	/* the module's record */
};

struct orv_shim_registry {
	struct list_head entries;
	struct mutex lock;
};

#define ORV_SHIM_REGISTRY(name) \
	struct orv_shim_registry name = { LIST_HEAD_INIT(name.entries), __MUTEX_INITIALIZER(name.lock) }

void orv_shim_registry_add(struct orv_shim_registry *r, struct orv_shim_entry *e, const void *port);
void orv_shim_registry_remove(struct orv_shim_registry *r, struct orv_shim_entry *e);
/* The entry of the module's record `port`, or NULL. */
struct orv_shim_entry *orv_shim_registry_find(struct orv_shim_registry *r, const void *port);

#endif
