#ifndef _LINUX_HRTIMER_H
#define _LINUX_HRTIMER_H

#include <linux/ktime.h>

#define CLOCK_MONOTONIC 1

enum hrtimer_mode {
	HRTIMER_MODE_ABS = 0x0,
	HRTIMER_MODE_REL = 0x1,
};

enum hrtimer_restart {
	HRTIMER_NORESTART,
	HRTIMER_RESTART,
};

#ifdef ORV_KMOD
#include <kmod/hrtimer.h>
#else
struct hrtimer {
	ktime_t expires;
	enum hrtimer_restart (*function)(struct hrtimer *);
	int clockid;
	enum hrtimer_mode mode;
	/* Host bookkeeping, guarded by the host's timer base. */
	unsigned int state;
	u64 seq;
};
#endif

__KAPI_BEGIN
void hrtimer_init(struct hrtimer *timer, int clock_id, enum hrtimer_mode mode);
void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 range_ns,
			    enum hrtimer_mode mode);
/* Waits for a running callback to return. 0 when the timer was not active,
 * 1 when it was: queued, or re-armed by the callback it waited for. */
int hrtimer_cancel(struct hrtimer *timer);
/* Moves the expiry forward by whole intervals until it lies after now;
 * returns the number of intervals moved. */
u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval);
ktime_t hrtimer_cb_get_time(struct hrtimer *timer);
__KAPI_END

static inline void hrtimer_start(struct hrtimer *timer, ktime_t tim, enum hrtimer_mode mode)
{
	hrtimer_start_range_ns(timer, tim, 0, mode);
}

static inline u64 hrtimer_forward_now(struct hrtimer *timer, ktime_t interval)
{
	return hrtimer_forward(timer, hrtimer_cb_get_time(timer), interval);
}

#endif
