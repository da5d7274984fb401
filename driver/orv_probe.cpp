// MCU probe and removal, the platform device "orv" that anchors the MCU
// links, and the module-wide state they set.
//
// The pan MCU is set up in full: presence check, its orv_data record,
// firmware upgrade, interrupt (where it has one), the link "pan_mcu" in the
// platform device's directory and the register attributes. A tilt MCU bound
// on I2C is only recorded: its registers are reached over SPI.
//
// Lifetime of the pan MCU's record. The control device and the sampling
// pass find the record through orv_i2c_pan_get(), which hands it out only
// once the probe has finished and counts it as in use until
// orv_i2c_pan_put(). Removal first withdraws it (no new user finds it) and
// waits until the last user has given it back; the attribute files are
// covered by sysfs, which waits for their callbacks when their group goes.
// So the record is freed only when nothing can use it any more.
#include <linux/completion.h>
#include <linux/errno.h>
#include <linux/i2c.h>
#include <linux/interrupt.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/sysfs.h>
#include <linux/types.h>

#include "orv.h"
#include "orv_internal.h"
#include "firmware/orv_firmware.h"

/* Module-wide state, zero at load; module start clears it again. */
struct i2c_client *pan_i2c_client;
struct i2c_client *tilt_i2c_client;
bool tilt_started;
struct kobject *pd;
/* Initialised once per load by module start, before anything can use them. */
struct mutex tilt_mutex;
struct mutex dc_moving_mutex;

/*
 * The link to the pan MCU in pd: its name while it exists. The probe makes
 * it only while the platform driver is bound, and whichever lets go first,
 * the MCU's removal or the platform driver's, removes it, as pd is cleared
 * with the latter. orv_link_lock guards pd's changes and the link, never
 * together with another of the module's mutexes.
 */
static DEFINE_MUTEX(orv_link_lock);
static const char *orv_pan_link;

/*
 * The pan MCU's record as its users find it, and how many hold it. Guarded
 * by orv_pan_users_lock, which is held only for these few words and never
 * together with another of the module's mutexes.
 */
static DEFINE_MUTEX(orv_pan_users_lock);
static struct orv_data *orv_pan_serving;
static unsigned int orv_pan_users;
static struct completion orv_pan_idle;	/* the last user gave the record back */

static irqreturn_t orv_irq_handler(int irq, void *dev_id)
{
	return IRQ_WAKE_THREAD;
}

/* An interrupt of the MCU is taken and acknowledged; nothing acts on it. */
static irqreturn_t orv_irq_thread_fn(int irq, void *dev_id)
{
	return IRQ_HANDLED;
}

struct orv_data *orv_i2c_pan_get(void)
{
	struct orv_data *data;

	mutex_lock(&orv_pan_users_lock);
	data = orv_pan_serving;
	if (data)
		orv_pan_users++;
	mutex_unlock(&orv_pan_users_lock);
	return data;
}

void orv_i2c_pan_put(void)
{
	mutex_lock(&orv_pan_users_lock);
	if (--orv_pan_users == 0 && !orv_pan_serving)
		complete(&orv_pan_idle);
	mutex_unlock(&orv_pan_users_lock);
}

/* Hands the record out from now on: the probe has finished. */
static void orv_i2c_pan_serve(struct orv_data *data)
{
	mutex_lock(&orv_pan_users_lock);
	orv_pan_serving = data;
	mutex_unlock(&orv_pan_users_lock);
}

/*
 * Withdraws the record and waits until its last user has given it back.
 * The count and the completion are module-wide, not in the record, so the
 * last put touches nothing of it.
 */
static void orv_i2c_pan_withdraw(void)
{
	bool busy;

	mutex_lock(&orv_pan_users_lock);
	orv_pan_serving = NULL;
	busy = orv_pan_users != 0;
	if (busy)
		init_completion(&orv_pan_idle);
	mutex_unlock(&orv_pan_users_lock);

	if (busy)
		wait_for_completion(&orv_pan_idle);
}

/*
 * Does the MCU acknowledge a one-byte write at its address? The byte is
 * ORV_REG_BL_VERSION: the application firmware (with or without the PEC)
 * ignores a write shorter than a register frame, and the bootloader takes it
 * as its version command with no read after it. The bootloader refuses most
 * other first bytes (0x00 among them), and an MCU left in its bootloader
 * must still pass, so that the upgrade can finish the job.
 */
static bool orv_i2c_present(struct i2c_client *client)
{
	u8 byte = ORV_REG_BL_VERSION;
	struct i2c_msg msg = {
		.addr = client->addr,
		.flags = 0,
		.len = 1,
		.buf = &byte,
	};

	return i2c_transfer(client->adapter, &msg, 1) == 1;
}

/*
 * The link "pan_mcu" in the platform device's directory. Without the
 * platform driver there is no directory (a link made with none would land
 * in the sysfs root): the MCU goes unlinked, and its next probe after the
 * platform driver is bound again links it.
 */
static int orv_i2c_add_link(struct i2c_client *client)
{
	int ret = 0;

	mutex_lock(&orv_link_lock);
	if (!pd) {
		pr_info("orv: %s not linked: platform device %s not bound\n", client->name,
			orv_platform_device.name);
	} else {
		ret = sysfs_create_link(pd, &client->dev.kobj, client->name);
		if (!ret)
			orv_pan_link = client->name;
	}
	mutex_unlock(&orv_link_lock);
	return ret;
}

/* Removes the link if it was made and is still there. Caller holds orv_link_lock. */
static void orv_remove_pan_link(void)
{
	if (!orv_pan_link)
		return;
	sysfs_remove_link(pd, orv_pan_link);
	orv_pan_link = NULL;
}

static void orv_i2c_remove_link(void)
{
	mutex_lock(&orv_link_lock);
	orv_remove_pan_link();
	mutex_unlock(&orv_link_lock);
}

/* The link, then the files. */
static int orv_i2c_add_sysfs(struct i2c_client *client)
{
	struct kobject *kobj = &client->dev.kobj;
	int ret;

	ret = orv_i2c_add_link(client);
	if (ret)
		return ret;
	ret = sysfs_create_group(kobj, &common_attr_group);
	if (ret)
		goto err_link;
	ret = sysfs_create_group(kobj, &pan_attr_group);
	if (ret)
		goto err_common;
	return 0;

err_common:
	sysfs_remove_group(kobj, &common_attr_group);
err_link:
	orv_i2c_remove_link();
	return ret;
}

/* Frees the MCU's interrupt, under its record's mutex. */
static void orv_i2c_free_irq(struct i2c_client *client, struct orv_data *data)
{
	mutex_lock(&data->mutex);
	free_irq(client->irq, client);
	mutex_unlock(&data->mutex);
}

/*
 * Pan MCU: set up in full, unwinding in reverse order on failure.
 * pan_i2c_client is set first, as the mark that a pan MCU is bound or being
 * bound; every failure clears it again. A tilt MCU is only recorded.
 */
int orv_i2c_probe(struct i2c_client *client, const struct i2c_device_id *id)
{
	struct orv_data *orv_data;
	int ret;

	if (!strcmp(id->name, "tilt_mcu")) {
		if (tilt_i2c_client)
			goto already;
		tilt_i2c_client = client;
		return 0;
	}
	if (strcmp(id->name, "pan_mcu")) {
		pr_err("orv: %s() Unsupported i2c device %s\n", __func__, id->name);
		return -ENODEV;
	}
	if (READ_ONCE(pan_i2c_client))
		goto already;

	WRITE_ONCE(pan_i2c_client, client);

	if (!orv_i2c_present(client)) {
		pr_err("orv: %s() Failed to communicate with i2c device %s\n", __func__, id->name);
		ret = -ENODEV;
		goto err_unbind;
	}

	orv_data = (struct orv_data *)kzalloc(sizeof(*orv_data), GFP_KERNEL);
	if (!orv_data) {
		ret = -ENOMEM;
		goto err_unbind;
	}
	mutex_init(&orv_data->mutex);
	WRITE_ONCE(tilt_started, true);

	/* The upgrade names its file after the client: "pan_mcu.hex". */
	strlcpy(client->name, id->name, I2C_NAME_SIZE);
	i2c_set_clientdata(client, orv_data);
	orv_data->client = client;

	ret = orv_i2c_flash_upgrade(client, 0);
	if (ret)
		goto err_free;

	if (client->irq > 0) {
		ret = request_threaded_irq(client->irq, orv_irq_handler, orv_irq_thread_fn,
					   IRQF_TRIGGER_FALLING, client->name, client);
		if (ret < 0) {
			pr_err("orv: %s() failed to request irq %d for %s\n", __func__, client->irq,
			       client->name);
			goto err_free;
		}
	}

	ret = orv_i2c_add_sysfs(client);
	if (ret)
		goto err_irq;

	orv_i2c_pan_serve(orv_data);
	pr_info("orv: Registered %s bus=%d addr=%#x irq=%d\n", client->name, client->adapter->nr,
		client->addr, client->irq);
	return 0;

err_irq:
	if (client->irq > 0)
		orv_i2c_free_irq(client, orv_data);
err_free:
	WRITE_ONCE(tilt_started, false);
	kfree(orv_data);
err_unbind:
	WRITE_ONCE(pan_i2c_client, NULL);
	pr_err("orv: Failed to registered %s\n", client->name);
	return ret;

already:
	pr_err("orv: %s() I2C device %s already registered\n", __func__, id->name);
	return -ENODEV;
}

/*
 * Undoes the probe. For the pan MCU the record is first withdrawn from its
 * users, and the link goes too if it is still there (the platform driver,
 * when it went first, took it along), so that a later probe can make it
 * again.
 */
static int orv_i2c_remove(struct i2c_client *client)
{
	struct orv_data *data = (struct orv_data *)i2c_get_clientdata(client);
	struct kobject *kobj = &client->dev.kobj;

	if (client == READ_ONCE(pan_i2c_client))
		orv_i2c_pan_withdraw();

	if (client->irq > 0 && data)
		orv_i2c_free_irq(client, data);

	sysfs_remove_group(kobj, &common_attr_group);
	if (client == READ_ONCE(pan_i2c_client)) {
		sysfs_remove_group(kobj, &pan_attr_group);
		orv_i2c_remove_link();
		WRITE_ONCE(pan_i2c_client, NULL);
	} else if (client == tilt_i2c_client) {
		sysfs_remove_group(kobj, &tilt_attr_group);
		tilt_i2c_client = NULL;
	}
	WRITE_ONCE(tilt_started, false);

	kfree(data);
	return 0;
}

/*
 * The directory that anchors the MCU links; its group is empty. pd is set
 * only once the group is attached: after a failed probe the device stays
 * unbound, and no MCU probe may link into it.
 */
static int orv_platform_device_probe(struct platform_device *pdev)
{
	int ret;

	ret = sysfs_create_group(&pdev->dev.kobj, &pd_attr_group);
	if (ret)
		return ret;
	mutex_lock(&orv_link_lock);
	pd = &pdev->dev.kobj;
	mutex_unlock(&orv_link_lock);
	return 0;
}

/*
 * The probe in reverse: pd cleared, the link in it going along (nobody could
 * remove it later), then the group.
 */
static int orv_platform_device_remove(struct platform_device *pdev)
{
	mutex_lock(&orv_link_lock);
	orv_remove_pan_link();
	pd = NULL;
	mutex_unlock(&orv_link_lock);
	sysfs_remove_group(&pdev->dev.kobj, &pd_attr_group);
	return 0;
}

static const struct i2c_device_id orv_i2c_device_id[] = {
	{ "pan_mcu", 0 },
	{ "tilt_mcu", 0 },
	{},
};

/* Registration sets the owner. */
struct i2c_driver orv_i2c_driver = {
	.probe = orv_i2c_probe,
	.remove = orv_i2c_remove,
	.driver = {
		.name = "orv",
	},
	.id_table = orv_i2c_device_id,
};

struct platform_driver orv_platform_driver = {
	.probe = orv_platform_device_probe,
	.remove = orv_platform_device_remove,
	.driver = {
		.name = "orv",
		.owner = THIS_MODULE,
	},
};

/*
 * Static: module start registers it, module stop unregisters it (deleted,
 * then its last reference dropped; module start gives it its release).
 */
struct platform_device orv_platform_device = {
	.name = "orv",
	.id = PLATFORM_DEVID_NONE,
};
