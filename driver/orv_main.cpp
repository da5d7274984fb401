// Module start and stop.
//
// Start: the datacache records, the sampling cycle with its timer, the tilt
// SPI link. Stop: the timer first (and the last pass), then the tilt link,
// then the control device if it is registered.
#include <datacache.h>
#include <linux/compiler.h>
#include <linux/errno.h>
#include <linux/module.h>
#include <linux/printk.h>
#include <linux/string.h>

#include "orv_internal.h"

struct i2c_client *pan_i2c_client;
struct i2c_client *tilt_i2c_client;

/* Creates the three records in order; the first failure is the result. */
static int orv_datacache_create_records(void)
{
	position_cache = datacache_create("position", ORV_DATACACHE_FLAGS, sizeof(pos_data),
					  ORV_DATACACHE_DEPTH);
	if (position_cache < 0)
		return position_cache;
	moving_cache = datacache_create("move", ORV_DATACACHE_FLAGS, sizeof(move_data),
					ORV_DATACACHE_DEPTH);
	if (moving_cache < 0)
		return moving_cache;
	speed_cache = datacache_create("pt_speed", ORV_DATACACHE_FLAGS, sizeof(speed_data),
				       ORV_DATACACHE_DEPTH);
	if (speed_cache < 0)
		return speed_cache;
	return 0;
}

/* Prepares the sampling objects and starts the 60 Hz timer. */
static void orv_datacache_start(void)
{
	INIT_WORK(&position_work, orv_datacache_write_position);
	timer_interval = ORV_SAMPLING_INTERVAL_NS;
	sema_init(&position_lock, 1);
	pos_data.panRevo = ORV_PUBLISHED_REVOLUTION;
	pos_data.tiltRevo = ORV_PUBLISHED_REVOLUTION;
	memset(&speed_data, 0, sizeof(speed_data));
	memset(&move_data, 0, sizeof(move_data));

	hrtimer_init(&hr_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	hr_timer.function = orv_datacache_hrtimer_callback;
	hrtimer_start_range_ns(&hr_timer, timer_interval, 0, HRTIMER_MODE_REL);
}

static int __init orv_init(void)
{
	int ret;

	tilt_i2c_client = NULL;
	WRITE_ONCE(tilt_started, false);
	pan_i2c_client = NULL;

	ret = orv_datacache_create_records();
	if (ret < 0)
		return ret;

	orv_datacache_start();
	printk(KERN_INFO "orv: Datacache init done: panRevo=%d, tiltRevo=%d\n", pos_data.panRevo,
	       pos_data.tiltRevo);

	if (start_motor_control() < 0) {
		printk(KERN_WARNING "Failed to configure motor control\n");
		/* The module goes away with this result: its timer must not stay. */
		orv_datacache_stop();
		return -EFAULT;
	}
	return 0;
}

static void __exit orv_exit(void)
{
	orv_datacache_stop();
	WRITE_ONCE(tilt_started, false);
	stop_motor_control();
	orv_dev_deregister();
}

module_init(orv_init);
module_exit(orv_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("orvKestane MCU driver");
