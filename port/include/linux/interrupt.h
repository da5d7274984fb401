/* Interrupt lines and their handlers. The primary handler runs in atomic
 * context when the line fires; a handler that returns IRQ_WAKE_THREAD has
 * the thread function run in the action's own thread, "irq/N-name", in
 * process context. */
#ifndef _LINUX_INTERRUPT_H
#define _LINUX_INTERRUPT_H

#include <linux/types.h>
#include <linux/compiler.h>
#include <linux/irqreturn.h>

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

#define IRQF_TRIGGER_NONE 0x00000000
#define IRQF_TRIGGER_RISING 0x00000001
#define IRQF_TRIGGER_FALLING 0x00000002
#define IRQF_TRIGGER_HIGH 0x00000004
#define IRQF_TRIGGER_LOW 0x00000008
#define IRQF_TRIGGER_MASK (IRQF_TRIGGER_HIGH | IRQF_TRIGGER_LOW | IRQF_TRIGGER_RISING | IRQF_TRIGGER_FALLING)
#define IRQF_SHARED 0x00000080
#define IRQF_ONESHOT 0x00002000

__KAPI_BEGIN
/* 0, or -EINVAL (no such line, neither handler, a shared request without
 * dev_id, a thread-only request without IRQF_ONESHOT), -EBUSY (the line is
 * taken and not shared alike), -ENOMEM. */
int __must_check request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
				      unsigned long flags, const char *name, void *dev);
/* Takes the action of dev_id off the line, waits for its handlers still
 * running and a thread run still due, and ends its thread. May sleep. */
void free_irq(unsigned int irq, void *dev_id);
__KAPI_END

#endif
