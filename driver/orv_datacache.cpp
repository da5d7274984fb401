// Motion data publishing: the movement tracker, the 60 Hz sampling cycle and
// the three datacache records "position", "move" and "pt_speed".
//
// The timer only gates: while a hysteresis counter runs and no pass is in
// flight (position_lock, count 1), each tick queues one pass on the shared
// work queue. A pass reads the MCUs whose counter runs, re-runs the tracker
// with the fresh positions, publishes what changed and counts the
// hysteresis down while the MCU no longer reports movement. The tracker
// reloads a motor's counter whenever it finds the motor moving, so sampling
// keeps itself alive while anything moves and stops a few passes after.
//
// Locks, never two at once: the pan client's orv_data mutex around the I2C
// reads, tilt_mutex around the SPI reads, dc_moving_mutex around the motion
// state, the tracker, "move", "pt_speed" and the counters.
#include <datacache.h>
#include <linux/compiler.h>
#include <linux/hrtimer.h>
#include <linux/i2c.h>
#include <linux/mutex.h>
#include <linux/semaphore.h>
#include <linux/types.h>
#include <linux/workqueue.h>

#include "orv_internal.h"

/* Reload values of the counters when a motor is found moving. */
constexpr u32 ORV_EIS_COUNTER_RELOAD = 7;
constexpr u32 ORV_HYST_RELOAD = 3;
/* orv_send_spi's rw for a read, and the low 7 bits that reach the tilt MCU. */
constexpr int ORV_SPI_READ = 1;
constexpr unsigned int ORV_SPI_REG_MASK = 0x7f;

struct orv_pos_data pos_data;
struct orv_move_data move_data;
struct orv_move_data old_move_data;
struct orv_speed_data speed_data;
struct datacache_time unused_time;
int position_cache;
int moving_cache;
int speed_cache;

u32 pan_mode, tilt_mode;
u32 pan_target_speed, tilt_target_speed;
s32 pan_target_pos, tilt_target_pos;
u32 pan_speed_reached, tilt_speed_reached;
u32 pan_moving, tilt_moving;
s32 last_pan_pos, last_tilt_pos;
s32 pan_moving_speed, tilt_moving_speed;
u32 pan_eis_counter_moving, tilt_eis_counter_moving;
u32 pan_moving_hyst, tilt_moving_hyst;

struct hrtimer hr_timer;
ktime_t timer_interval;
struct work_struct position_work;
struct semaphore position_lock;

/*
 * Coordinates, in 32-bit arithmetic that wraps as the kernel's does
 * (-fno-strict-overflow): hence the unsigned detours.
 *
 * Pan: raw 35200 is 0; the difference is reduced into one revolution
 * (0 to 230399, also when negative) and quartered: 0 to 57599.
 */
s32 orv_datacache_pan_coord(s32 raw)
{
	s32 r = (s32)((u32)raw - (u32)ORV_PAN_ZERO) % ORV_RAW_REVOLUTION;

	if (r < 0)
		r += ORV_RAW_REVOLUTION;
	return r / 4;
}

/* Tilt: the direction reversed, quartered rounding down, not reduced. */
s32 orv_datacache_tilt_coord(s32 raw)
{
	return (s32)((u32)ORV_RAW_REVOLUTION - (u32)raw) >> 2;
}

/*
 * One motor as the tracker sees it: its words of the motion state, its
 * fields and bits of "move", and how its target is published.
 */
struct orv_motor {
	const u32 *mode;
	const u32 *target_speed;
	const s32 *target_pos;
	const u32 *speed_reached;
	const u32 *moving;
	const s32 *last_pos;
	u32 *eis_counter;
	u32 *hyst;
	s32 *speed_field;
	s32 *target_field;
	u32 moving_bit;
	u32 pending_bit;
	u32 speed_mode_bit;
	u32 eis_bit;
	s32 (*coord)(s32 raw);
};

static const struct orv_motor orv_pan_motor = {
	.mode = &pan_mode,
	.target_speed = &pan_target_speed,
	.target_pos = &pan_target_pos,
	.speed_reached = &pan_speed_reached,
	.moving = &pan_moving,
	.last_pos = &last_pan_pos,
	.eis_counter = &pan_eis_counter_moving,
	.hyst = &pan_moving_hyst,
	.speed_field = &move_data.panSpeed,
	.target_field = &move_data.panTarget,
	.moving_bit = ORV_MOVE_PAN_MOVING,
	.pending_bit = ORV_MOVE_PAN_SPEED_PENDING,
	.speed_mode_bit = ORV_MOVE_PAN_SPEED_MODE,
	.eis_bit = ORV_MOVE_PAN_EIS_MOVING,
	.coord = orv_datacache_pan_coord,
};

static const struct orv_motor orv_tilt_motor = {
	.mode = &tilt_mode,
	.target_speed = &tilt_target_speed,
	.target_pos = &tilt_target_pos,
	.speed_reached = &tilt_speed_reached,
	.moving = &tilt_moving,
	.last_pos = &last_tilt_pos,
	.eis_counter = &tilt_eis_counter_moving,
	.hyst = &tilt_moving_hyst,
	.speed_field = &move_data.tiltSpeed,
	.target_field = &move_data.tiltTarget,
	.moving_bit = ORV_MOVE_TILT_MOVING,
	.pending_bit = ORV_MOVE_TILT_SPEED_PENDING,
	.speed_mode_bit = ORV_MOVE_TILT_SPEED_MODE,
	.eis_bit = ORV_MOVE_TILT_EIS_MOVING,
	.coord = orv_datacache_tilt_coord,
};

/*
 * Sorts the motor into moving, held (position mode, not moving but the
 * MCU still reports movement) or stopped, and updates its bits, fields and
 * counters. Caller holds dc_moving_mutex.
 */
static void orv_datacache_track_motor(const struct orv_motor *m)
{
	const u32 mode = *m->mode;
	const u32 target_speed = *m->target_speed;
	const s32 target = *m->target_pos;
	const s32 last = *m->last_pos;
	const bool mcu_moving = *m->moving != 0;
	const bool continuous = mode != 0;
	bool moving;
	bool held;
	s32 dir;
	u32 flags = move_data.flags;

	*m->target_field = m->coord(target);

	if (continuous) {
		moving = target_speed != 0 || mcu_moving;
		held = false;
		dir = mode == 1 ? 1 : -1;
	} else {
		moving = target_speed != 0 && target != last;
		held = !moving && mcu_moving;
		dir = last < target ? 1 : -1;
	}

	/* Quarter units, signed by direction (speed >> 2 fits in 30 bits). */
	if (continuous || moving)
		*m->speed_field = dir * (s32)(target_speed >> 2);
	else
		*m->speed_field = 0;

	if (moving) {
		flags |= m->moving_bit | m->eis_bit;
		if (continuous)
			flags |= m->speed_mode_bit;
		else
			flags &= ~m->speed_mode_bit;
		if (*m->speed_reached)
			flags &= ~m->pending_bit;
		else
			flags |= m->pending_bit;
		*m->eis_counter = ORV_EIS_COUNTER_RELOAD;
		WRITE_ONCE(*m->hyst, ORV_HYST_RELOAD);
	} else if (held) {
		flags &= ~m->speed_mode_bit;
	} else {
		flags &= ~(m->moving_bit | m->pending_bit | m->speed_mode_bit);
		if (*m->eis_counter == 0)
			flags &= ~m->eis_bit;
		else
			(*m->eis_counter)--;
	}
	move_data.flags = flags;
}

static bool orv_datacache_move_changed(void)
{
	return move_data.flags != old_move_data.flags ||
	       move_data.panSpeed != old_move_data.panSpeed ||
	       move_data.tiltSpeed != old_move_data.tiltSpeed ||
	       move_data.tiltTarget != old_move_data.tiltTarget ||
	       move_data.panTarget != old_move_data.panTarget;
}

void orv_datacache_update_move(u32 pan, u32 tilt)
{
	if (tilt)
		orv_datacache_track_motor(&orv_tilt_motor);
	if (pan)
		orv_datacache_track_motor(&orv_pan_motor);

	if (!orv_datacache_move_changed())
		return;
	datacache_write(moving_cache, 0, &move_data, unused_time);
	old_move_data = move_data;
}

/*
 * Timer context: never sleeps. Queues a pass while a counter runs and no
 * pass is in flight; then steps the expiry past now by whole periods.
 */
enum hrtimer_restart orv_datacache_hrtimer_callback(struct hrtimer *timer)
{
	if ((READ_ONCE(pan_moving_hyst) || READ_ONCE(tilt_moving_hyst)) &&
	    !down_trylock(&position_lock))
		queue_work(system_wq, &position_work);

	hrtimer_forward_now(timer, timer_interval);
	return HRTIMER_RESTART;
}

/* Counts a counter down unless the MCU reports that the motor moves. */
static void orv_datacache_count_down(u32 *hyst, u32 mcu_moving)
{
	u32 v = *hyst;

	if (!mcu_moving && v)
		WRITE_ONCE(*hyst, v - 1);
}

/*
 * The pan MCU's position and speed, under its record's mutex; a failed read
 * leaves its value as it was. Nothing is read while no pan MCU is bound.
 */
static void orv_datacache_read_pan(s32 *pos, s32 *speed)
{
	struct orv_data *data = orv_i2c_pan_get();
	u32 value;

	if (!data)
		return;
	mutex_lock(&data->mutex);
	if (!orv_i2c_read_val(data->client, ORV_REG_POSITION, ORV_REG_POSITION_SIZE, &value, 1))
		*pos = (s32)value;
	if (!orv_i2c_read_val(data->client, ORV_REG_SPEED, ORV_REG_SPEED_SIZE, &value, 1))
		*speed = (s32)value / 4;
	mutex_unlock(&data->mutex);
	orv_i2c_pan_put();
}

/*
 * One sampling pass, on the shared work queue. A failed read keeps the
 * last pass's value; every pass ends by releasing position_lock.
 */
void orv_datacache_write_position(struct work_struct *work)
{
	s32 pan_pos = last_pan_pos;
	s32 tilt_pos = last_tilt_pos;
	s32 pan_speed = pan_moving_speed;
	s32 tilt_speed = tilt_moving_speed;
	s32 pan_coord;
	s32 tilt_coord;
	u32 flags;
	u32 value;
	u8 status;

	if (READ_ONCE(pan_moving_hyst))
		orv_datacache_read_pan(&pan_pos, &pan_speed);

	if (READ_ONCE(tilt_started) && READ_ONCE(tilt_moving_hyst)) {
		mutex_lock(&tilt_mutex);
		if (!orv_send_spi(ORV_SPI_READ, ORV_REG_POSITION & ORV_SPI_REG_MASK, &value, &status))
			tilt_pos = (s32)value;
		if (!orv_send_spi(ORV_SPI_READ, ORV_REG_SPEED & ORV_SPI_REG_MASK, &value, &status))
			tilt_speed = (s32)value / 4;
		mutex_unlock(&tilt_mutex);
	}

	mutex_lock(&dc_moving_mutex);
	WRITE_ONCE(last_pan_pos, pan_pos);
	WRITE_ONCE(last_tilt_pos, tilt_pos);
	pan_moving_speed = pan_speed;
	tilt_moving_speed = tilt_speed;
	orv_datacache_update_move(1, 1);

	flags = move_data.flags & (ORV_SPEED_PAN_PENDING | ORV_SPEED_TILT_PENDING);
	if (pan_speed)
		flags |= ORV_SPEED_PAN_NONZERO;
	if (tilt_speed)
		flags |= ORV_SPEED_TILT_NONZERO;
	if (pan_speed != speed_data.panSpeed || tilt_speed != speed_data.tiltSpeed ||
	    flags != speed_data.flags) {
		speed_data.flags = flags;
		speed_data.panSpeed = pan_speed;
		speed_data.tiltSpeed = tilt_speed;
		datacache_write(speed_cache, 0, &speed_data, unused_time);
	}

	orv_datacache_count_down(&tilt_moving_hyst, tilt_moving);
	orv_datacache_count_down(&pan_moving_hyst, pan_moving);
	mutex_unlock(&dc_moving_mutex);

	pan_coord = orv_datacache_pan_coord(pan_pos);
	tilt_coord = orv_datacache_tilt_coord(tilt_pos);
	if (tilt_coord != pos_data.tiltPos || pan_coord != pos_data.panPos) {
		struct datacache_time zero = { 0, 0 };

		pos_data.panPos = pan_coord;
		pos_data.tiltPos = tilt_coord;
		datacache_write(position_cache, 0, &pos_data, zero);
	}

	up(&position_lock);
}

void orv_datacache_stop(void)
{
	hrtimer_cancel(&hr_timer);
	/* The timer can queue no more; wait for a pass queued or running. */
	flush_work(&position_work);
}
