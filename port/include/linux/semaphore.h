#ifndef _LINUX_SEMAPHORE_H
#define _LINUX_SEMAPHORE_H

#include <linux/types.h>
#include <linux/compiler.h>

#ifdef ORV_KMOD
#include <kmod/semaphore.h>
#else
struct semaphore {
	unsigned int count;
	struct list_head wait_list;
};
#endif

__KAPI_BEGIN
void sema_init(struct semaphore *sem, int val);
void down(struct semaphore *sem);
int down_interruptible(struct semaphore *sem);
/* 0 when the semaphore was taken, 1 when it was not available. */
int down_trylock(struct semaphore *sem);
void up(struct semaphore *sem);
__KAPI_END

#endif
