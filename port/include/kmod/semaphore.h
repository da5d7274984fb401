/* struct semaphore as the kernel lays it out; sema_init fills it. */
#ifndef _ORV_KMOD_SEMAPHORE_H
#define _ORV_KMOD_SEMAPHORE_H

#include <kmod/layout.h>

struct semaphore {
	ORV_KL_GAP(__orv_lock, 0, ORV_KL_semaphore_count);
	unsigned int count;
	ORV_KL_GAP(__orv_gap, ORV_KL_END(semaphore, count), ORV_KL_semaphore_wait_list);
	struct list_head wait_list;
	ORV_KL_GAP(__orv_tail, ORV_KL_END(semaphore, wait_list), ORV_KL_semaphore__SIZE);
};

ORV_KL_CHECK_SIZE(semaphore);
ORV_KL_CHECK_FIELD(semaphore, count);
ORV_KL_CHECK_FIELD(semaphore, wait_list);

#endif
