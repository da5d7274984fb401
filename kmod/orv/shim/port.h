/*
 * The port boundary's records that this kernel has in another form, as the
 * module hands them to the shim; the shim translates each into the kernel's
 * own. They must stay the port boundary's layout field for field:
 * port_check.cpp compiles this header beside port/include and checks it.
 * The kernel has:
 * - I2C and platform drivers: a device_driver of many more fields, remove of
 *   an I2C driver returning nothing;
 * - SPI: board information with a software node and a 32-bit mode; the
 *   transfer's delay as a struct spi_delay among DMA and timestamp fields;
 *   messages with a resource list of their own;
 * - allocation flags of other values.
 * Valid C and C++: the shim sees the kernel's types, the check the port
 * boundary's (of the same sizes).
 */
#ifndef _ORV_SHIM_PORT_H
#define _ORV_SHIM_PORT_H

struct i2c_client;
struct i2c_device_id;
struct module;
struct platform_device;
struct spi_device;

struct orv_port_device_driver {
	const char *name;
	struct module *owner;
};

struct orv_port_i2c_driver {
	int (*probe)(struct i2c_client *client, const struct i2c_device_id *id);
	int (*remove)(struct i2c_client *client);
	struct orv_port_device_driver driver;
	const struct i2c_device_id *id_table;
};

struct orv_port_platform_driver {
	int (*probe)(struct platform_device *pdev);
	int (*remove)(struct platform_device *pdev);
	struct orv_port_device_driver driver;
};

#define ORV_PORT_SPI_NAME_SIZE 32

struct orv_port_spi_board_info {
	char modalias[ORV_PORT_SPI_NAME_SIZE];
	const void *platform_data;
	void *controller_data;
	int irq;
	u32 max_speed_hz;
	u16 bus_num;
	u16 chip_select;
	u16 mode;
};

struct orv_port_spi_transfer {
	const void *tx_buf;
	void *rx_buf;
	unsigned len;
	unsigned cs_change : 1;
	u8 bits_per_word;
	u16 delay_usecs;
	u32 speed_hz;
	struct list_head transfer_list;
};

struct orv_port_spi_message {
	struct list_head transfers;
	struct spi_device *spi;
	int status;
	unsigned actual_length;
};

/* Allocation flags as the module passes them. */
#define ORV_PORT_GFP_KERNEL 0x01u
#define ORV_PORT_GFP_ATOMIC 0x02u

#endif
