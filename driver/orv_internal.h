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
 * Callers outside probe and the attribute files take it with
 * orv_i2c_pan_get() and give it back with orv_i2c_pan_put().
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
 * lock taken: callers hold the MCU's orv_data mutex. size is 0 to 7 bytes,
 * of which values carry at most 4; with_crc nonzero frames with the packet
 * error code. A failed read leaves *value alone.
 *
 * Results: 0, -EIO or -EBADMSG, which say how the exchange with the MCU
 * went. The one exception is -EINVAL, from a read or write whose size is
 * above 7: no exchange takes place, so neither of the others would be
 * true, and it marks a caller's bug (sizes come from constants or from the
 * control device's 3-bit field), not a bus or MCU failure.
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
 * bytes; write: 0). send_spi_write and send_spi_read move one 5-byte frame,
 * which must be DMA-safe (kmalloc memory; orv_send_spi uses the link's own
 * buffer, allocated by start_motor_control). The transfers take no lock and
 * sleep: callers test tilt_started, then hold tilt_mutex around each
 * exchange, in process context.
 */
extern struct mutex tilt_mutex;
extern bool tilt_started;

int start_motor_control(void);
void stop_motor_control(void);
int send_spi_write(u8 *frame);
int send_spi_read(u8 *frame);
int orv_send_spi(int rw, unsigned int reg, u32 *value, u8 *status);

/*
 * Control device "pantilt" (orv_dev.cpp). orv_dev_register registers it and
 * returns misc_register's result; orv_dev_deregister takes it down again if
 * it is registered, and does nothing otherwise. Process context.
 */
int orv_dev_register(void);
void orv_dev_deregister(void);

/* ---- Motion data publishing (orv_datacache.cpp) and module-wide handles ---- */
#include <datacache.h>
#include <linux/hrtimer.h>
#include <linux/semaphore.h>
#include <linux/workqueue.h>

/*
 * The MCU handles (orv_main.cpp clears them at start; probe and removal set
 * and clear them, orv_probe.cpp). pan_i2c_client is set from early in the
 * pan MCU's probe, before its record exists: users of the record go through
 * orv_i2c_pan_get() instead. Read without a lock: READ_ONCE.
 */
extern struct i2c_client *pan_i2c_client;
extern struct i2c_client *tilt_i2c_client;

/* Raw MCU counts per revolution, and their published quarter counts. */
constexpr s32 ORV_RAW_REVOLUTION = 230400;
constexpr s32 ORV_PUBLISHED_REVOLUTION = ORV_RAW_REVOLUTION / 4;
/* Raw pan position published as 0. */
constexpr s32 ORV_PAN_ZERO = 35200;
/* Sampling period: one sixtieth of a second, rounded up. */
constexpr ktime_t ORV_SAMPLING_INTERVAL_NS = 16666667;
/* Arguments of datacache_create. */
constexpr int ORV_DATACACHE_FLAGS = 0;
constexpr int ORV_DATACACHE_DEPTH = 10;

/* The records "position", "move" and "pt_speed" and their flags: orv.h. */
extern struct orv_pos_data pos_data;
extern struct orv_move_data move_data;
extern struct orv_move_data old_move_data;
extern struct orv_speed_data speed_data;
extern struct datacache_time unused_time;
extern int position_cache;
extern int moving_cache;
extern int speed_cache;

/*
 * Motion state, per motor. Written only under dc_moving_mutex; the control
 * device stores the commanded words and MCU flags, the sampling pass the
 * sampled ones. Read without the lock (READ_ONCE): the hysteresis counters
 * (by the timer), last_pan_pos and last_tilt_pos (by the control device).
 */
extern struct mutex dc_moving_mutex;
extern u32 pan_mode, tilt_mode;			/* 0 position, 1 positive, else negative */
extern u32 pan_target_speed, tilt_target_speed;	/* raw units, compensated */
extern s32 pan_target_pos, tilt_target_pos;	/* raw counts */
extern u32 pan_speed_reached, tilt_speed_reached; /* 0 or 1 */
extern u32 pan_moving, tilt_moving;		/* 0 or 1, as the MCU reported */
extern s32 last_pan_pos, last_tilt_pos;		/* raw counts of the last pass */
extern s32 pan_moving_speed, tilt_moving_speed;	/* quarter units of the last pass */
extern u32 pan_eis_counter_moving, tilt_eis_counter_moving;
extern u32 pan_moving_hyst, tilt_moving_hyst;

/* The sampling cycle. */
extern struct hrtimer hr_timer;
extern ktime_t timer_interval;
extern struct work_struct position_work;
extern struct semaphore position_lock;

/*
 * Movement tracker: re-evaluates the pan motor if pan is nonzero, the tilt
 * motor if tilt is, and publishes "move" if it changed. The caller holds
 * dc_moving_mutex and has stored its inputs.
 */
void orv_datacache_update_move(u32 pan, u32 tilt);
enum hrtimer_restart orv_datacache_hrtimer_callback(struct hrtimer *timer);
void orv_datacache_write_position(struct work_struct *work);
/*
 * Stops the sampling cycle: cancels hr_timer and waits until no pass is
 * queued or running. Process context; afterwards no pass touches an MCU.
 */
void orv_datacache_stop(void);
/* Published coordinates of raw positions. */
s32 orv_datacache_pan_coord(s32 raw);
s32 orv_datacache_tilt_coord(s32 raw);
/* ---- end of motion data publishing ---- */

/* ---- MCU probe and removal (orv_probe.cpp), attributes (orv_sysfs.cpp) ---- */
#include <linux/platform_device.h>
#include <linux/sysfs.h>

/* The sysfs directory of the platform device "orv", while it is bound. */
extern struct kobject *pd;

extern struct i2c_driver orv_i2c_driver;
/* The I2C driver's probe: 0, or a negative errno (-ENODEV: not an MCU of ours). */
int orv_i2c_probe(struct i2c_client *client, const struct i2c_device_id *id);
extern struct platform_driver orv_platform_driver;
extern struct platform_device orv_platform_device;

/*
 * The pan MCU's record for register traffic outside probe and sysfs (the
 * control device, the sampling pass): NULL while no pan MCU is bound, also
 * while its probe still runs. A record handed out stays valid until it is
 * given back with orv_i2c_pan_put(): removal waits for that before it frees
 * it. Process context; the caller holds none of the module's mutexes, and
 * takes the record's mutex only in between.
 */
struct orv_data *orv_i2c_pan_get(void);
void orv_i2c_pan_put(void);

/* Attribute groups: the pan MCU's files, and the empty ones. */
extern const struct attribute_group common_attr_group;
extern const struct attribute_group pan_attr_group;
extern const struct attribute_group tilt_attr_group;
extern const struct attribute_group pd_attr_group;
/* ---- end of probe and removal ---- */

#endif /* _ORV_INTERNAL_H */
