// Planted bug: a mutex taken in an hrtimer callback. The callback runs in
// hard interrupt context, where nothing may sleep; mutex_lock may. The
// debug kernel says "BUG: sleeping function called from invalid context"
// (might_sleep in mutex_lock) whether or not the mutex is contended.
#include <linux/hrtimer.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/printk.h>

namespace {

DEFINE_MUTEX(planted_timer_lock);
struct hrtimer planted_timer;
int planted_ticks;

enum hrtimer_restart planted_tick(struct hrtimer *timer)
{
	(void)timer;
	mutex_lock(&planted_timer_lock);
	++planted_ticks;
	mutex_unlock(&planted_timer_lock);
	return HRTIMER_NORESTART;
}

int planted_init(void)
{
	hrtimer_init(&planted_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	planted_timer.function = planted_tick;
	hrtimer_start(&planted_timer, ktime_set(0, 10 * NSEC_PER_MSEC), HRTIMER_MODE_REL);
	return 0;
}

void planted_exit(void)
{
	hrtimer_cancel(&planted_timer);
	pr_info("planted: %d ticks\n", planted_ticks);
}

}  // namespace

module_init(planted_init);
module_exit(planted_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("planted bug: a mutex in an hrtimer callback");
