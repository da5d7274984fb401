/*
 * Declares the I2C client and driver interface. An adapter and a board info record go into
 * i2c_new_device, which hands back a client; a driver's probe and remove receive such a client.
 * Transfers go through an adapter as an array of messages. Driver state is kept in the client's
 * embedded device.
 */
#ifndef _LINUX_I2C_H
#define _LINUX_I2C_H

#include <linux/types.h>
#include <linux/device.h>

#define I2C_NAME_SIZE 20
#define I2C_M_RD 0x0001
#define I2C_CLIENT_TEN 0x10 /* the client has a 10-bit address */

struct i2c_msg {
	__u16 addr;
	__u16 flags;
	/* Being 16 bits wide, this limits one message to 65535 bytes. */
	__u16 len;
	__u8 *buf;
};

#ifdef ORV_KMOD
#include <kmod/i2c.h>
#else
struct i2c_adapter {
	int nr;
	char name[48];
	struct device dev;
};

struct i2c_client {
	unsigned short flags;
	unsigned short addr;
	char name[I2C_NAME_SIZE];
	struct i2c_adapter *adapter;
	struct device dev;
	int irq;
};

struct i2c_board_info {
	char type[I2C_NAME_SIZE];
	unsigned short flags;
	unsigned short addr;
	void *platform_data;
	int irq;
};
#endif

#define I2C_BOARD_INFO(dev_type, dev_addr) .type = dev_type, .addr = (dev_addr)

struct i2c_device_id {
	char name[I2C_NAME_SIZE];
	unsigned long driver_data;
};
#ifdef ORV_KMOD
#include <kmod/i2c_records.h>
#endif

struct i2c_driver {
	int (*probe)(struct i2c_client *client, const struct i2c_device_id *id);
	int (*remove)(struct i2c_client *client);
	struct device_driver driver;
	const struct i2c_device_id *id_table;
};

__KAPI_BEGIN
/* Number of messages transferred, or a negative errno: -ENXIO when an
 * address byte is not acknowledged, -EIO when a data byte is not. */
int i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num);
struct i2c_adapter *i2c_get_adapter(int nr);
void i2c_put_adapter(struct i2c_adapter *adap);
struct i2c_client *i2c_new_device(struct i2c_adapter *adap, struct i2c_board_info const *info);
void i2c_unregister_device(struct i2c_client *client);
int i2c_register_driver(struct module *owner, struct i2c_driver *driver);
void i2c_del_driver(struct i2c_driver *driver);
__KAPI_END

static inline struct i2c_client *to_i2c_client(struct device *dev)
{
	/* Steps back by the offset of the embedded dev, so the argument must point at the dev inside
	   an i2c_client; an adapter's dev or null gives a meaningless pointer. */
	return (struct i2c_client *)((char *)dev - __builtin_offsetof(struct i2c_client, dev));
}

/* A macro, not a function, so that THIS_MODULE is resolved in the module that expands it. */
#define i2c_add_driver(driver) i2c_register_driver(THIS_MODULE, driver)

static inline void *i2c_get_clientdata(const struct i2c_client *client)
{
	return dev_get_drvdata(&client->dev);
}

static inline void i2c_set_clientdata(struct i2c_client *client, void *data)
{
	dev_set_drvdata(&client->dev, data);
}

#endif
