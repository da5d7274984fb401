// Module start and stop.
//
// Start: the tilt SPI link. Stop: the tilt link.
#include <linux/compiler.h>
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/printk.h>

#include "orv_internal.h"

static int __init orv_init(void)
{
	WRITE_ONCE(tilt_started, false);

	if (start_motor_control() < 0) {
		printk(KERN_WARNING "Failed to configure motor control\n");
		return -EFAULT;
	}
	return 0;
}

static void __exit orv_exit(void)
{
	WRITE_ONCE(tilt_started, false);
	stop_motor_control();
}

module_init(orv_init);
module_exit(orv_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("orvKestane MCU driver");
