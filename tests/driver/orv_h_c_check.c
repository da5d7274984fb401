/*
 * include/orv.h as a C program sees it: this file is compiled by the C
 * compiler, pedantically, with nothing but the system's headers, and hands
 * what it saw (register names and numbers, the control device's commands,
 * records and flags) to the register map and control device tests.
 */
#pragma GCC diagnostic error "-Wpedantic"
#pragma GCC diagnostic error "-Wall"
#pragma GCC diagnostic error "-Wextra"

#include "include/orv.h"

struct orv_h_register {
	const char *name;
	unsigned int number;
};

#define ORV_H_REG(name) { #name, name }

const struct orv_h_register orv_h_c_registers[] = {
	ORV_H_REG(ORV_REG_BL_VERSION),
	ORV_H_REG(ORV_REG_BL_START_APP),
	ORV_H_REG(ORV_REG_FREE_HEAP),
	ORV_H_REG(ORV_REG_ERROR),
	ORV_H_REG(ORV_REG_RESET),
	ORV_H_REG(ORV_REG_POE_STATUS),
	ORV_H_REG(ORV_REG_FW_VERSION),
	ORV_H_REG(ORV_REG_FW_CRC),
	ORV_H_REG(ORV_REG_BOOTLOADER_VERSION),
	ORV_H_REG(ORV_REG_CRC_RETRY),
	ORV_H_REG(ORV_REG_GPIO_STATE_A),
	ORV_H_REG(ORV_REG_GPIO_STATE_B),
	ORV_H_REG(ORV_REG_TEST),
	ORV_H_REG(ORV_REG_MODE),
	ORV_H_REG(ORV_REG_POSITION),
	ORV_H_REG(ORV_REG_SPEED),
	ORV_H_REG(ORV_REG_TARGET_SPEED),
	ORV_H_REG(ORV_REG_TARGET_POSITION),
	ORV_H_REG(ORV_REG_STATUS),
	ORV_H_REG(ORV_REG_MOVING),
	ORV_H_REG(ORV_REG_CACHED_POSITION),
};

const unsigned int orv_h_c_register_count =
	sizeof(orv_h_c_registers) / sizeof(orv_h_c_registers[0]);

/* The control device's interface as C sees it, for the control device test. */
const unsigned int orv_h_c_commands[] = { ORV_IOC_ACCESS_REG, ORV_IOC_SET_SPEED_COMP };

const unsigned int orv_h_c_record_sizes[] = {
	sizeof(struct orv_access_reg_req),
	sizeof(struct orv_speed_comp_req),
	sizeof(struct orv_pos_data),
	sizeof(struct orv_move_data),
	sizeof(struct orv_speed_data),
};

const unsigned int orv_h_c_flags[] = {
	ORV_MOVE_PAN_MOVING, ORV_MOVE_TILT_MOVING, ORV_MOVE_PAN_SPEED_PENDING,
	ORV_MOVE_TILT_SPEED_PENDING, ORV_MOVE_PAN_SPEED_MODE, ORV_MOVE_TILT_SPEED_MODE,
	ORV_MOVE_PAN_EIS_MOVING, ORV_MOVE_TILT_EIS_MOVING,
	ORV_SPEED_PAN_NONZERO, ORV_SPEED_TILT_NONZERO, ORV_SPEED_PAN_PENDING, ORV_SPEED_TILT_PENDING,
};

unsigned int orv_h_c_cmd(unsigned int rw, unsigned int devid, unsigned int size, unsigned int reg)
{
	return orv_cmd(rw, devid, size, reg);
}

unsigned int orv_h_c_cmd_fields(unsigned int cmd)
{
	/* One byte each: rw, devid, size, and the register's low byte. */
	return orv_cmd_rw(cmd) | orv_cmd_devid(cmd) << 8 | orv_cmd_size(cmd) << 16 |
	       (orv_cmd_reg(cmd) & 0xff) << 24;
}
