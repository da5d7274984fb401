// SPDX-License-Identifier: GPL-2.0
/*
 * spi_link_test: brings up the tilt MCU's SPI link the way the motion
 * driver does, so the SPI master driver can be tried before that driver is
 * loaded: a platform device "spi_tamrix_iop" with the bus number as its id
 * and the pin table in a "controller_data_ptr" resource, then the tilt
 * MCU's SPI device (modalias "spi_tilt", chip select 0, mode 0, 5 MHz) on
 * the bus that the master registered. Parameters spoil the hand-over, to see
 * the master refuse it; init then fails with -ENODEV.
 */
#include <linux/device.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/spi/spi.h>

static int bus_num;
module_param(bus_num, int, 0444);
MODULE_PARM_DESC(bus_num, "bus number, the platform device's id");

static char *resource_form = "pointer";
module_param(resource_form, charp, 0444);
MODULE_PARM_DESC(resource_form, "pointer (as the driver hands it), none, range or typed");

static char *pins[4] = { "PB0", "PB3", "PB2", "PB1" };
static int pin_count;
module_param_array(pins, charp, &pin_count, 0444);
MODULE_PARM_DESC(pins, "the pin table: clock, MOSI, MISO, chip select");

static const char *tilt_gpio_data[4];
static struct resource link_resource;
static struct platform_device *link_pdev;
static struct spi_device *link_spi;

static struct spi_board_info link_sbi = {
	.modalias = "spi_tilt",
	.max_speed_hz = 5000000,
	.chip_select = 0,
	.mode = SPI_MODE_0,
};

static int link_fill_resource(void)
{
	link_resource.name = "controller_data_ptr";
	link_resource.start = (uintptr_t)tilt_gpio_data;
	link_resource.end = link_resource.start;
	if (!strcmp(resource_form, "pointer"))
		return 1;
	if (!strcmp(resource_form, "range"))
		link_resource.end += sizeof(tilt_gpio_data) - 1;
	else if (!strcmp(resource_form, "typed"))
		link_resource.flags = IORESOURCE_IRQ;	/* memory would be claimed, and refused, before probe */
	else if (!strcmp(resource_form, "none"))
		return 0;
	else
		return -EINVAL;
	return 1;
}

static int link_match_master(struct device *dev, void *data)
{
	return dev->class && !strcmp(dev->class->name, "spi_master");
}

/* The master the SPI driver registered under the platform device, if any. */
static struct spi_controller *link_find_master(void)
{
	struct device *dev = device_find_child(&link_pdev->dev, NULL, link_match_master);

	return dev ? container_of(dev, struct spi_controller, dev) : NULL;
}

static int __init link_init(void)
{
	struct spi_controller *ctlr;
	int resources, ret, i;

	for (i = 0; i < ARRAY_SIZE(tilt_gpio_data); i++)
		tilt_gpio_data[i] = pins[i];
	resources = link_fill_resource();
	if (resources < 0)
		return resources;
	link_sbi.bus_num = bus_num;
	link_sbi.platform_data = tilt_gpio_data;
	link_sbi.controller_data = tilt_gpio_data;

	link_pdev = platform_device_alloc("spi_tamrix_iop", bus_num);
	if (!link_pdev)
		return -ENOMEM;
	ret = platform_device_add_resources(link_pdev, &link_resource, resources);
	if (ret)
		goto put;
	ret = platform_device_add(link_pdev);
	if (ret)
		goto put;

	ctlr = link_find_master();
	if (!ctlr) {
		pr_err("spi_link_test: no SPI master on bus %d\n", bus_num);
		ret = -ENODEV;
		goto unregister;
	}
	link_spi = spi_new_device(ctlr, &link_sbi);
	put_device(&ctlr->dev);
	if (!link_spi) {
		pr_err("spi_link_test: cannot create the tilt MCU's device\n");
		ret = -ENODEV;
		goto unregister;
	}
	return 0;
unregister:
	platform_device_unregister(link_pdev);
	return ret;
put:
	platform_device_put(link_pdev);
	return ret;
}

static void __exit link_exit(void)
{
	spi_unregister_device(link_spi);
	platform_device_unregister(link_pdev);
}

module_init(link_init);
module_exit(link_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Brings up the tilt MCU's SPI link as the motion driver does");
