#ifndef _LINUX_WORKQUEUE_H
#define _LINUX_WORKQUEUE_H

#include <linux/types.h>
#include <linux/compiler.h>

struct work_struct;
typedef void (*work_func_t)(struct work_struct *work);

#ifdef ORV_KMOD
#include <kmod/workqueue.h>
#else
struct work_struct {
	unsigned long data; /* pending and running bits, host-owned */
	struct list_head entry;
	work_func_t func;
};
#endif

struct workqueue_struct;

__KAPI_BEGIN
extern struct workqueue_struct *system_wq;
void __init_work(struct work_struct *work, work_func_t func);
/* true when queued, false when it was already pending. */
bool queue_work(struct workqueue_struct *wq, struct work_struct *work);
/* Waits until the work is neither pending nor running; true if it waited. */
bool flush_work(struct work_struct *work);
bool cancel_work_sync(struct work_struct *work);
__KAPI_END

#define INIT_WORK(work, fn) __init_work((work), (fn))

static inline bool schedule_work(struct work_struct *work)
{
	return queue_work(system_wq, work);
}

#endif
