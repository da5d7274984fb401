/* struct work_struct as the kernel lays it out: the data word, the queue
 * entry and the function, then, with lockdep, the work's lockdep map (a gap:
 * INIT_WORK of the shim sets it up). */
#ifndef _ORV_KMOD_WORKQUEUE_H
#define _ORV_KMOD_WORKQUEUE_H

#include <kmod/layout.h>

struct work_struct {
	unsigned long data; /* atomic_long_t: pending bit and pool, the kernel's */
	struct list_head entry;
	work_func_t func;
	ORV_KL_GAP(__orv_lockdep, ORV_KL_END(work_struct, func), ORV_KL_work_struct__SIZE);
};

ORV_KL_CHECK_SIZE(work_struct);
ORV_KL_CHECK_FIELD(work_struct, data);
ORV_KL_CHECK_FIELD(work_struct, entry);
ORV_KL_CHECK_FIELD(work_struct, func);

#endif
