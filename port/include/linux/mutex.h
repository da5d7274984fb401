#ifndef _LINUX_MUTEX_H
#define _LINUX_MUTEX_H

#include <linux/types.h>
#include <linux/compiler.h>

struct task_struct;

#define MUTEX_MAGIC 0x6d757478u

/* A sleeping lock. Its state is guarded by the host's scheduler; waiters
 * queue on wait_list with nodes that live on their own stacks. */
#ifdef ORV_KMOD
#include <kmod/mutex.h>
#else
struct mutex {
	struct task_struct *owner;
	struct list_head wait_list;
	const char *name; /* lock class, as the lock checker reports it */
	unsigned int magic;
};
#endif

__KAPI_BEGIN
void __mutex_init(struct mutex *lock, const char *name);
void mutex_lock(struct mutex *lock);
int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
int mutex_is_locked(struct mutex *lock);
__KAPI_END

#define mutex_init(mutex) __mutex_init((mutex), #mutex)
#ifndef ORV_KMOD
#define DEFINE_MUTEX(name) \
	struct mutex name = { nullptr, { &name.wait_list, &name.wait_list }, #name, MUTEX_MAGIC }
#endif

#endif
