/* struct completion as the kernel lays it out: the count, then a simple
 * wait queue (a gap); init_completion fills it. */
#ifndef _ORV_KMOD_COMPLETION_H
#define _ORV_KMOD_COMPLETION_H

#include <kmod/layout.h>

struct completion {
	unsigned int done;
	ORV_KL_GAP(__orv_wait, ORV_KL_END(completion, done), ORV_KL_completion__SIZE);
} __attribute__((aligned(ORV_KL_completion__ALIGN)));

ORV_KL_CHECK_SIZE(completion);
ORV_KL_CHECK_FIELD(completion, done);

#endif
