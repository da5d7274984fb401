/*
 * include/orv.h as a C program sees it: this file is compiled by the C
 * compiler, pedantically, and hands the register names and numbers it saw
 * to the register map test.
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
