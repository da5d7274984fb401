// SPDX-License-Identifier: GPL-2.0
#include "shim_registry.h"

// Finds the shim's record for a driver by the address of the module's own record, in a list
// guarded by a mutex.
void orv_shim_registry_add(struct orv_shim_registry *r, struct orv_shim_entry *e, const void *port)
{
	e->port = port;
	mutex_lock(&r->lock);
	list_add(&e->node, &r->entries);
	mutex_unlock(&r->lock);
}

void orv_shim_registry_remove(struct orv_shim_registry *r, struct orv_shim_entry *e)
{
	mutex_lock(&r->lock);
	list_del(&e->node);
	mutex_unlock(&r->lock);
}

struct orv_shim_entry *orv_shim_registry_find(struct orv_shim_registry *r, const void *port)
{
	struct orv_shim_entry *e, *found = NULL;

	mutex_lock(&r->lock);
	list_for_each_entry(e, &r->entries, node) {
		if (e->port == port) {
			found = e;
			break;
		}
	}
	mutex_unlock(&r->lock);
	// Returned after the unlock and without a reference: the entry lasts until its owner unlists
	// and frees it.
	return found;
}
