// Module start and stop.
//
// Start, in this order: the datacache records; the sampling cycle with its
// 60 Hz timer; the tilt SPI link; the platform device and driver "orv" and
// the I2C driver; the pan MCU on adapter 0 at 0x64, whose probe (firmware
// upgrade included) runs inside its instantiation. A failure up to the I2C
// driver fails the load; what the failed start had brought up goes again,
// the timer and the tilt link included (the datacache has no removal: its
// records stay). A missing or failing pan MCU does not fail the load: the
// module then idles, its timer firing and queueing nothing.
//
// Then, if the pan MCU is bound by now, the control device "pantilt".
//
// Stop: the timer first, waiting for the last sampling pass, so that no
// pass uses the tilt link or the pan MCU's record afterwards; then the tilt
// link, the control device (if start registered it: orv_dev.cpp keeps
// whether misc_register succeeded, whatever became of the pan MCU since),
// the platform driver and device (with the link "pan_mcu"), the pan MCU
// (its removal frees the record) and the I2C driver.
#include <datacache.h>
#include <linux/compiler.h>
#include <linux/errno.h>
#include <linux/i2c.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/printk.h>
#include <linux/string.h>

#include "orv_internal.h"

/* Where the pan MCU sits. */
constexpr int ORV_PAN_MCU_BUS = 0;
constexpr unsigned short ORV_PAN_MCU_ADDR = 0x64;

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

/*
 * Instantiates the pan MCU on its adapter; the I2C core probes it inside
 * the call. The result is not checked: a missing adapter, a refused
 * instantiation or a failed probe all leave pan_i2c_client NULL. The client
 * holds the adapter for itself, so the reference taken here goes at once.
 */
static void orv_add_pan_mcu(const struct i2c_board_info *info)
{
	struct i2c_adapter *adap = i2c_get_adapter(ORV_PAN_MCU_BUS);

	if (!adap)
		return;
	i2c_new_device(adap, info);
	i2c_put_adapter(adap);
}

/*
 * The platform device's record is static and outlives every reference to
 * it: the driver core holds the only ones, from module start to module
 * stop. Dropping the last frees what the core allocated for it (its name);
 * there is nothing of the record's own to free.
 */
static void orv_platform_device_release(struct device *dev)
{
}

static int __init orv_init(void)
{
	struct i2c_board_info info;
	int ret;

	memset(&info, 0, sizeof(info));
	strlcpy(info.type, "pan_mcu", sizeof(info.type));
	info.addr = ORV_PAN_MCU_ADDR;

	tilt_i2c_client = NULL;
	WRITE_ONCE(tilt_started, false);
	WRITE_ONCE(pan_i2c_client, NULL);
	/*
	 * Once per load, before anything can take them: a probe that follows a
	 * removal must not initialise them under a pass or request that holds
	 * one.
	 */
	mutex_init(&tilt_mutex);
	mutex_init(&dc_moving_mutex);

	ret = orv_datacache_create_records();
	if (ret < 0)
		return ret;

	orv_datacache_start();
	printk(KERN_INFO "orv: Datacache init done: panRevo=%d, tiltRevo=%d\n", pos_data.panRevo,
	       pos_data.tiltRevo);

	if (start_motor_control() < 0) {
		printk(KERN_WARNING "Failed to configure motor control\n");
		ret = -EFAULT;
		goto err_timer;
	}

	orv_platform_device.dev.release = orv_platform_device_release;
	ret = platform_device_register(&orv_platform_device);
	if (ret) {
		/* A failed registration leaves its reference to be dropped. */
		platform_device_put(&orv_platform_device);
		goto err_motor;
	}
	/* The device exists: the driver binds it at once and sets pd. */
	ret = __platform_driver_register(&orv_platform_driver, THIS_MODULE);
	if (ret)
		goto err_pdev;
	/* Probes an MCU left on its adapter by an earlier load. */
	ret = i2c_register_driver(THIS_MODULE, &orv_i2c_driver);
	if (ret)
		goto err_pdrv;

	orv_add_pan_mcu(&info);
	/* Not checked: without "pantilt" the module still loads and idles. */
	if (READ_ONCE(pan_i2c_client))
		orv_dev_register();
	return 0;

err_pdrv:
	platform_driver_unregister(&orv_platform_driver);
err_pdev:
	platform_device_unregister(&orv_platform_device);
err_motor:
	stop_motor_control();
err_timer:
	/* The module goes away with this result: its timer must not stay. */
	orv_datacache_stop();
	return ret;
}

static void __exit orv_exit(void)
{
	struct i2c_client *pan;

	orv_datacache_stop();
	WRITE_ONCE(tilt_started, false);
	stop_motor_control();
	orv_dev_deregister();
	platform_driver_unregister(&orv_platform_driver);
	/* Deleted and its last reference dropped, which frees its name. */
	platform_device_unregister(&orv_platform_device);
	pan = READ_ONCE(pan_i2c_client);
	if (pan)
		i2c_unregister_device(pan);
	i2c_del_driver(&orv_i2c_driver);
}

module_init(orv_init);
module_exit(orv_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("orvKestane MCU driver");
