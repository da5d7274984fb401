/* struct hrtimer as the kernel lays it out: the timer queue node and soft
 * expiry (a gap), the callback the module sets, then the clock base and
 * state bytes (a gap); hrtimer_init fills the rest. */
#ifndef _ORV_KMOD_HRTIMER_H
#define _ORV_KMOD_HRTIMER_H

#include <kmod/layout.h>

struct hrtimer {
	ORV_KL_GAP(__orv_node, 0, ORV_KL_hrtimer_function);
	enum hrtimer_restart (*function)(struct hrtimer *);
	ORV_KL_GAP(__orv_tail, ORV_KL_END(hrtimer, function), ORV_KL_hrtimer__SIZE);
} __attribute__((aligned(ORV_KL_hrtimer__ALIGN)));

ORV_KL_CHECK_SIZE(hrtimer);
ORV_KL_CHECK_FIELD(hrtimer, function);

#endif
