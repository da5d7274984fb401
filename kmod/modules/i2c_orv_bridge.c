// SPDX-License-Identifier: GPL-2.0
/*
 * I2C bridge: a numbered I2C adapter (0 unless told otherwise) whose
 * transfers are carried out by the responder in user space, over the bridge
 * channel. The adapter hands each transfer over whole, as the bus would see
 * it (every message with its address, direction and length, the bytes of
 * the write messages), and returns what the bus did: the read bytes and the
 * message count, or -ENXIO for an address byte not acknowledged and -EIO for
 * a data byte not acknowledged. The caller sleeps until the transfer's time
 * on the wire is over.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/i2c.h>
#include <linux/module.h>
#include <linux/string.h>

#include "orv_bridge.h"

static int bus = 0;
module_param(bus, int, 0444);
MODULE_PARM_DESC(bus, "I2C adapter number");

/* What I2C_RDWR accepts from user space, and enough for any driver. */
#define I2C_BRIDGE_MAX_MSGS 42

/* Lays out the request; fails for a message the bridge cannot carry. */
static int i2c_bridge_pack(struct i2c_msg *msgs, int num, struct orv_bridge_call *call)
{
	struct orv_bridge_i2c_req *req;
	size_t req_len = struct_size(req, msgs, num);
	size_t ans_len = sizeof(struct orv_bridge_i2c_ans);
	u8 *bytes;
	int ret, i;

	for (i = 0; i < num; i++) {
		/* Ten-bit addresses, no-start and the like are not wired;
		 * a DMA-safe buffer is all the same to a bridge. */
		if (msgs[i].flags & ~(I2C_M_RD | I2C_M_DMA_SAFE))
			return -EOPNOTSUPP;
		if (msgs[i].flags & I2C_M_RD)
			ans_len += msgs[i].len;
		else
			req_len += msgs[i].len;
	}
	ret = orv_bridge_call_alloc(call, req_len, ans_len);
	if (ret)
		return ret;

	req = call->req;
	req->count = num;
	bytes = (u8 *)&req->msgs[num];
	for (i = 0; i < num; i++) {
		req->msgs[i].addr = msgs[i].addr;
		req->msgs[i].len = msgs[i].len;
		if (msgs[i].flags & I2C_M_RD) {
			req->msgs[i].flags = ORV_BRIDGE_I2C_READ;
		} else {
			memcpy(bytes, msgs[i].buf, msgs[i].len);
			bytes += msgs[i].len;
		}
	}
	return 0;
}

static void i2c_bridge_unpack(struct i2c_msg *msgs, int num, const u8 *ans)
{
	const struct orv_bridge_i2c_ans *head = (const void *)ans;
	const u8 *bytes = ans + sizeof(*head);
	int i;

	for (i = 0; i < num && i < head->reached; i++) {
		if (!(msgs[i].flags & I2C_M_RD))
			continue;
		memcpy(msgs[i].buf, bytes, msgs[i].len);
		bytes += msgs[i].len;
	}
}

static int i2c_bridge_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	struct orv_bridge_call call = {
		.kind = ORV_BRIDGE_I2C,
		.bus = adap->nr,
	};
	int ret;

	if (num <= 0 || num > I2C_BRIDGE_MAX_MSGS)
		return -EINVAL;
	ret = i2c_bridge_pack(msgs, num, &call);
	if (ret)
		goto done;
	ret = orv_bridge_transfer(&call);
	if (ret > num) {
		ret = -EPROTO;
		goto done;
	}
	/* The bus filled the read buffers as far as it got, whatever the result. */
	if (call.answered)
		i2c_bridge_unpack(msgs, num, call.ans);
done:
	orv_bridge_call_free(&call);
	return ret;
}

static u32 i2c_bridge_functionality(struct i2c_adapter *adap)
{
	return I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
}

static const struct i2c_algorithm i2c_bridge_algo = {
	.master_xfer = i2c_bridge_xfer,
	.functionality = i2c_bridge_functionality,
};

static struct i2c_adapter i2c_bridge_adapter = {
	.owner = THIS_MODULE,
	.algo = &i2c_bridge_algo,
	.name = "orv i2c bridge",
};

static int __init i2c_bridge_init(void)
{
	i2c_bridge_adapter.nr = bus;
	return i2c_add_numbered_adapter(&i2c_bridge_adapter);
}

static void __exit i2c_bridge_exit(void)
{
	i2c_del_adapter(&i2c_bridge_adapter);
}

module_init(i2c_bridge_init);
module_exit(i2c_bridge_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("I2C adapter whose bus is played by a responder in user space");
