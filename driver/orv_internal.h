/* Declarations shared between the sources of the orv module. */
#ifndef _ORV_INTERNAL_H
#define _ORV_INTERNAL_H

#include <linux/i2c.h>
#include <linux/mutex.h>
#include <linux/types.h>

#include "orv.h"

/*
 * Per-MCU record, the driver data of the MCU's I2C client. Probe creates
 * it (zero-filled, mutex lock class "&orv_data->mutex"), removal frees it.
 * The register transactions never touch it: their callers hold the mutex.
 */
struct orv_data {
	struct i2c_client *client;	/* the MCU handle that owns the record */
	struct mutex mutex;		/* one register transaction at a time */
};

static_assert(__builtin_offsetof(struct orv_data, client) == 0, "client comes first");
static_assert(__builtin_offsetof(struct orv_data, mutex) == sizeof(struct i2c_client *),
	      "mutex follows the client pointer");

/* Register sizes in bytes on I2C (the motion commands take the caller's). */
constexpr u8 ORV_REG_BL_VERSION_SIZE = 2;
constexpr u8 ORV_REG_BL_START_APP_SIZE = 1;
constexpr u8 ORV_REG_FREE_HEAP_SIZE = 4;
constexpr u8 ORV_REG_ERROR_SIZE = 1;
constexpr u8 ORV_REG_RESET_SIZE = 1;
constexpr u8 ORV_REG_POE_STATUS_SIZE = 1;
constexpr u8 ORV_REG_FW_VERSION_SIZE = 4;
constexpr u8 ORV_REG_FW_CRC_SIZE = 4;
constexpr u8 ORV_REG_BOOTLOADER_VERSION_SIZE = 2;
constexpr u8 ORV_REG_GPIO_STATE_SIZE = 2;	/* A and B */
constexpr u8 ORV_REG_TEST_SIZE = 4;
constexpr u8 ORV_REG_POSITION_SIZE = 4;
constexpr u8 ORV_REG_SPEED_SIZE = 4;

/*
 * Register link to an MCU on I2C (orv_i2c.cpp). Process context only; no
 * lock taken: callers hold the MCU's orv_data mutex. Results: 0, -EIO or
 * -EBADMSG (and -EINVAL for a read size above 7, which no caller makes).
 * size is 0 to 7 bytes, of which values carry at most 4; with_crc nonzero
 * frames with the packet error code. A failed read leaves *value alone.
 */
void orv_i2c_add_crc(struct i2c_msg *msg);
int orv_i2c_check_crc(const struct i2c_msg *msg);
int orv_i2c_write_val(struct i2c_client *client, u16 reg, u8 size, u32 value, u8 with_crc);
int orv_i2c_read_val(struct i2c_client *client, u16 reg, u8 size, u32 *value, u8 with_crc);
int orv_i2c_read_val_retry(struct i2c_client *client, u16 reg, u8 size, u32 *value,
			   u8 with_crc);
int orv_i2c_read_error(struct i2c_client *client, u8 *cause);

/*
 * Tilt SPI link (tilt_spi.cpp). start_motor_control brings the link up
 * (0, or -1 on any failure), stop_motor_control takes it down; module start
 * and stop call them once each. orv_send_spi reads (rw 1) or writes (any
 * other rw) one 32-bit register of the tilt MCU, reg's low 7 bits: 0 or
 * -EIO, *status the status of the exchange (read: OR of both replies' status
 * bytes; write: 0). send_spi_write and send_spi_read move one 5-byte frame.
 * The transfers take no lock and sleep: callers test tilt_started, then
 * hold tilt_mutex around each exchange, in process context.
 */
extern struct mutex tilt_mutex;
extern bool tilt_started;

int start_motor_control(void);
void stop_motor_control(void);
int send_spi_write(u8 *frame);
int send_spi_read(u8 *frame);
int orv_send_spi(int rw, unsigned int reg, u32 *value, u8 *status);

#endif /* _ORV_INTERNAL_H */
