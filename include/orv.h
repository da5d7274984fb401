/*
 * orv: the interface of the pan/tilt motion head driver to user space.
 *
 * Compiles as C and as C++, in the module and in user space.
 */
#ifndef _UAPI_ORV_H
#define _UAPI_ORV_H

/* The kernel's in the module, the system's in user space. */
#include <linux/ioctl.h>
#include <linux/types.h>

#ifdef __cplusplus
#define ORV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ORV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/*
 * MCU registers, by their 16-bit numbers on I2C (pan MCU). The tilt MCU
 * uses the same numbers on SPI, where only the low 7 bits travel.
 */

/* Bootloader: answered only while the MCU runs it; used without the PEC. */
#define ORV_REG_BL_VERSION		0x10	/* 2 bytes, read */
#define ORV_REG_BL_START_APP		0x81	/* 1 byte, write 1: start the application */

/* System registers of the application firmware. */
#define ORV_REG_FREE_HEAP		0x1000	/* 4 bytes, read */
#define ORV_REG_ERROR			0x1001	/* 1 byte: the MCU's error cause, 0 = none */
#define ORV_REG_RESET			0x1002	/* 1 byte: mode control */
#define ORV_REG_POE_STATUS		0x1003	/* 1 byte: 0 = "at", else "af only" */
#define ORV_REG_FW_VERSION		0x1004	/* 4 bytes, read */
#define ORV_REG_FW_CRC			0x1005	/* 4 bytes, read */
#define ORV_REG_BOOTLOADER_VERSION	0x1006	/* 2 bytes, read */
/*
 * Asked for instead of a motion register 0x14xx when its reply failed the
 * check byte. Assumed, not documented: the MCU holds the value of its last
 * 0x14xx reply here, so the retry gets the same sample again.
 */
#define ORV_REG_CRC_RETRY		0x1014
#define ORV_REG_GPIO_STATE_A		0x1202	/* 2 bytes */
#define ORV_REG_GPIO_STATE_B		0x1205	/* 2 bytes */
#define ORV_REG_TEST			0x9000	/* 4 bytes, no meaning to the driver */

/* Motion registers of the application firmware (tilt: low 7 bits on SPI). */
#define ORV_REG_MODE			0x1420	/* 0 = to target, 1 = positive, else negative */
#define ORV_REG_POSITION		0x1421	/* 4 bytes, signed raw counts, 230400/rev */
#define ORV_REG_SPEED			0x1422	/* 4 bytes, signed raw units */
#define ORV_REG_TARGET_SPEED		0x1427	/* raw units */
#define ORV_REG_TARGET_POSITION		0x142D	/* raw counts */
#define ORV_REG_STATUS			0x1435	/* bit 8: commanded speed reached */
#define ORV_REG_MOVING			0x146F	/* bit 31 clear: the motor moves */
#define ORV_REG_CACHED_POSITION		0x14A1	/* read: the driver's last sampled position */

/* ---- Control device "pantilt" ---- */

/* Device ids of both ioctl records. */
#define ORV_DEVID_PAN			1	/* the pan MCU, on I2C */
#define ORV_DEVID_TILT			2	/* the tilt MCU, on SPI */

/*
 * Register access: one register of one MCU, read or written. All fields in
 * the machine's byte order.
 *   cmd     command word, built with orv_cmd() (below); input
 *   value   write: the value written; read: receives the value read
 *   status  tilt read: receives the status byte of the SPI exchange;
 *           otherwise returned as given
 * A write copies nothing back; a read copies the whole record back.
 */
struct orv_access_reg_req {
	__u32 cmd;
	__u32 value;
	__u8 status;
	__u8 reserved[3];	/* not interpreted, returned as given */
};
ORV_STATIC_ASSERT(sizeof(struct orv_access_reg_req) == 12, "access record is 12 bytes");
ORV_STATIC_ASSERT(__builtin_offsetof(struct orv_access_reg_req, cmd) == 0, "cmd at 0");
ORV_STATIC_ASSERT(__builtin_offsetof(struct orv_access_reg_req, value) == 4, "value at 4");
ORV_STATIC_ASSERT(__builtin_offsetof(struct orv_access_reg_req, status) == 8, "status at 8");
ORV_STATIC_ASSERT(__builtin_offsetof(struct orv_access_reg_req, reserved) == 9, "reserved at 9");

/*
 * Speed compensation: the factor that scales the target speeds written to
 * one MCU before the driver tracks them (not the values the MCU receives).
 * speed_comp is unsigned fixed point with 12 fractional bits; any value is
 * taken, 0 included, and applies from the next target speed written.
 */
struct orv_speed_comp_req {
	__u32 devid;		/* ORV_DEVID_PAN or ORV_DEVID_TILT */
	__u32 speed_comp;
};
ORV_STATIC_ASSERT(sizeof(struct orv_speed_comp_req) == 8, "speed record is 8 bytes");
ORV_STATIC_ASSERT(__builtin_offsetof(struct orv_speed_comp_req, devid) == 0, "devid at 0");
ORV_STATIC_ASSERT(__builtin_offsetof(struct orv_speed_comp_req, speed_comp) == 4,
		  "speed_comp at 4");

#define ORV_SPEED_COMP_SHIFT		12
#define ORV_SPEED_COMP_ONE		(1u << ORV_SPEED_COMP_SHIFT)	/* a factor of 1.0 */

/* Commands of "pantilt": type 'L', read and write. */
#define ORV_IOC_TYPE			'L'
#define ORV_IOC_ACCESS_REG		_IOWR(ORV_IOC_TYPE, 1, struct orv_access_reg_req)
#define ORV_IOC_SET_SPEED_COMP		_IOWR(ORV_IOC_TYPE, 2, struct orv_speed_comp_req)
ORV_STATIC_ASSERT(ORV_IOC_ACCESS_REG == 0xC00C4C01u, "register access command number");
ORV_STATIC_ASSERT(ORV_IOC_SET_SPEED_COMP == 0xC0084C02u, "speed compensation command number");

/*
 * Command word of the register access:
 *   bit 0        rw     1 = read, 0 = write
 *   bits 1..4    devid  ORV_DEVID_PAN or ORV_DEVID_TILT, anything else refused
 *   bits 5..7    size   register size in bytes, 0 to 7 (pan MCU only; the
 *                       tilt link always moves 32 bits)
 *   bits 8..23   reg    register number; the tilt link uses its low 7 bits
 *   bits 24..31  not interpreted
 */
#define ORV_CMD_READ			1u
#define ORV_CMD_WRITE			0u
#define ORV_CMD_RW_SHIFT		0
#define ORV_CMD_RW_MASK			0x1u
#define ORV_CMD_DEVID_SHIFT		1
#define ORV_CMD_DEVID_MASK		0xfu
#define ORV_CMD_SIZE_SHIFT		5
#define ORV_CMD_SIZE_MASK		0x7u
#define ORV_CMD_REG_SHIFT		8
#define ORV_CMD_REG_MASK		0xffffu

static inline __u32 orv_cmd(__u32 rw, __u32 devid, __u32 size, __u32 reg)
{
	return (rw & ORV_CMD_RW_MASK) << ORV_CMD_RW_SHIFT |
	       (devid & ORV_CMD_DEVID_MASK) << ORV_CMD_DEVID_SHIFT |
	       (size & ORV_CMD_SIZE_MASK) << ORV_CMD_SIZE_SHIFT |
	       (reg & ORV_CMD_REG_MASK) << ORV_CMD_REG_SHIFT;
}

static inline __u32 orv_cmd_rw(__u32 cmd)
{
	return cmd >> ORV_CMD_RW_SHIFT & ORV_CMD_RW_MASK;
}

static inline __u32 orv_cmd_devid(__u32 cmd)
{
	return cmd >> ORV_CMD_DEVID_SHIFT & ORV_CMD_DEVID_MASK;
}

static inline __u32 orv_cmd_size(__u32 cmd)
{
	return cmd >> ORV_CMD_SIZE_SHIFT & ORV_CMD_SIZE_MASK;
}

static inline __u32 orv_cmd_reg(__u32 cmd)
{
	return cmd >> ORV_CMD_REG_SHIFT & ORV_CMD_REG_MASK;
}

/*
 * ---- Records the driver publishes to the datacache ----
 * Arrays of 32-bit words in the machine's byte order. Positions are in
 * published coordinates: quarter counts, 57600 per revolution (pan 0 to
 * 57599 from raw 35200; tilt reversed). Speeds are quarter units.
 */

/* "position": the positions of the last sampling pass. */
struct orv_pos_data {
	__s32 panPos;	/* published pan position, 0 to 57599 */
	__s32 tiltPos;	/* published tilt position */
	__s32 panRevo;	/* published pan counts per revolution: 57600 */
	__s32 tiltRevo;	/* published tilt counts per revolution: 57600 */
};
ORV_STATIC_ASSERT(sizeof(struct orv_pos_data) == 16, "position record is 16 bytes");
ORV_STATIC_ASSERT(__builtin_offsetof(struct orv_pos_data, tiltRevo) == 12, "tiltRevo at 12");

/* "move": the commanded motion, as the movement tracker sees it. */
struct orv_move_data {
	__u32 flags;		/* ORV_MOVE_* */
	__s32 panSpeed;		/* commanded, quarter units, signed by direction */
	__s32 tiltSpeed;
	__s32 tiltTarget;	/* commanded targets: tilt first, then pan */
	__s32 panTarget;
};
ORV_STATIC_ASSERT(sizeof(struct orv_move_data) == 20, "move record is 20 bytes");
ORV_STATIC_ASSERT(__builtin_offsetof(struct orv_move_data, tiltTarget) == 12, "tiltTarget at 12");
ORV_STATIC_ASSERT(__builtin_offsetof(struct orv_move_data, panTarget) == 16, "panTarget at 16");

/* Bits of the "move" flags; bits 8 to 31 are always 0. */
#define ORV_MOVE_PAN_MOVING		0x01u	/* the motor counts as moving */
#define ORV_MOVE_TILT_MOVING		0x02u
#define ORV_MOVE_PAN_SPEED_PENDING	0x04u	/* moving, speed not reported reached */
#define ORV_MOVE_TILT_SPEED_PENDING	0x08u
#define ORV_MOVE_PAN_SPEED_MODE		0x10u	/* moving in continuous-speed mode */
#define ORV_MOVE_TILT_SPEED_MODE	0x20u
#define ORV_MOVE_PAN_EIS_MOVING		0x40u	/* moving, or stopped for fewer than 8 updates */
#define ORV_MOVE_TILT_EIS_MOVING	0x80u

/* "pt_speed": the speeds of the last sampling pass. */
struct orv_speed_data {
	__u32 flags;		/* ORV_SPEED_* */
	__s32 panSpeed;		/* sampled, quarter units */
	__s32 tiltSpeed;
};
ORV_STATIC_ASSERT(sizeof(struct orv_speed_data) == 12, "pt_speed record is 12 bytes");
ORV_STATIC_ASSERT(__builtin_offsetof(struct orv_speed_data, tiltSpeed) == 8, "tiltSpeed at 8");

/* Bits of the "pt_speed" flags; bits 4 to 31 are always 0. */
#define ORV_SPEED_PAN_NONZERO		0x01u	/* panSpeed is not 0 */
#define ORV_SPEED_TILT_NONZERO		0x02u
#define ORV_SPEED_PAN_PENDING		ORV_MOVE_PAN_SPEED_PENDING	/* copied from "move" */
#define ORV_SPEED_TILT_PENDING		ORV_MOVE_TILT_SPEED_PENDING

#endif /* _UAPI_ORV_H */
