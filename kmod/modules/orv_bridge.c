// SPDX-License-Identifier: GPL-2.0
/*
 * The bridge channel: the misc device /dev/orv_bridge through which the bus
 * bridges of this kernel hand whole transfers to a responder in user space
 * and take back its answers (the protocol is in uapi/orv_bridge.h).
 *
 * A caller's request lives on its own stack while it waits; the channel only
 * links it into the list of pending requests. The channel lock covers that
 * list and every copy into or out of a pending request, so a caller that
 * gives up (timeout) unlinks itself under the lock and no answer can reach
 * its buffers afterwards.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/completion.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/hrtimer.h>
#include <linux/jiffies.h>
#include <linux/ktime.h>
#include <linux/list.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/poll.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "orv_bridge.h"

static unsigned int timeout_ms = 1000;
module_param(timeout_ms, uint, 0644);
MODULE_PARM_DESC(timeout_ms, "how long a transfer waits for its answer (ms)");

/* Latest end on the wire an answer may claim, after its request. */
#define ORV_BRIDGE_MAX_WIRE_NS (1000 * NSEC_PER_MSEC)

struct orv_bridge_request {
	struct list_head node;		/* in bridge_pending while unanswered */
	struct orv_bridge_head head;
	struct orv_bridge_call *call;
	bool sent;			/* read by the responder */
	bool answered;			/* status and end are final */
	bool from_responder;		/* the responder's answer, not a failure */
	int status;
	s64 end_ns;
	struct completion done;
};

static DEFINE_MUTEX(bridge_lock);
static LIST_HEAD(bridge_pending);
static DECLARE_WAIT_QUEUE_HEAD(bridge_readers);
static struct file *bridge_responder;	/* the one open file, or NULL */
static u64 bridge_next_id;
static unsigned int bridge_unsent;	/* pending and not yet read; written under the lock */

/* Lock held. Takes the request off the list with its final result. */
static void bridge_finish(struct orv_bridge_request *rq, int status, s64 end_ns)
{
	if (!rq->sent)
		WRITE_ONCE(bridge_unsent, bridge_unsent - 1);
	list_del_init(&rq->node);
	rq->status = status;
	rq->end_ns = end_ns;
	rq->answered = true;
	complete(&rq->done);
}

static struct orv_bridge_request *bridge_first_unsent(void)
{
	struct orv_bridge_request *rq;

	list_for_each_entry(rq, &bridge_pending, node)
		if (!rq->sent)
			return rq;
	return NULL;
}

static struct orv_bridge_request *bridge_find(u64 id)
{
	struct orv_bridge_request *rq;

	list_for_each_entry(rq, &bridge_pending, node)
		if (rq->head.id == id)
			return rq;
	return NULL;
}

/* The wire time is spent here, by the caller, as a controller waits for its
 * interrupt: the responder answers at once and serves other buses meanwhile. */
static void bridge_wait_wire(s64 end_ns)
{
	ktime_t end = ns_to_ktime(end_ns);

	while (ktime_before(ktime_get(), end)) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		schedule_hrtimeout(&end, HRTIMER_MODE_ABS);
	}
}

int orv_bridge_call_alloc(struct orv_bridge_call *call, size_t req_len, size_t ans_len)
{
	if (req_len > ORV_BRIDGE_MAX_PAYLOAD || ans_len > ORV_BRIDGE_MAX_PAYLOAD)
		return -EMSGSIZE;
	call->req = kzalloc(req_len, GFP_KERNEL);
	call->ans = kzalloc(ans_len, GFP_KERNEL);
	if (!call->req || !call->ans)
		return -ENOMEM;
	call->req_len = req_len;
	call->ans_len = ans_len;
	return 0;
}
EXPORT_SYMBOL_GPL(orv_bridge_call_alloc);

void orv_bridge_call_free(struct orv_bridge_call *call)
{
	kfree(call->ans);
	kfree(call->req);
	call->ans = NULL;
	call->req = NULL;
}
EXPORT_SYMBOL_GPL(orv_bridge_call_free);

int orv_bridge_transfer(struct orv_bridge_call *call)
{
	struct orv_bridge_request rq = {
		.head.kind = call->kind,
		.head.bus = call->bus,
		.head.len = call->req_len,
		.call = call,
	};
	bool timed_out = false;
	int ret;

	might_sleep();
	if (call->req_len > ORV_BRIDGE_MAX_PAYLOAD || call->ans_len > ORV_BRIDGE_MAX_PAYLOAD)
		return -EMSGSIZE;
	init_completion(&rq.done);

	mutex_lock(&bridge_lock);
	if (!bridge_responder) {
		mutex_unlock(&bridge_lock);
		return -ENOTCONN;
	}
	rq.head.id = ++bridge_next_id;
	rq.head.time_ns = ktime_get_ns();
	list_add_tail(&rq.node, &bridge_pending);
	WRITE_ONCE(bridge_unsent, bridge_unsent + 1);
	mutex_unlock(&bridge_lock);
	wake_up_interruptible(&bridge_readers);

	wait_for_completion_timeout(&rq.done, msecs_to_jiffies(timeout_ms));

	mutex_lock(&bridge_lock);
	if (!rq.answered) {
		bridge_finish(&rq, -ETIMEDOUT, 0);
		timed_out = true;
	}
	ret = rq.status;
	call->answered = rq.from_responder;
	mutex_unlock(&bridge_lock);

	if (timed_out)
		pr_warn_ratelimited("request %llu (kind %u, bus %u) not answered in %u ms\n",
				    rq.head.id, rq.head.kind, rq.head.bus, timeout_ms);
	if (rq.end_ns)
		bridge_wait_wire(rq.end_ns);
	return ret;
}
EXPORT_SYMBOL_GPL(orv_bridge_transfer);

static int bridge_open(struct inode *inode, struct file *file)
{
	int ret = 0;

	mutex_lock(&bridge_lock);
	if (bridge_responder)
		ret = -EBUSY;
	else
		bridge_responder = file;
	mutex_unlock(&bridge_lock);
	return ret;
}

static int bridge_release(struct inode *inode, struct file *file)
{
	struct orv_bridge_request *rq, *next;

	/* Nobody plays the hardware any more: what is in flight fails now. */
	mutex_lock(&bridge_lock);
	bridge_responder = NULL;
	list_for_each_entry_safe(rq, next, &bridge_pending, node)
		bridge_finish(rq, -ENOTCONN, 0);
	mutex_unlock(&bridge_lock);
	return 0;
}

/* Without the lock: a wait condition must not sleep. */
static bool bridge_readable(void)
{
	return READ_ONCE(bridge_unsent) > 0;
}

static ssize_t bridge_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct orv_bridge_request *rq;
	ssize_t ret;

	for (;;) {
		mutex_lock(&bridge_lock);
		rq = bridge_first_unsent();
		if (rq)
			break;
		mutex_unlock(&bridge_lock);
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		if (wait_event_interruptible(bridge_readers, bridge_readable()))
			return -ERESTARTSYS;
	}

	ret = sizeof(rq->head) + rq->head.len;
	if (count < ret) {
		ret = -EINVAL;
		goto done;
	}
	if (copy_to_user(buf, &rq->head, sizeof(rq->head)) ||
	    copy_to_user(buf + sizeof(rq->head), rq->call->req, rq->head.len)) {
		ret = -EFAULT;
		goto done;
	}
	rq->sent = true;
	WRITE_ONCE(bridge_unsent, bridge_unsent - 1);
done:
	mutex_unlock(&bridge_lock);
	return ret;
}

/* Lock held. An answer's own claims, checked before its payload is taken. */
static bool bridge_answer_ok(const struct orv_bridge_request *rq, const struct orv_bridge_head *head)
{
	return head->kind == rq->head.kind && head->bus == rq->head.bus &&
	       head->len == rq->call->ans_len && head->status >= -MAX_ERRNO &&
	       head->time_ns >= rq->head.time_ns &&
	       head->time_ns - rq->head.time_ns <= ORV_BRIDGE_MAX_WIRE_NS;
}

static ssize_t bridge_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	struct orv_bridge_head head;
	struct orv_bridge_request *rq;
	ssize_t ret = count;

	if (count < sizeof(head))
		return -EINVAL;
	if (copy_from_user(&head, buf, sizeof(head)))
		return -EFAULT;
	if (count != sizeof(head) + head.len)
		return -EINVAL;

	mutex_lock(&bridge_lock);
	rq = bridge_find(head.id);
	if (!rq || !rq->sent) {
		/* Timed out, failed, or never read: nothing waits for it. */
		ret = -ENOENT;
		goto done;
	}
	if (!bridge_answer_ok(rq, &head)) {
		bridge_finish(rq, -EPROTO, 0);
		ret = -EINVAL;
		goto done;
	}
	if (copy_from_user(rq->call->ans, buf + sizeof(head), head.len)) {
		bridge_finish(rq, -EPROTO, 0);
		ret = -EFAULT;
		goto done;
	}
	rq->from_responder = true;
	bridge_finish(rq, head.status, head.time_ns);
done:
	mutex_unlock(&bridge_lock);
	return ret;
}

static __poll_t bridge_poll(struct file *file, poll_table *wait)
{
	poll_wait(file, &bridge_readers, wait);
	return (bridge_readable() ? EPOLLIN | EPOLLRDNORM : 0) | EPOLLOUT | EPOLLWRNORM;
}

static const struct file_operations bridge_fops = {
	.owner = THIS_MODULE,
	.open = bridge_open,
	.release = bridge_release,
	.read = bridge_read,
	.write = bridge_write,
	.poll = bridge_poll,
	.llseek = noop_llseek,
};

static struct miscdevice bridge_misc = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = ORV_BRIDGE_DEVICE,
	.fops = &bridge_fops,
	.mode = 0600,
};

static int __init bridge_init(void)
{
	return misc_register(&bridge_misc);
}

static void __exit bridge_exit(void)
{
	/* The bridges hold references on this module; an open file holds one too. */
	misc_deregister(&bridge_misc);
}

module_init(bridge_init);
module_exit(bridge_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Channel that hands bus transfers to a responder in user space");
