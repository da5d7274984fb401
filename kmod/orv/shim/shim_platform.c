// SPDX-License-Identifier: GPL-2.0
/*
 * The platform bus of the port boundary against this kernel's. Devices have
 * the kernel's layout in the module and pass through. A platform driver's
 * record has many more fields here: each of the module's drivers gets a
 * kernel record of its own, whose callbacks call the module's.
 */
#include <linux/platform_device.h>
#include <linux/slab.h>

#include "port.h"
#include "shim_registry.h"

struct platform_device *orv_shim_platform_device_alloc(const char *name, int id)
{
	return platform_device_alloc(name, id);
}

int orv_shim_platform_device_add_resources(struct platform_device *pdev,
					   const struct resource *res, unsigned int num)
{
	return platform_device_add_resources(pdev, res, num);
}

int orv_shim_platform_device_add(struct platform_device *pdev)
{
	return platform_device_add(pdev);
}

void orv_shim_platform_device_put(struct platform_device *pdev)
{
	platform_device_put(pdev);
}

void orv_shim_platform_device_del(struct platform_device *pdev)
{
	platform_device_del(pdev);
}

int orv_shim_platform_device_register(struct platform_device *pdev)
{
	return platform_device_register(pdev);
}

void orv_shim_platform_device_unregister(struct platform_device *pdev)
{
	platform_device_unregister(pdev);
}

/* A driver of the module as the kernel knows it. */
struct orv_shim_platform_driver {
	struct platform_driver driver;
	struct orv_port_platform_driver *port;
	struct orv_shim_entry entry;
};

static ORV_SHIM_REGISTRY(orv_shim_platform_drivers);

static struct orv_shim_platform_driver *orv_shim_platform_driver_of(struct platform_device *pdev)
{
	return container_of(to_platform_driver(pdev->dev.driver), struct orv_shim_platform_driver,
			    driver);
}

static int orv_shim_platform_probe(struct platform_device *pdev)
{
	return orv_shim_platform_driver_of(pdev)->port->probe(pdev);
}

static int orv_shim_platform_remove(struct platform_device *pdev)
{
	return orv_shim_platform_driver_of(pdev)->port->remove(pdev);
}

int orv_shim___platform_driver_register(struct orv_port_platform_driver *port, struct module *owner)
{
	struct orv_shim_platform_driver *d;
	int ret;

	d = kzalloc(sizeof(*d), GFP_KERNEL);
	if (!d)
		return -ENOMEM;
	d->port = port;
	d->driver.driver.name = port->driver.name;
	if (port->probe)
		d->driver.probe = orv_shim_platform_probe;
	if (port->remove)
		d->driver.remove = orv_shim_platform_remove;

	/* Listed first: registration binds a device at once. */
	orv_shim_registry_add(&orv_shim_platform_drivers, &d->entry, port);
	ret = __platform_driver_register(&d->driver, owner);
	if (ret)
		goto err_unlist;
	return 0;

err_unlist:
	orv_shim_registry_remove(&orv_shim_platform_drivers, &d->entry);
	kfree(d);
	return ret;
}

void orv_shim_platform_driver_unregister(struct orv_port_platform_driver *port)
{
	struct orv_shim_entry *e = orv_shim_registry_find(&orv_shim_platform_drivers, port);
	struct orv_shim_platform_driver *d;

	if (WARN(!e, "orv: platform_driver_unregister of a driver never registered\n"))
		return;
	d = container_of(e, struct orv_shim_platform_driver, entry);
	platform_driver_unregister(&d->driver);
	orv_shim_registry_remove(&orv_shim_platform_drivers, e);
	kfree(d);
}
