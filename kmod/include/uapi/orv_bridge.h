/* The bridge channel between the bus bridges of the guest kernel and the
 * responder in user space that plays the hardware on those buses.
 *
 * /dev/orv_bridge carries whole transfers. A read(2) returns the oldest
 * request not yet read, one per call: a struct orv_bridge_head, then `len`
 * payload bytes. A write(2) delivers one answer the same way: the head of the
 * request it answers (same id, kind and bus), with `status` and `time_ns`
 * filled in, then its payload. Requests may be answered in any order; each
 * answer is matched to its request by id.
 *
 * Only one responder may hold the device open. While none does, and when the
 * responder closes it, every transfer in flight or submitted fails with
 * -ENOTCONN; a request left unanswered past the bridge's timeout fails with
 * -ETIMEDOUT, and a malformed answer fails it with -EPROTO (the write that
 * carried it gets -EINVAL).
 *
 * All fields are in the machine's byte order. This header compiles as C and
 * as C++, in the kernel and in user space. */
#ifndef _UAPI_ORV_BRIDGE_H
#define _UAPI_ORV_BRIDGE_H

#include <linux/types.h>

#define ORV_BRIDGE_DEVICE "orv_bridge"

/* Largest payload of a request or an answer. */
#define ORV_BRIDGE_MAX_PAYLOAD 65536

enum orv_bridge_kind {
	ORV_BRIDGE_I2C = 1,
	ORV_BRIDGE_SPI = 2,
};

struct orv_bridge_head {
	__u64 id;	/* unique per request; the answer repeats it */
	__s64 time_ns;	/* request: CLOCK_MONOTONIC when the transfer got the
			 * bus; answer: when it ends on the wire (the caller
			 * returns no earlier) */
	__u16 kind;	/* enum orv_bridge_kind */
	__u16 bus;	/* I2C adapter number / SPI bus number */
	__s32 status;	/* answer: the transfer's result; request: 0 */
	__u32 len;	/* payload bytes after the head */
	__u32 reserved;
};

/*
 * I2C request payload: struct orv_bridge_i2c_req with `count` messages, then
 * the bytes of the write messages, in message order. The answer's payload is
 * struct orv_bridge_i2c_ans, then the bytes of the read messages, in message
 * order, each message's full length; its status is the message count or a
 * negative errno (-ENXIO: an address byte not acknowledged, -EIO: a data
 * byte not acknowledged).
 */
struct orv_bridge_i2c_msg {
	__u16 addr;	/* 7-bit address */
	__u16 flags;	/* ORV_BRIDGE_I2C_READ or 0 */
	__u16 len;
	__u16 reserved;
};

#define ORV_BRIDGE_I2C_READ 0x0001

struct orv_bridge_i2c_req {
	__u32 count;
	__u32 reserved;
	struct orv_bridge_i2c_msg msgs[];
};

struct orv_bridge_i2c_ans {
	__u32 reached;	/* leading messages the target took part in: only
			 * their read buffers are written back */
	__u32 reserved;
};

/*
 * SPI request payload: struct orv_bridge_spi_req with `count` transfers of
 * one message, then the bytes of the transfers that have a transmit buffer,
 * in transfer order. The answer's payload is struct orv_bridge_spi_ans, then
 * the bytes of the transfers that have a receive buffer, in transfer order,
 * each transfer's full length; its status is 0 or a negative errno.
 */
#define ORV_BRIDGE_SPI_TX 0x01		/* the transfer has a transmit buffer */
#define ORV_BRIDGE_SPI_RX 0x02		/* the transfer has a receive buffer */
#define ORV_BRIDGE_SPI_CS_CHANGE 0x04	/* chip select released after it */

struct orv_bridge_spi_xfer {
	__u32 len;
	__u32 speed_hz;
	__u32 delay_ns;	/* after the transfer */
	__u8 flags;
	__u8 bits_per_word;
	__u16 reserved;
};

struct orv_bridge_spi_req {
	__u16 chip_select;
	__u16 reserved;
	__u32 mode;	/* SPI_CPHA, SPI_CPOL, SPI_CS_HIGH, SPI_LSB_FIRST ... */
	__u32 max_speed_hz;
	__u32 count;
	struct orv_bridge_spi_xfer xfers[];
};

struct orv_bridge_spi_ans {
	__u32 actual_length;	/* bytes clocked in completed periods */
	__u32 completed;	/* leading transfers whose chip-select periods
				 * completed: only their receive buffers are
				 * written back */
};

#endif
