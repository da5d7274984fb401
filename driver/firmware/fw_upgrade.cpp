// Upgrade of the pan MCU's firmware from its file "<device>.hex", run once
// by the MCU's probe. The MCU is found in one of three states: its
// bootloader, a firmware that frames with the packet error code, or an old
// one that answers only without it. A current firmware that is older than
// the file (or any, when forced) is prepared, its GPIO state saved, and the
// bootloader started; the bootloader gets the image (flash_write.cpp) and
// starts it, and the GPIO state goes back. Without a file the MCU is only
// made to run the firmware it holds. The file is checked whole before the
// MCU is asked anything (flash_check.cpp): one that the transfer could not
// write as it stands is refused and the MCU treated as without a file.
//
// All register traffic goes through the register link (orv_i2c.cpp); a read
// of ORV_REG_BL_VERSION without the PEC that is refused logs nothing, so
// looking for the bootloader leaves no trace. No lock is taken: the probe
// runs before the control device and the attributes exist, and the sampling
// pass stays idle until a movement is commanded.
#include <linux/delay.h>
#include <linux/errno.h>
#include <linux/firmware.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/string.h>
#include <linux/types.h>

#include "orv.h"
#include "orv_internal.h"
#include "firmware/orv_firmware.h"

/* "%s.hex" with a device name of at most 19 characters. */
constexpr size_t ORV_FW_NAME_SIZE = 24;
static_assert(ORV_FW_NAME_SIZE >= I2C_NAME_SIZE - 1 + sizeof(".hex"), "any client name fits");

/* The version trailer: the file's last six bytes, decimal. */
constexpr size_t ORV_FW_VERSION_CHARS = 6;

/* Values of ORV_REG_RESET, and the bootloader's record-write command. */
constexpr u8 ORV_MODE_PREPARE_BOOTLOADER = 0xB4;
constexpr u8 ORV_MODE_START_BOOTLOADER = 0xA5;
constexpr u8 ORV_BL_START_APP = 1;
constexpr u8 ORV_BL_CMD_WRITE_RECORD = 0x86;

/* Firmware versions below this one know no 0xB4 preparation. */
constexpr u32 ORV_FW_PREPARE_MIN_VERSION = 32;
/* Bootloader versions with a meaning of their own. */
constexpr u16 ORV_BL_VERSION_NONE = 0;		/* takes no image */
constexpr u16 ORV_BL_VERSION_SLOW_START = 6;	/* its firmware needs 3 s to start */

/*
 * Waits, in ms. The firmware winds down for 5 s before the bootloader start
 * (after 0xB4, or unasked when too old to know it). The bootloader and the
 * new firmware are then first asked for after 200 ms; the register link's
 * retry read waits up to 10 x 200 ms more for them. A bootloader of version
 * 6 starts its firmware in 3 s and is asked once.
 */
constexpr unsigned int ORV_FW_PREPARE_WAIT_MS = 5000;
constexpr unsigned int ORV_FW_BOOTLOADER_WAIT_MS = 200;
constexpr unsigned int ORV_FW_START_WAIT_MS = 200;
constexpr unsigned int ORV_FW_SLOW_START_WAIT_MS = 3000;

/* GPIO state words, saved before the upgrade; saved only when both were read. */
struct orv_fw_gpio {
	u32 state_a;
	u32 state_b;
	bool saved;
};

static const char *orv_fw_poe_name(u32 status)
{
	return status ? "af only" : "at";
}

u16 orv_fw_file_version(struct i2c_client *client, const struct firmware *fw)
{
	char text[ORV_FW_VERSION_CHARS + 1];
	u16 version;

	if (fw->size >= ORV_FW_VERSION_CHARS) {
		memcpy(text, fw->data + fw->size - ORV_FW_VERSION_CHARS, ORV_FW_VERSION_CHARS);
		text[ORV_FW_VERSION_CHARS] = '\0';
		if (!kstrtou16(text, 10, &version)) {
			printk(KERN_INFO "orv: %s firmware file loaded, size=%d version=%d\n",
			       client->name, (int)fw->size, version);
			return version;
		}
	}
	printk(KERN_INFO "orv: %s firmware file loaded, size=%d version=???\n",
	       client->name, (int)fw->size);
	return ORV_FW_VERSION_UNKNOWN;
}

/*
 * The whole file, checked before the MCU is asked to leave its firmware: a
 * file the transfer cannot write as it stands is refused with the line and
 * the reason, and the upgrade goes on as without a file.
 */
static bool orv_fw_refused(struct i2c_client *client, const char *name,
			   const struct firmware *fw)
{
	enum orv_fw_check found;
	unsigned int line;

	found = flash_check(fw->data, fw->size, &line);
	if (found == ORV_FW_CHECK_OK)
		return false;
	printk(KERN_ERR "orv: %s firmware file %s refused: line %u: %s\n", client->name, name,
	       line, flash_check_reason(found));
	return true;
}

/* 0xB4 asks the firmware to wind down; one too old for it gets the wait alone. */
static void orv_fw_prepare_bootloader(struct i2c_client *client, u32 fw_version)
{
	if (fw_version < ORV_FW_PREPARE_MIN_VERSION) {
		printk(KERN_INFO "orv: Old FW, wait some time before starting bootloader...\n");
		msleep(ORV_FW_PREPARE_WAIT_MS);
		return;
	}
	if (orv_i2c_write_val(client, ORV_REG_RESET, ORV_REG_RESET_SIZE,
			      ORV_MODE_PREPARE_BOOTLOADER, 1)) {
		printk(KERN_ERR "orv: Failed to prepare mcu to start bootloader\n");
		return;
	}
	printk(KERN_INFO "orv: Prepare mcu to start bootloader...\n");
	msleep(ORV_FW_PREPARE_WAIT_MS);
}

static void orv_fw_save_gpio(struct i2c_client *client, struct orv_fw_gpio *gpio)
{
	printk(KERN_INFO "orv: Save gpio state before upgrade\n");
	gpio->saved = !orv_i2c_read_val(client, ORV_REG_GPIO_STATE_A, ORV_REG_GPIO_STATE_SIZE,
					&gpio->state_a, 1) &&
		      !orv_i2c_read_val(client, ORV_REG_GPIO_STATE_B, ORV_REG_GPIO_STATE_SIZE,
					&gpio->state_b, 1);
	if (!gpio->saved)
		printk(KERN_ERR "orv: %s failed to save GPIO state\n", client->name);
}

/* B first, then A; both are written whatever the first one's result. */
static void orv_fw_restore_gpio(struct i2c_client *client, const struct orv_fw_gpio *gpio)
{
	int err;

	if (!gpio->saved)
		return;
	err = orv_i2c_write_val(client, ORV_REG_GPIO_STATE_B, ORV_REG_GPIO_STATE_SIZE,
				gpio->state_b, 1);
	err |= orv_i2c_write_val(client, ORV_REG_GPIO_STATE_A, ORV_REG_GPIO_STATE_SIZE,
				 gpio->state_a, 1);
	if (err)
		printk(KERN_ERR "orv: %s failed restore GPIO state after upgrade\n", client->name);
	else
		printk(KERN_INFO "orv: %s gpio state restored after upgrade\n", client->name);
}

/*
 * 0xA5 to the running firmware, then wait_ms and the bootloader's version
 * with retries: 0 and *bl_version, or -EIO.
 */
static int orv_fw_start_bootloader(struct i2c_client *client, u8 with_crc,
				   unsigned int wait_ms, u16 *bl_version)
{
	u32 value;

	if (orv_i2c_write_val(client, ORV_REG_RESET, ORV_REG_RESET_SIZE,
			      ORV_MODE_START_BOOTLOADER, with_crc)) {
		printk(KERN_ERR "orv: %s failed to send start bootloader\n", client->name);
		return -EIO;
	}
	if (wait_ms)
		msleep(wait_ms);
	if (orv_i2c_read_val_retry(client, ORV_REG_BL_VERSION, ORV_REG_BL_VERSION_SIZE, &value, 0)) {
		printk(KERN_ERR "orv: %s failed to start bootloader\n", client->name);
		return -EIO;
	}
	*bl_version = (u16)value;
	return 0;
}

/*
 * A firmware with the packet error code, of fw_version: compared with the
 * file, then prepared and left for its bootloader. 1 in the bootloader, 0
 * when the firmware stays, -EIO.
 */
static int orv_fw_leave_firmware(struct i2c_client *client, u32 fw_version, u16 file_version,
				 u8 force, struct orv_fw_gpio *gpio, u16 *bl_version)
{
	u32 poe;

	printk(KERN_INFO "orv: %s firmware version %d\n", client->name, fw_version);
	if (!orv_i2c_read_val(client, ORV_REG_POE_STATUS, ORV_REG_POE_STATUS_SIZE, &poe, 1))
		printk(KERN_INFO "orv: %s PoE status is '%s' (%d)\n", client->name,
		       orv_fw_poe_name(poe), poe);
	if (fw_version >= file_version && !force)
		return 0;

	printk(KERN_INFO "orv: %s firmware upgrade will be done...\n", client->name);
	orv_fw_prepare_bootloader(client, fw_version);
	orv_fw_save_gpio(client, gpio);
	if (orv_fw_start_bootloader(client, 1, ORV_FW_BOOTLOADER_WAIT_MS, bl_version))
		return -EIO;
	printk(KERN_INFO "orv: %s bootloader (ver %d) started\n", client->name, *bl_version);
	return 1;
}

/*
 * Finds out what the MCU runs and brings it into its bootloader where the
 * image is to be written: 1 and *bl_version, 0 when the firmware stays, -EIO.
 * An old firmware that answers only without the PEC is replaced whatever
 * its version.
 */
static int orv_fw_enter_bootloader(struct i2c_client *client, u16 file_version, u8 force,
				   struct orv_fw_gpio *gpio, u16 *bl_version)
{
	u32 value;

	if (!orv_i2c_read_val(client, ORV_REG_BL_VERSION, ORV_REG_BL_VERSION_SIZE, &value, 0)) {
		*bl_version = (u16)value;
		printk(KERN_INFO "orv: %s started directly in bootloader, version %d\n",
		       client->name, *bl_version);
		return 1;
	}
	if (!orv_i2c_read_val(client, ORV_REG_BOOTLOADER_VERSION, ORV_REG_BOOTLOADER_VERSION_SIZE,
			      &value, 1))
		printk(KERN_INFO "orv: %s bootloader version %d\n", client->name, value);
	if (!orv_i2c_read_val(client, ORV_REG_FW_VERSION, ORV_REG_FW_VERSION_SIZE, &value, 1))
		return orv_fw_leave_firmware(client, value, file_version, force, gpio, bl_version);
	if (orv_i2c_read_val(client, ORV_REG_FW_VERSION, ORV_REG_FW_VERSION_SIZE, &value, 0)) {
		printk(KERN_ERR "orv: %s failed get firmware version\n", client->name);
		return -EIO;
	}

	printk(KERN_INFO "orv: %s started in firmware, version %d (without CRC)\n",
	       client->name, value);
	if (orv_fw_start_bootloader(client, 0, 0, bl_version))
		return -EIO;
	printk(KERN_INFO "orv: %s started bootloader, version %d\n", client->name, *bl_version);
	return 1;
}

/* The image is in: the bootloader starts it, the GPIO state goes back. */
static int orv_fw_start_new_firmware(struct i2c_client *client, u16 bl_version,
				     const struct orv_fw_gpio *gpio)
{
	u32 value;
	int ret;

	if (orv_i2c_write_val(client, ORV_REG_BL_START_APP, ORV_REG_BL_START_APP_SIZE,
			      ORV_BL_START_APP, 0))
		goto failed;
	if (bl_version == ORV_BL_VERSION_SLOW_START) {
		msleep(ORV_FW_SLOW_START_WAIT_MS);
		ret = orv_i2c_read_val(client, ORV_REG_FW_VERSION, ORV_REG_FW_VERSION_SIZE, &value, 1);
	} else {
		msleep(ORV_FW_START_WAIT_MS);
		ret = orv_i2c_read_val_retry(client, ORV_REG_FW_VERSION, ORV_REG_FW_VERSION_SIZE,
					     &value, 1);
	}
	if (ret)
		goto failed;
	printk(KERN_INFO "orv: %s firmware (ver %d) started after upgrade\n", client->name, value);

	orv_fw_restore_gpio(client, gpio);
	if (!orv_i2c_read_val(client, ORV_REG_POE_STATUS, ORV_REG_POE_STATUS_SIZE, &value, 1))
		printk(KERN_INFO "orv: %s PoE status after upgrade is '%s' (%d)\n", client->name,
		       orv_fw_poe_name(value), value);
	return 0;

failed:
	printk(KERN_ERR "orv: %s failed to start firmware\n", client->name);
	return -EIO;
}

/* No file: an MCU left in its bootloader is made to start what it holds. */
static int orv_fw_start_firmware(struct i2c_client *client)
{
	u32 value;

	if (!orv_i2c_read_val(client, ORV_REG_BL_VERSION, ORV_REG_BL_VERSION_SIZE, &value, 0)) {
		printk(KERN_INFO "orv: %s started in bootloader, version %d\n", client->name, value);
		if (orv_i2c_write_val(client, ORV_REG_BL_START_APP, ORV_REG_BL_START_APP_SIZE,
				      ORV_BL_START_APP, 0) ||
		    orv_i2c_read_val_retry(client, ORV_REG_FW_VERSION, ORV_REG_FW_VERSION_SIZE,
					   &value, 1))
			goto failed;
	} else if (orv_i2c_read_val(client, ORV_REG_FW_VERSION, ORV_REG_FW_VERSION_SIZE,
				    &value, 1)) {
		goto failed;
	}
	printk(KERN_INFO "orv: %s firmware started, version %d\n", client->name, value);
	return 0;

failed:
	printk(KERN_ERR "orv: %s failed to start firmware\n", client->name);
	return -EIO;
}

int orv_i2c_flash_upgrade(struct i2c_client *client, u8 force)
{
	char name[ORV_FW_NAME_SIZE];
	const struct firmware *fw;
	struct orv_fw_gpio gpio = {};
	u16 file_version, bl_version = ORV_BL_VERSION_NONE;
	u32 left;
	int ret;

	snprintf(name, sizeof(name), "%s.hex", client->name);
	ret = request_firmware(&fw, name, &client->dev);
	if (ret) {
		if (ret == -ENOENT)
			printk(KERN_ERR "orv: %s() Firmware file \"%s\" not found for %s\n",
			       __func__, name, client->name);
		else
			printk(KERN_ERR "orv: %s() Firmware file \"%s\"request failed (err=%d) for %s\n",
			       __func__, name, ret, client->name);
		return orv_fw_start_firmware(client);
	}
	file_version = orv_fw_file_version(client, fw);
	if (orv_fw_refused(client, name, fw)) {
		release_firmware(fw);
		return orv_fw_start_firmware(client);
	}

	ret = orv_fw_enter_bootloader(client, file_version, force, &gpio, &bl_version);
	/* A bootloader of version 0 takes no image: it is left as it is. */
	if (ret <= 0 || bl_version == ORV_BL_VERSION_NONE)
		goto done;

	printk(KERN_INFO "orv: %s starting fw upgrade...\n", client->name);
	ret = flash_write(client, ORV_BL_CMD_WRITE_RECORD, fw->data, fw->size, &left);
	release_firmware(fw);
	if (ret) {
		/* The MCU stays in its bootloader; the next probe writes again. */
		printk(KERN_ERR "orv: %s failed to upgrade firmware, ret %d left %d\n",
		       client->name, ret, left);
		return -EIO;
	}
	printk(KERN_INFO "orv: %s fw upgrade completed\n", client->name);
	return orv_fw_start_new_firmware(client, bl_version, &gpio);

done:
	release_firmware(fw);
	return ret < 0 ? -EIO : 0;
}
