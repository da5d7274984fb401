// SPDX-License-Identifier: GPL-2.0
/*
 * The I2C core of the port boundary against this kernel's.
 *
 * Transfers, adapters and clients pass through: their records have the
 * kernel's layout in the module. What differs:
 * - i2c_new_device is gone; i2c_new_client_device says why it failed with
 *   an error pointer, where the port boundary (as Linux 4.9) says NULL;
 * - an I2C driver's remove returns nothing here, and the kernel's driver
 *   record has many more fields: each of the module's drivers gets a
 *   kernel record of its own, whose callbacks call the module's.
 */
#include <linux/err.h>
#include <linux/i2c.h>
#include <linux/slab.h>

#include "port.h"
#include "shim_registry.h"

int orv_shim_i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	return i2c_transfer(adap, msgs, num);
}

struct i2c_adapter *orv_shim_i2c_get_adapter(int nr)
{
	return i2c_get_adapter(nr);
}

void orv_shim_i2c_put_adapter(struct i2c_adapter *adap)
{
	i2c_put_adapter(adap);
}

struct i2c_client *orv_shim_i2c_new_device(struct i2c_adapter *adap,
					   struct i2c_board_info const *info)
{
	struct i2c_client *client = i2c_new_client_device(adap, info);

	return IS_ERR(client) ? NULL : client;
}

void orv_shim_i2c_unregister_device(struct i2c_client *client)
{
	i2c_unregister_device(client);
}

/* A driver of the module as the kernel knows it. */
struct orv_shim_i2c_driver {
	struct i2c_driver driver;
	struct orv_port_i2c_driver *port;
	struct orv_shim_entry entry;
};

static ORV_SHIM_REGISTRY(orv_shim_i2c_drivers);

static struct orv_shim_i2c_driver *orv_shim_i2c_driver_of(struct i2c_client *client)
{
	return container_of(to_i2c_driver(client->dev.driver), struct orv_shim_i2c_driver, driver);
}

static int orv_shim_i2c_probe(struct i2c_client *client, const struct i2c_device_id *id)
{
	return orv_shim_i2c_driver_of(client)->port->probe(client, id);
}

/* The module's result has nowhere to go: this kernel's remove has none. */
static void orv_shim_i2c_remove(struct i2c_client *client)
{
	orv_shim_i2c_driver_of(client)->port->remove(client);
}

int orv_shim_i2c_register_driver(struct module *owner, struct orv_port_i2c_driver *port)
{
	struct orv_shim_i2c_driver *d;
	int ret;

	d = kzalloc(sizeof(*d), GFP_KERNEL);
	if (!d)
		return -ENOMEM;
	d->port = port;
	d->driver.driver.name = port->driver.name;
	d->driver.id_table = port->id_table;
	if (port->probe)
		d->driver.probe = orv_shim_i2c_probe;
	if (port->remove)
		d->driver.remove = orv_shim_i2c_remove;

	/* Listed first: registration may probe a device at once. */
	orv_shim_registry_add(&orv_shim_i2c_drivers, &d->entry, port);
	ret = i2c_register_driver(owner, &d->driver);
	if (ret)
		goto err_unlist;
	return 0;

err_unlist:
	orv_shim_registry_remove(&orv_shim_i2c_drivers, &d->entry);
	kfree(d);
	return ret;
}

void orv_shim_i2c_del_driver(struct orv_port_i2c_driver *port)
{
	struct orv_shim_entry *e = orv_shim_registry_find(&orv_shim_i2c_drivers, port);
	struct orv_shim_i2c_driver *d;

	if (WARN(!e, "orv: i2c_del_driver of a driver never registered\n"))
		return;
	d = container_of(e, struct orv_shim_i2c_driver, entry);
	/* Removes every client bound to it, through the module's remove. */
	i2c_del_driver(&d->driver);
	orv_shim_registry_remove(&orv_shim_i2c_drivers, e);
	kfree(d);
}
