// SPDX-License-Identifier: GPL-2.0
/*
 * Locks, completions, work, timers, sleeps and the clock, against this
 * kernel. The records themselves have the kernel's layout in the module
 * (port/include/kmod), so most calls pass straight through; what this
 * kernel has as an inline, or with other arguments, is made here.
 */
#include <linux/completion.h>
#include <linux/delay.h>
#include <linux/hrtimer.h>
#include <linux/ktime.h>
#include <linux/mutex.h>
#include <linux/semaphore.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/workqueue.h>

/*
 * Lock classes for lockdep. The kernel's mutex_init and INIT_WORK are
 * macros with a static class key at each call site; the module calls
 * functions instead, so the shim keeps the keys: one per mutex name (the
 * port boundary's mutex_init passes "&name" as the kernel's does), so that
 * two of the module's mutexes held together are two classes and not
 * recursive locking, and one per work function, so that flushing one work
 * from another is not read as a work flushing itself. The keys are static
 * storage of the module, as lockdep wants them; lockdep forgets them when
 * the module's memory goes. Without lockdep they cost nothing.
 */
#define ORV_SHIM_LOCK_CLASSES 32

struct orv_shim_lock_class {
	const void *id;		/* the mutex's name, or the work function */
	struct lock_class_key key;
};

static struct orv_shim_lock_class orv_shim_classes[ORV_SHIM_LOCK_CLASSES];
static struct orv_shim_lock_class orv_shim_overflow_class;
static DEFINE_SPINLOCK(orv_shim_classes_lock);

static struct orv_shim_lock_class *orv_shim_lock_class(const void *id, bool by_name)
{
	struct orv_shim_lock_class *c, *found = NULL;
	unsigned long flags;

	spin_lock_irqsave(&orv_shim_classes_lock, flags);
	for (c = orv_shim_classes; c < orv_shim_classes + ORV_SHIM_LOCK_CLASSES; c++) {
		if (!c->id) {
			c->id = id;
			found = c;
			break;
		}
		if (by_name ? !strcmp(c->id, id) : c->id == id) {
			found = c;
			break;
		}
	}
	spin_unlock_irqrestore(&orv_shim_classes_lock, flags);
	if (WARN_ONCE(!found, "orv shim: more than %d lock classes\n", ORV_SHIM_LOCK_CLASSES))
		return &orv_shim_overflow_class;
	return found;
}

void orv_shim___mutex_init(struct mutex *lock, const char *name)
{
	__mutex_init(lock, name, &orv_shim_lock_class(name, true)->key);
}

void orv_shim_mutex_lock(struct mutex *lock)
{
	mutex_lock(lock);
}

int orv_shim_mutex_trylock(struct mutex *lock)
{
	return mutex_trylock(lock);
}

void orv_shim_mutex_unlock(struct mutex *lock)
{
	mutex_unlock(lock);
}

int orv_shim_mutex_is_locked(struct mutex *lock)
{
	return mutex_is_locked(lock);
}

void orv_shim_sema_init(struct semaphore *sem, int val)
{
	sema_init(sem, val);
}

void orv_shim_down(struct semaphore *sem)
{
	down(sem);
}

int orv_shim_down_interruptible(struct semaphore *sem)
{
	return down_interruptible(sem);
}

int orv_shim_down_trylock(struct semaphore *sem)
{
	return down_trylock(sem);
}

void orv_shim_up(struct semaphore *sem)
{
	up(sem);
}

void orv_shim_init_completion(struct completion *x)
{
	init_completion(x);
}

void orv_shim_wait_for_completion(struct completion *x)
{
	wait_for_completion(x);
}

unsigned long orv_shim_wait_for_completion_timeout(struct completion *x, unsigned long timeout)
{
	return wait_for_completion_timeout(x, timeout);
}

void orv_shim_complete(struct completion *x)
{
	complete(x);
}

void orv_shim_complete_all(struct completion *x)
{
	complete_all(x);
}

/* The port boundary's __init_work(work, func) is INIT_WORK; this kernel's
 * __init_work is something else (object debugging). What INIT_WORK does,
 * with the work function's lock class (named "(work_completion)work", as
 * the kernel names the class of every INIT_WORK(work, ...)). */
void orv_shim___init_work(struct work_struct *work, work_func_t func)
{
	struct orv_shim_lock_class *class = orv_shim_lock_class(func, false);

	__INIT_WORK_KEY(work, func, false, &class->key);
}

bool orv_shim_queue_work(struct workqueue_struct *wq, struct work_struct *work)
{
	return queue_work(wq, work);
}

bool orv_shim_flush_work(struct work_struct *work)
{
	return flush_work(work);
}

bool orv_shim_cancel_work_sync(struct work_struct *work)
{
	return cancel_work_sync(work);
}

void orv_shim_hrtimer_init(struct hrtimer *timer, int clock_id, enum hrtimer_mode mode)
{
	hrtimer_init(timer, clock_id, mode);
}

void orv_shim_hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 range_ns,
				     enum hrtimer_mode mode)
{
	hrtimer_start_range_ns(timer, tim, range_ns, mode);
}

int orv_shim_hrtimer_cancel(struct hrtimer *timer)
{
	return hrtimer_cancel(timer);
}

u64 orv_shim_hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval)
{
	return hrtimer_forward(timer, now, interval);
}

ktime_t orv_shim_hrtimer_cb_get_time(struct hrtimer *timer)
{
	return hrtimer_cb_get_time(timer);
}

ktime_t orv_shim_ktime_get(void)
{
	return ktime_get();
}

void orv_shim_msleep(unsigned int msecs)
{
	msleep(msecs);
}

void orv_shim_usleep_range(unsigned long min, unsigned long max)
{
	usleep_range(min, max);
}
