// Register link to an MCU on I2C: register frames with the SMBus packet
// error code (PEC), and the read and write transactions built on them.
//
// One exchange is one i2c_transfer of a request (write message) and, for
// everything but a write without PEC, a reply (read message) joined to it
// by a repeated START. A transfer counts as done only when the core moved
// every message; whatever else it says stays here as -EIO. A request that
// fails for good is followed by a read of the MCU's error register, whose
// cause turns the failure into -EBADMSG (the MCU refused the request) or
// leaves it at -EIO (nothing to blame on the MCU).
#include <linux/delay.h>
#include <linux/errno.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/types.h>

#include "orv.h"
#include "orv_internal.h"

/* Frame limits, in bytes. */
constexpr u16 ORV_I2C_REG_MAX = 2;	/* register number, MSB first */
constexpr u16 ORV_I2C_VALUE_MAX = 4;	/* value bytes that travel */
constexpr u16 ORV_I2C_PEC_LEN = 1;	/* check byte after a request or reply */
constexpr u8 ORV_I2C_SIZE_MAX = 7;	/* largest size: a 3-bit field of user space */
constexpr u16 ORV_I2C_WRITE_MAX = ORV_I2C_REG_MAX + ORV_I2C_VALUE_MAX + ORV_I2C_PEC_LEN;
constexpr u16 ORV_I2C_REQUEST_MAX = ORV_I2C_REG_MAX + ORV_I2C_PEC_LEN;
constexpr u16 ORV_I2C_REPLY_MAX = ORV_I2C_SIZE_MAX + ORV_I2C_PEC_LEN;

/* SMBus packet error code: CRC-8, x^8 + x^2 + x + 1, MSB first, from 0. */
constexpr u8 ORV_CRC8_POLY = 0x07;

/* First request byte of the motion registers, whose replies the MCU keeps. */
constexpr u8 ORV_I2C_CRC_RETRY_PREFIX = 0x14;

/*
 * orv_i2c_read_val_retry waits for an MCU that restarts (bootloader to
 * application): 11 attempts, 10 sleeps of 200 ms, so about 2 s in all. An
 * attempt against a silent MCU costs four refused transfers (read, retry,
 * error-cause read and its retry) of 11 bits each, 4 x 27.5 us at 400 kHz:
 * the sleeps are what the wait is made of.
 */
constexpr int ORV_I2C_RETRY_ATTEMPTS = 11;
constexpr unsigned int ORV_I2C_RETRY_SLEEP_MS = 200;

static constexpr u8 orv_crc8_byte(u8 crc, u8 byte)
{
	crc ^= byte;
	for (int bit = 0; bit < 8; bit++)
		crc = (crc & 0x80) ? (u8)((crc << 1) ^ ORV_CRC8_POLY) : (u8)(crc << 1);
	return crc;
}

/*
 * Bit by bit rather than from a table: a frame is at most 8 bytes and the
 * busiest caller, the sampling pass, checks two of them per 16.7 ms tick.
 */
static constexpr u8 orv_crc8(u8 crc, const u8 *buf, u16 len)
{
	for (u16 i = 0; i < len; i++)
		crc = orv_crc8_byte(crc, buf[i]);
	return crc;
}

static constexpr u8 orv_crc8_check_input[] = { '1', '2', '3', '4', '5', '6', '7', '8', '9' };
static_assert(orv_crc8(0, orv_crc8_check_input, sizeof(orv_crc8_check_input)) == 0xF4,
	      "CRC-8/SMBUS check value");

void orv_i2c_add_crc(struct i2c_msg *msg)
{
	/* The PEC of a request covers the address byte the controller sends. */
	u8 addr_byte = (u8)(msg->addr << 1 | ((msg->flags & I2C_M_RD) ? 1 : 0));

	msg->buf[msg->len] = orv_crc8(orv_crc8_byte(0, addr_byte), msg->buf, msg->len);
	msg->len++;
}

int orv_i2c_check_crc(const struct i2c_msg *msg)
{
	/*
	 * Not the SMBus read PEC over the whole combined transaction: the MCU
	 * computes its check byte over the reply's data bytes alone, from 0.
	 */
	u8 received = msg->buf[msg->len - 1];
	u8 calculated = orv_crc8(0, msg->buf, (u16)(msg->len - 1));

	if (received == calculated)
		return 0;
	printk(KERN_ERR "orv: CRC ERROR received %#x, calculated %#x\n", received, calculated);
	return -EBADMSG;
}

/* Register number into buf, one byte in its short form, else MSB first. */
static u16 orv_i2c_put_reg(u8 *buf, u16 reg, bool short_form)
{
	if (short_form) {
		buf[0] = (u8)reg;
		return 1;
	}
	buf[0] = (u8)(reg >> 8);
	buf[1] = (u8)reg;
	return 2;
}

/* The short forms differ by direction: 0x10 in a write frame is 0x00 0x10. */
static bool orv_i2c_short_write_reg(u16 reg)
{
	return reg == 0x80 || reg == 0x81;
}

static bool orv_i2c_short_read_reg(u16 reg)
{
	return (reg >= 0x10 && reg <= 0x14) || reg == 0x1b;
}

/* Sizes 5 to 7 carry the four bytes of a 32-bit value, like size 4. */
static u16 orv_i2c_value_len(u8 size)
{
	return size < ORV_I2C_VALUE_MAX ? size : ORV_I2C_VALUE_MAX;
}

/* Write frame without its PEC: register number, then value bytes MSB first. */
static u16 orv_i2c_write_frame(u8 *buf, u16 reg, u8 size, u32 value)
{
	u16 len = orv_i2c_put_reg(buf, reg, orv_i2c_short_write_reg(reg));
	u16 n = orv_i2c_value_len(size);

	for (u16 i = 0; i < n; i++)
		buf[len++] = (u8)(value >> (8 * (n - 1 - i)));
	return len;
}

/* A reply of size 0 is its check byte alone, and that byte is the value. */
static u32 orv_i2c_reply_value(const u8 *reply, u8 size)
{
	u16 n = orv_i2c_value_len(size);
	u32 value = 0;

	if (!size)
		return reply[0];
	for (u16 i = 0; i < n; i++)
		value = value << 8 | reply[i];
	return value;
}

/*
 * A short count fails like an errno: an adapter that ended the transfer
 * after the request never fetched the reply, or never took the MCU's answer.
 */
static int orv_i2c_xfer(struct i2c_client *client, struct i2c_msg *msgs, int num)
{
	return i2c_transfer(client->adapter, msgs, num) == num ? 0 : -EIO;
}

/*
 * The request failed for good: ask the MCU why. after names the failure in
 * the log ("error writing", "error reading", "CRC error reading").
 */
static int orv_i2c_remote_error(struct i2c_client *client, u16 reg, const char *after)
{
	u8 cause;

	if (orv_i2c_read_error(client, &cause)) {
		printk(KERN_ERR "orv: Failed getting remote error cause from %s after %s reg=%#x\n",
		       client->name, after, reg);
		return -EIO;
	}
	printk(KERN_ERR "orv: Remote error cause %#x from %s after %s reg=%#x\n",
	       cause, client->name, after, reg);
	return cause ? -EBADMSG : -EIO;
}

int orv_i2c_write_val(struct i2c_client *client, u16 reg, u8 size, u32 value, u8 with_crc)
{
	u8 frame[ORV_I2C_WRITE_MAX];
	u8 ack;	/* the MCU's one-byte answer; only the transfer's success counts */
	struct i2c_msg msgs[2] = {
		{ .addr = client->addr, .flags = 0,
		  .len = orv_i2c_write_frame(frame, reg, size, value), .buf = frame },
		{ .addr = client->addr, .flags = I2C_M_RD, .len = 1, .buf = &ack },
	};

	/* As the read: a size above 7 is refused before anything is sent. */
	if (size > ORV_I2C_SIZE_MAX)
		return -EINVAL;

	/* Without the PEC (firmware upgrade only) a lone write, never retried. */
	if (!with_crc) {
		if (!orv_i2c_xfer(client, msgs, 1))
			return 0;
		printk(KERN_ERR "orv: Failed to write value=%#x reg=%#x to %s\n",
		       value, reg, client->name);
		return -EIO;
	}

	orv_i2c_add_crc(&msgs[0]);
	if (!orv_i2c_xfer(client, msgs, 2))
		return 0;
	printk(KERN_INFO "orv: Retry to write value=%#x reg=%#x to %s..\n",
	       value, reg, client->name);
	if (!orv_i2c_xfer(client, msgs, 2))
		return 0;
	printk(KERN_ERR "orv: Failed retrying to write reg=%#x to %s after error\n",
	       reg, client->name);
	return orv_i2c_remote_error(client, reg, "error writing");
}

/*
 * Before the second try after a bad check byte. A motion register 0x14xx
 * moves on between two reads, so the retry asks for ORV_REG_CRC_RETRY (same
 * reply length) instead. What that register holds is our assumption, not
 * documented: that the MCU keeps the value of its last 0x14xx reply there,
 * so the retry returns the sample the damaged reply carried rather than a
 * newer one. Any other request goes again as it is.
 */
static void orv_i2c_crc_retry_request(struct i2c_msg *req)
{
	if (req->buf[0] != ORV_I2C_CRC_RETRY_PREFIX)
		return;
	req->len = orv_i2c_put_reg(req->buf, ORV_REG_CRC_RETRY, false);
	orv_i2c_add_crc(req);
}

/*
 * Second stage of a read with the PEC: the reply arrived but failed its
 * check byte. One more transfer, then give up. ask_cause: whether a failed
 * transfer is followed by the error-cause read.
 */
static int orv_i2c_read_after_crc_error(struct i2c_client *client, u16 reg,
					struct i2c_msg *msgs, bool ask_cause)
{
	printk(KERN_INFO "orv: CRC error reading reg=%#x from %s, retrying..\n",
	       reg, client->name);
	orv_i2c_crc_retry_request(&msgs[0]);
	if (orv_i2c_xfer(client, msgs, 2)) {
		printk(KERN_ERR "orv: Failed retrying to read reg=%#x from %s after CRC error\n",
		       reg, client->name);
		if (!ask_cause)
			return -EIO;
		return orv_i2c_remote_error(client, reg, "CRC error reading");
	}
	if (!orv_i2c_check_crc(&msgs[1]))
		return 0;
	printk(KERN_ERR "orv: Repeated CRC error when retrying to read reg=%#x from %s after CRC error\n",
	       reg, client->name);
	return -EBADMSG;
}

/*
 * Read with the PEC, shared by register reads and the error-cause read
 * (ask_cause false: the error register never asks about its own failures). A
 * failed transfer is sent again at once, a bad reply asked for once more:
 * at most three transfers, 3 x 232.5 us for a 4-byte register at 400 kHz.
 */
static int orv_i2c_read_pec(struct i2c_client *client, u16 reg, struct i2c_msg *msgs,
			    bool ask_cause)
{
	int ret;

	orv_i2c_add_crc(&msgs[0]);
	ret = orv_i2c_xfer(client, msgs, 2);
	if (ret) {
		printk(KERN_INFO "orv: Retry to read reg=%#x from %s..\n", reg, client->name);
		ret = orv_i2c_xfer(client, msgs, 2);
	}
	if (ret && !ask_cause) {
		printk(KERN_ERR "orv: Failed retrying to read reg=%#x from %s\n",
		       reg, client->name);
		return -EIO;
	}
	if (ret) {
		printk(KERN_ERR "orv: Failed retrying to read reg=%#x from %s after error\n",
		       reg, client->name);
		return orv_i2c_remote_error(client, reg, "error reading");
	}
	if (!orv_i2c_check_crc(&msgs[1]))
		return 0;
	return orv_i2c_read_after_crc_error(client, reg, msgs, ask_cause);
}

/* Read without the PEC (firmware upgrade only): once, reply byte unchecked. */
static int orv_i2c_read_plain(struct i2c_client *client, u16 reg, struct i2c_msg *msgs)
{
	if (!orv_i2c_xfer(client, msgs, 2))
		return 0;
	/* Only the bootloader answers 0x10: a refusal means the application runs. */
	if (reg != ORV_REG_BL_VERSION)
		printk(KERN_ERR "orv: Failed to read reg=%#x from %s\n", reg, client->name);
	return -EIO;
}

int orv_i2c_read_val(struct i2c_client *client, u16 reg, u8 size, u32 *value, u8 with_crc)
{
	u8 request[ORV_I2C_REQUEST_MAX];
	u8 reply[ORV_I2C_REPLY_MAX];
	struct i2c_msg msgs[2] = {
		{ .addr = client->addr, .flags = 0,
		  .len = orv_i2c_put_reg(request, reg, orv_i2c_short_read_reg(reg)),
		  .buf = request },
		{ .addr = client->addr, .flags = I2C_M_RD, .len = (u16)(size + ORV_I2C_PEC_LEN),
		  .buf = reply },
	};
	int ret;

	/* The reply buffer holds size 7 and its check byte, no more. */
	if (size > ORV_I2C_SIZE_MAX)
		return -EINVAL;

	if (with_crc)
		ret = orv_i2c_read_pec(client, reg, msgs, true);
	else
		ret = orv_i2c_read_plain(client, reg, msgs);
	if (!ret)
		*value = orv_i2c_reply_value(reply, size);
	return ret;
}

int orv_i2c_read_val_retry(struct i2c_client *client, u16 reg, u8 size, u32 *value,
			   u8 with_crc)
{
	int attempt = 1;
	int ret;

	for (;;) {
		ret = orv_i2c_read_val(client, reg, size, value, with_crc);
		if (!ret || attempt == ORV_I2C_RETRY_ATTEMPTS)
			return ret;
		msleep(ORV_I2C_RETRY_SLEEP_MS);
		attempt++;
	}
}

int orv_i2c_read_error(struct i2c_client *client, u8 *cause)
{
	u8 request[ORV_I2C_REQUEST_MAX];
	u8 reply[ORV_REG_ERROR_SIZE + ORV_I2C_PEC_LEN];
	struct i2c_msg msgs[2] = {
		{ .addr = client->addr, .flags = 0,
		  .len = orv_i2c_put_reg(request, ORV_REG_ERROR, false), .buf = request },
		{ .addr = client->addr, .flags = I2C_M_RD, .len = sizeof(reply), .buf = reply },
	};
	int ret = orv_i2c_read_pec(client, ORV_REG_ERROR, msgs, false);

	if (!ret)
		*cause = reply[0];
	return ret;
}
