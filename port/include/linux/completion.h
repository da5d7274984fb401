#ifndef _LINUX_COMPLETION_H
#define _LINUX_COMPLETION_H

#include <linux/types.h>
#include <linux/compiler.h>

#ifdef ORV_KMOD
#include <kmod/completion.h>
#else
struct completion {
	unsigned int done;
	struct list_head wait;
};
#endif

__KAPI_BEGIN
void init_completion(struct completion *x);
void wait_for_completion(struct completion *x);
/* Waits up to `timeout` jiffies (MAX_SCHEDULE_TIMEOUT: without limit; the
 * wait ends on a tick boundary, as schedule_timeout's does). Remaining
 * jiffies (at least 1) when completed, 0 on timeout. */
unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout);
void complete(struct completion *x);
void complete_all(struct completion *x);
__KAPI_END

#endif
