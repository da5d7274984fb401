/* struct mutex as the kernel lays it out: the owner word, the wait lock and
 * the spinners' queue (a gap), the waiters' list. Without lock debugging
 * (the size check fails with it) an unlocked mutex is all zero but for its
 * empty list, which is what the kernel's static initialiser makes too. */
#ifndef _ORV_KMOD_MUTEX_H
#define _ORV_KMOD_MUTEX_H

#include <kmod/layout.h>

struct mutex {
	long owner;	/* atomic_long_t: the owning task and flag bits */
	ORV_KL_GAP(__orv_wait_lock, ORV_KL_END(mutex, owner), ORV_KL_mutex_wait_list);
	struct list_head wait_list;
	ORV_KL_GAP(__orv_tail, ORV_KL_END(mutex, wait_list), ORV_KL_mutex__SIZE);
};

ORV_KL_CHECK_SIZE(mutex);
ORV_KL_CHECK_FIELD(mutex, owner);
ORV_KL_CHECK_FIELD(mutex, wait_list);

#define DEFINE_MUTEX(name) \
	struct mutex name = { .owner = 0, .wait_list = { &name.wait_list, &name.wait_list } }

#endif
