// Planted bug: a work item freed while it is queued. An hrtimer callback
// queues the work and frees its memory at once: in the callback's hard
// interrupt context no worker can run in between, so the work is still
// pending at the free whatever the scheduler would do. The debug-objects
// checker catches the free of an active work_struct ("ODEBUG: free active
// ... object type: work_struct") and cancels the work before the memory
// goes (cancelling from the callback, it also trips might_sleep).
#include <linux/errno.h>
#include <linux/hrtimer.h>
#include <linux/module.h>
#include <linux/slab.h>
#include <linux/workqueue.h>

namespace {

struct planted_job {
	struct work_struct work;
	int runs;
};

struct hrtimer planted_timer;

void planted_run(struct work_struct *work)
{
	(void)work;
}

enum hrtimer_restart planted_tick(struct hrtimer *timer)
{
	auto *job = static_cast<planted_job *>(kzalloc(sizeof(planted_job), GFP_ATOMIC));

	(void)timer;
	if (job) {
		INIT_WORK(&job->work, planted_run);
		queue_work(system_wq, &job->work);
		kfree(job);
	}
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
}

}  // namespace

module_init(planted_init);
module_exit(planted_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("planted bug: a work item freed while queued");
