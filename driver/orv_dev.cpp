// Control device "pantilt": register access to both MCUs and the speed
// compensation factors, as two ioctl commands of a misc device.
//
// An access runs in the caller's process context and takes its locks one at
// a time, never two at once: the bus lock of the MCU (the pan MCU's orv_data
// mutex or tilt_mutex) around the register transaction, then
// dc_moving_mutex around the copy-out of a read, the motion-state update and
// the movement tracker. A successful access to a motion register records
// the command (or the MCU's report) for that motor; every successful access
// lets the tracker re-evaluate that motor, which starts the sampling cycle
// when it finds the motor moving.
//
// Words read without a lock, each a single aligned 32-bit word:
// pan_i2c_client and tilt_started (the MCU handles), last_pan_pos and
// last_tilt_pos (the cached positions, written by the sampling pass), and
// the factors, written here without a lock and read under dc_moving_mutex.
#include <linux/compiler.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/i2c.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/poll.h>
#include <linux/printk.h>
#include <linux/types.h>
#include <linux/uaccess.h>

#include "orv.h"
#include "orv_internal.h"

/* Speed compensation factors, 12 fractional bits; 1.0 from load on. */
static u32 pan_speed_comp = ORV_SPEED_COMP_ONE;
static u32 tilt_speed_comp = ORV_SPEED_COMP_ONE;

/* Whether orv_device is registered, so that stop deregisters only then. */
static bool orv_dev_registered;

/*
 * One motor as the access command updates it: its commanded words, the
 * MCU's reports, its factor and cached position, and its tracker flags.
 */
struct orv_dev_motor {
	u32 *mode;
	u32 *target_speed;
	s32 *target_pos;
	u32 *speed_reached;
	u32 *moving;
	const u32 *speed_comp;
	const s32 *last_pos;
	u32 track_pan;
	u32 track_tilt;
};

static const struct orv_dev_motor orv_dev_pan_motor = {
	.mode = &pan_mode,
	.target_speed = &pan_target_speed,
	.target_pos = &pan_target_pos,
	.speed_reached = &pan_speed_reached,
	.moving = &pan_moving,
	.speed_comp = &pan_speed_comp,
	.last_pos = &last_pan_pos,
	.track_pan = 1,
	.track_tilt = 0,
};

static const struct orv_dev_motor orv_dev_tilt_motor = {
	.mode = &tilt_mode,
	.target_speed = &tilt_target_speed,
	.target_pos = &tilt_target_pos,
	.speed_reached = &tilt_speed_reached,
	.moving = &tilt_moving,
	.speed_comp = &tilt_speed_comp,
	.last_pos = &last_tilt_pos,
	.track_pan = 0,
	.track_tilt = 1,
};

/* Bits of the MCU's reports. */
constexpr u32 ORV_STATUS_SPEED_REACHED_BIT = 8;	/* register 0x1435 */
constexpr u32 ORV_MOVING_IDLE_BIT = 31;		/* register 0x146F: set while idle */

/* No per-file state: open and release only succeed. */
static int orv_dev_open_release(struct inode *inode, struct file *file)
{
	return 0;
}

/*
 * There is never anything to read or write, so nothing to wait for: with
 * the pan MCU's record served no events, and a poll waits out its timeout.
 * Without it (no pan MCU, its probe still running, or its removal under
 * way) a request gets "not initialized", and the device says so as a device
 * that has gone away does: an error and a hang-up, which poll reports even
 * unasked, so a waiting poll returns at once instead of at its timeout.
 * The record is taken as a request takes it, so both always agree.
 */
static unsigned int orv_dev_poll(struct file *file, poll_table *wait)
{
	if (!orv_i2c_pan_get())
		return POLLERR | POLLHUP;
	orv_i2c_pan_put();
	return 0;
}

/*
 * The motion-register table. reg is compared in all 16 bits for both MCUs:
 * a tilt access to 0x0020 reaches SPI register 0x20 as 0x1420 does, but is
 * not a mode command. Caller holds dc_moving_mutex.
 */
static void orv_dev_update_motion(const struct orv_dev_motor *m, u32 rw, u16 reg, u32 value)
{
	u32 speed;

	if (rw == ORV_CMD_WRITE) {
		switch (reg) {
		case ORV_REG_MODE:
			*m->mode = value;
			break;
		case ORV_REG_TARGET_SPEED:
			/* The product wraps at 32 bits; the shift is unsigned. */
			speed = (value * READ_ONCE(*m->speed_comp)) >> ORV_SPEED_COMP_SHIFT;
			if (speed != *m->target_speed)
				*m->speed_reached = 0;
			*m->target_speed = speed;
			break;
		case ORV_REG_TARGET_POSITION:
			*m->target_pos = (s32)value;
			break;
		}
		return;
	}

	switch (reg) {
	case ORV_REG_STATUS:
		*m->speed_reached = value >> ORV_STATUS_SPEED_REACHED_BIT & 1;
		break;
	case ORV_REG_MOVING:
		*m->moving = !(value >> ORV_MOVING_IDLE_BIT & 1);
		break;
	}
}

/*
 * After a successful transaction: copy a read back, record the motion
 * register, let the tracker re-evaluate the motor. A failed copy-out loses
 * the value read and records nothing.
 */
static long orv_dev_track(const struct orv_dev_motor *m, struct orv_access_reg_req *req,
			  void __user *arg)
{
	const u32 rw = orv_cmd_rw(req->cmd);
	long ret = 0;

	mutex_lock(&dc_moving_mutex);
	if (rw == ORV_CMD_READ && copy_to_user(arg, req, sizeof(*req))) {
		ret = -EACCES;
		goto done;
	}
	orv_dev_update_motion(m, rw, (u16)orv_cmd_reg(req->cmd), req->value);
	orv_datacache_update_move(m->track_pan, m->track_tilt);
done:
	mutex_unlock(&dc_moving_mutex);
	return ret;
}

/*
 * A read of the cached-position register answers with the last sampled
 * position: no bus traffic, no lock, no tracker. True if req was one.
 */
static bool orv_dev_cached_position(const struct orv_dev_motor *m, struct orv_access_reg_req *req,
				    void __user *arg, long *ret)
{
	if (orv_cmd_rw(req->cmd) != ORV_CMD_READ || orv_cmd_reg(req->cmd) != ORV_REG_CACHED_POSITION)
		return false;
	req->value = (u32)READ_ONCE(*m->last_pos);
	*ret = copy_to_user(arg, req, sizeof(*req)) ? -EACCES : 0;
	return true;
}

/* One pan MCU register over I2C, under the MCU's own mutex. */
static long orv_dev_pan_access(struct orv_data *data, struct orv_access_reg_req *req)
{
	struct i2c_client *client = data->client;
	const u16 reg = (u16)orv_cmd_reg(req->cmd);
	const u8 size = (u8)orv_cmd_size(req->cmd);
	int ret;

	mutex_lock(&data->mutex);
	if (orv_cmd_rw(req->cmd) == ORV_CMD_READ)
		ret = orv_i2c_read_val(client, reg, size, &req->value, 1);
	else
		ret = orv_i2c_write_val(client, reg, size, req->value, 1);
	mutex_unlock(&data->mutex);
	return ret;
}

/* One tilt MCU register over SPI, under tilt_mutex; size does not travel. */
static long orv_dev_tilt_access(struct orv_access_reg_req *req)
{
	int ret;

	mutex_lock(&tilt_mutex);
	ret = orv_send_spi((int)orv_cmd_rw(req->cmd), orv_cmd_reg(req->cmd), &req->value,
			   &req->status);
	mutex_unlock(&tilt_mutex);
	return ret;
}

/*
 * ORV_IOC_ACCESS_REG: 0, -1 for a device id that is refused or whose MCU is
 * not there, -EACCES when the record cannot be copied, or the transaction's
 * error (-EIO, -EBADMSG). After a failure the user's record and the motion
 * state are as they were.
 */
static long orv_dev_access_reg_handler(unsigned long arg)
{
	void __user *uarg = (void __user *)arg;
	struct orv_access_reg_req req;
	const struct orv_dev_motor *motor;
	struct orv_data *data;
	u32 devid;
	long ret;

	if (copy_from_user(&req, uarg, sizeof(req)))
		return -EACCES;
	devid = orv_cmd_devid(req.cmd);

	switch (devid) {
	case ORV_DEVID_PAN:
		if (!READ_ONCE(pan_i2c_client))
			goto no_client;
		motor = &orv_dev_pan_motor;
		if (orv_dev_cached_position(motor, &req, uarg, &ret))
			return ret;
		/* Held until the transaction is over: removal waits for it. */
		data = orv_i2c_pan_get();
		if (!data)
			goto no_client;
		ret = orv_dev_pan_access(data, &req);
		orv_i2c_pan_put();
		break;
	case ORV_DEVID_TILT:
		if (!READ_ONCE(tilt_started)) {
			pr_err("orv: %s() client not initialized for devid %d\n", __func__, (int)devid);
			return -1;
		}
		motor = &orv_dev_tilt_motor;
		if (orv_dev_cached_position(motor, &req, uarg, &ret))
			return ret;
		ret = orv_dev_tilt_access(&req);
		break;
	default:
		goto no_client;
	}
	if (ret)
		return ret;
	return orv_dev_track(motor, &req, uarg);

no_client:
	pr_err("orv: %s() i2c_client not initialized for devid %d\n", __func__, (int)devid);
	return -1;
}

/* ORV_IOC_SET_SPEED_COMP: 0, -1 for a device id that is refused, -EACCES. */
static long orv_dev_set_speed_comp_handler(unsigned long arg)
{
	struct orv_speed_comp_req req;

	if (copy_from_user(&req, (const void __user *)arg, sizeof(req)))
		return -EACCES;
	switch (req.devid) {
	case ORV_DEVID_PAN:
		WRITE_ONCE(pan_speed_comp, req.speed_comp);
		return 0;
	case ORV_DEVID_TILT:
		WRITE_ONCE(tilt_speed_comp, req.speed_comp);
		return 0;
	default:
		return -1;
	}
}

static long orv_dev_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case ORV_IOC_SET_SPEED_COMP:
		return orv_dev_set_speed_comp_handler(arg);
	case ORV_IOC_ACCESS_REG:
		return orv_dev_access_reg_handler(arg);
	default:
		pr_err("orv: %s() unknown cmd %d\n", __func__, (int)cmd);
		return -ENOTTY;
	}
}

static const struct file_operations orv_device_fops = {
	.owner = THIS_MODULE,
	.poll = orv_dev_poll,
	.unlocked_ioctl = orv_dev_ioctl,
	.open = orv_dev_open_release,
	.release = orv_dev_open_release,
};

static struct miscdevice orv_device = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "pantilt",
	.fops = &orv_device_fops,
};

int orv_dev_register(void)
{
	int ret = misc_register(&orv_device);

	if (!ret)
		orv_dev_registered = true;
	return ret;
}

void orv_dev_deregister(void)
{
	if (!orv_dev_registered)
		return;
	misc_deregister(&orv_device);
	orv_dev_registered = false;
}
