// Register attributes: a few fixed registers of the pan MCU as sysfs files
// in its device directory (sys/bus/i2c/devices/0-0064/), reached also
// through the link "pan_mcu" in the platform device's directory.
//
// Each file is one register of fixed number and size. Reading it reads the
// register over I2C and shows the value in decimal; writing a number to a
// writable one writes the register. Probe attaches the groups, removal
// detaches them; sysfs waits for callbacks still running when a group goes,
// so neither callback ever sees a freed orv_data record.
//
// Locking: store holds the MCU's orv_data mutex for the whole write
// (retries and error-cause read included), which orders it with the
// control device and the sampling pass. Show takes no lock: each single
// transfer stays whole, but its read may fall between the retry and the
// error-cause read of a transaction that holds the mutex.
#include <linux/device.h>
#include <linux/errno.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/printk.h>
#include <linux/sysfs.h>
#include <linux/types.h>

#include "orv.h"
#include "orv_internal.h"

/*
 * One attribute: its device attribute first, so that the callbacks get from
 * the attribute sysfs hands them to the record around it.
 */
struct orv_reg_attribute {
	struct device_attribute dev_attr;
	u16 reg;		/* MCU register number */
	u8 size;		/* register size in bytes, passed to the transaction as is */
	const char *fmt;	/* show's format, or NULL for "%d\n" */
};
static_assert(__builtin_offsetof(struct orv_reg_attribute, dev_attr) == 0,
	      "the device attribute comes first");

static const char orv_sysfs_default_fmt[] = "%d\n";

static ssize_t orv_sysfs_show(struct device *dev, struct device_attribute *attr, char *buf);
static ssize_t orv_sysfs_store(struct device *dev, struct device_attribute *attr, const char *buf,
			       size_t count);

#define ORV_REG_ATTR(_name, _mode, _store, _reg, _size)                             \
	static struct orv_reg_attribute dev_attr_##_name = {                         \
		.dev_attr = __ATTR(_name, _mode, orv_sysfs_show, _store),             \
		.reg = (_reg),                                                        \
		.size = (_size),                                                      \
	}

/* 0444: readable by everybody; 0660: read and written by owner and group. */
ORV_REG_ATTR(free_heap, 0444, NULL, ORV_REG_FREE_HEAP, ORV_REG_FREE_HEAP_SIZE);
ORV_REG_ATTR(reset, 0660, orv_sysfs_store, ORV_REG_RESET, ORV_REG_RESET_SIZE);
ORV_REG_ATTR(error, 0660, orv_sysfs_store, ORV_REG_ERROR, ORV_REG_ERROR_SIZE);
ORV_REG_ATTR(fw, 0444, NULL, ORV_REG_FW_VERSION, ORV_REG_FW_VERSION_SIZE);
ORV_REG_ATTR(fw_crc, 0444, NULL, ORV_REG_FW_CRC, ORV_REG_FW_CRC_SIZE);
ORV_REG_ATTR(bootloader_version, 0444, NULL, ORV_REG_BOOTLOADER_VERSION,
	     ORV_REG_BOOTLOADER_VERSION_SIZE);
ORV_REG_ATTR(test, 0660, orv_sysfs_store, ORV_REG_TEST, ORV_REG_TEST_SIZE);
ORV_REG_ATTR(poe_status, 0444, NULL, ORV_REG_POE_STATUS, ORV_REG_POE_STATUS_SIZE);

static struct attribute *common_attributes[] = {
	&dev_attr_free_heap.dev_attr.attr,
	&dev_attr_reset.dev_attr.attr,
	&dev_attr_error.dev_attr.attr,
	&dev_attr_fw.dev_attr.attr,
	&dev_attr_fw_crc.dev_attr.attr,
	&dev_attr_bootloader_version.dev_attr.attr,
	&dev_attr_test.dev_attr.attr,
	NULL,
};

static struct attribute *pan_attributes[] = {
	&dev_attr_poe_status.dev_attr.attr,
	NULL,
};

/* Nothing of the tilt MCU is a file, nor of the platform device. */
static struct attribute *tilt_attributes[] = {
	NULL,
};

static struct attribute *pd_attributes[] = {
	NULL,
};

/* Unnamed groups: their files land straight in the device's directory. */
const struct attribute_group common_attr_group = {
	.attrs = common_attributes,
};

const struct attribute_group pan_attr_group = {
	.attrs = pan_attributes,
};

const struct attribute_group tilt_attr_group = {
	.attrs = tilt_attributes,
};

const struct attribute_group pd_attr_group = {
	.attrs = pd_attributes,
};

static const struct orv_reg_attribute *to_orv_reg_attribute(struct device_attribute *attr)
{
	return container_of(attr, struct orv_reg_attribute, dev_attr);
}

/*
 * Reads the register and shows it with the attribute's format: "%d" takes
 * the word as signed, so a 4-byte register with bit 31 set shows negative,
 * while 1- and 2-byte registers arrive zero-extended and never do.
 */
static ssize_t orv_sysfs_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	const struct orv_reg_attribute *a = to_orv_reg_attribute(attr);
	struct i2c_client *client = to_i2c_client(dev);
	u32 value = 0;
	int ret;

	ret = orv_i2c_read_val(client, a->reg, a->size, &value, 1);
	if (ret < 0) {
		pr_err("orv: %s() transfer failed to %s for reg 0x%04x result %d\n", __func__,
		       client->name, a->reg, ret);
		return ret;
	}
	return sprintf(buf, a->fmt ? a->fmt : orv_sysfs_default_fmt, value);
}

/*
 * Writes the number in buf: kstrtol base 0 ("0x" hex, leading "0" octal),
 * an optional sign and one trailing newline, within the target's 32-bit
 * long. Anything else is -EINVAL before the MCU is addressed. A negative
 * number goes out in two's complement; only the register's low size bytes
 * travel, so "300" to a 1-byte register writes 0x2C.
 */
static ssize_t orv_sysfs_store(struct device *dev, struct device_attribute *attr,
			       const char *buf, size_t count)
{
	const struct orv_reg_attribute *a = to_orv_reg_attribute(attr);
	struct i2c_client *client = to_i2c_client(dev);
	struct orv_data *data = (struct orv_data *)i2c_get_clientdata(client);
	long value;
	int ret;

	if (kstrtol(buf, 0, &value))
		return -EINVAL;

	mutex_lock(&data->mutex);
	ret = orv_i2c_write_val(client, a->reg, a->size, (u32)value, 1);
	mutex_unlock(&data->mutex);

	if (ret) {
		pr_err("orv: %s() transfer failed to %s for reg 0x%04x result %d\n", __func__,
		       client->name, a->reg, ret);
		return ret;
	}
	return count;
}
