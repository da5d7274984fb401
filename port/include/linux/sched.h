#ifndef _LINUX_SCHED_H
#define _LINUX_SCHED_H

/* A timeout in jiffies that never expires (schedule_timeout, and with it
 * wait_for_completion_timeout, wait without limit). */
#define MAX_SCHEDULE_TIMEOUT ((long)(~0UL >> 1))

#endif
