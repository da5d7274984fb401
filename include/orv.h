/*
 * orv: the interface of the pan/tilt motion head driver to user space.
 *
 * Compiles as C and as C++, in the module and in user space.
 */
#ifndef _UAPI_ORV_H
#define _UAPI_ORV_H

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

#endif /* _UAPI_ORV_H */
