/* The I2C records as the kernel lays them out. Messages and id-table
 * entries are the port boundary's own; the client, the adapter and the
 * board information name the port boundary's fields where the kernel has
 * them. The I2C driver record is not here: its callbacks differ (remove
 * returns nothing in this kernel), so the shim translates it. */
#ifndef _ORV_KMOD_I2C_H
#define _ORV_KMOD_I2C_H

#include <kmod/layout.h>

struct i2c_adapter {
	ORV_KL_GAP(__orv_algo_locks, 0, ORV_KL_i2c_adapter_dev);
	struct device dev;
	ORV_KL_GAP(__orv_gap, ORV_KL_END(i2c_adapter, dev), ORV_KL_i2c_adapter_nr);
	int nr;
	char name[48];
	ORV_KL_GAP(__orv_tail, ORV_KL_END(i2c_adapter, name), ORV_KL_i2c_adapter__SIZE);
} __attribute__((aligned(ORV_KL_i2c_adapter__ALIGN)));

struct i2c_client {
	unsigned short flags;
	unsigned short addr;
	char name[I2C_NAME_SIZE];
	struct i2c_adapter *adapter;
	struct device dev;
	ORV_KL_GAP(__orv_init_irq, ORV_KL_END(i2c_client, dev), ORV_KL_i2c_client_irq);
	int irq;
	ORV_KL_GAP(__orv_tail, ORV_KL_END(i2c_client, irq), ORV_KL_i2c_client__SIZE);
} __attribute__((aligned(ORV_KL_i2c_client__ALIGN)));

struct i2c_board_info {
	char type[I2C_NAME_SIZE];
	unsigned short flags;
	unsigned short addr;
	ORV_KL_GAP(__orv_dev_name, ORV_KL_END(i2c_board_info, addr), ORV_KL_i2c_board_info_platform_data);
	void *platform_data;
	ORV_KL_GAP(__orv_nodes, ORV_KL_END(i2c_board_info, platform_data), ORV_KL_i2c_board_info_irq);
	int irq;
	ORV_KL_GAP(__orv_tail, ORV_KL_END(i2c_board_info, irq), ORV_KL_i2c_board_info__SIZE);
};

ORV_KL_CHECK_SIZE(i2c_adapter);
ORV_KL_CHECK_FIELD(i2c_adapter, dev);
ORV_KL_CHECK_FIELD(i2c_adapter, nr);
ORV_KL_CHECK_FIELD(i2c_adapter, name);

ORV_KL_CHECK_SIZE(i2c_client);
ORV_KL_CHECK_FIELD(i2c_client, flags);
ORV_KL_CHECK_FIELD(i2c_client, addr);
ORV_KL_CHECK_FIELD(i2c_client, name);
ORV_KL_CHECK_FIELD(i2c_client, adapter);
ORV_KL_CHECK_FIELD(i2c_client, dev);
ORV_KL_CHECK_FIELD(i2c_client, irq);

ORV_KL_CHECK_SIZE(i2c_board_info);
ORV_KL_CHECK_FIELD(i2c_board_info, type);
ORV_KL_CHECK_FIELD(i2c_board_info, flags);
ORV_KL_CHECK_FIELD(i2c_board_info, addr);
ORV_KL_CHECK_FIELD(i2c_board_info, platform_data);
ORV_KL_CHECK_FIELD(i2c_board_info, irq);

#endif
