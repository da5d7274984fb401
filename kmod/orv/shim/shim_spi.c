// SPDX-License-Identifier: GPL-2.0
/*
 * The SPI core of the port boundary (as Linux 4.9 has it) against this
 * kernel's.
 * - spi_busnum_to_master is gone: the controller is found through the
 *   device model, among the children of the platform devices (the SoC's
 *   master is one), and returned with a reference held, as it was.
 * - Board information, transfers and messages have other layouts here (a
 *   32-bit mode and a software node; the delay as a struct spi_delay; a
 *   resource list in the message): each is translated into the kernel's
 *   own for the call, and a message's outcome copied back.
 */
#include <linux/list.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <linux/spi/spi.h>
#include <linux/string.h>

#include "port.h"

struct orv_shim_spi_lookup {
	u16 bus_num;
	struct spi_controller *ctlr;
};

static int orv_shim_spi_match_controller(struct device *dev, void *data)
{
	struct orv_shim_spi_lookup *lookup = data;
	struct spi_controller *ctlr;

	if (!dev->class || strcmp(dev->class->name, "spi_master"))
		return 0;
	ctlr = container_of(dev, struct spi_controller, dev);
	if (ctlr->bus_num != lookup->bus_num)
		return 0;
	lookup->ctlr = spi_controller_get(ctlr);
	return 1;
}

static int orv_shim_spi_search_children(struct device *dev, void *data)
{
	return device_for_each_child(dev, data, orv_shim_spi_match_controller);
}

struct spi_controller *orv_shim_spi_busnum_to_master(u16 bus_num)
{
	struct orv_shim_spi_lookup lookup = { .bus_num = bus_num };

	bus_for_each_dev(&platform_bus_type, NULL, &lookup, orv_shim_spi_search_children);
	return lookup.ctlr;
}

void orv_shim_spi_master_put(struct spi_controller *ctlr)
{
	spi_controller_put(ctlr);
}

struct spi_device *orv_shim_spi_new_device(struct spi_controller *ctlr,
					   struct orv_port_spi_board_info *port)
{
	struct spi_board_info info = {
		.platform_data = port->platform_data,
		.controller_data = port->controller_data,
		.irq = port->irq,
		.max_speed_hz = port->max_speed_hz,
		.bus_num = port->bus_num,
		.chip_select = port->chip_select,
		.mode = port->mode,
	};

	BUILD_BUG_ON(sizeof(info.modalias) != sizeof(port->modalias));
	memcpy(info.modalias, port->modalias, sizeof(info.modalias));
	return spi_new_device(ctlr, &info);
}

void orv_shim_spi_unregister_device(struct spi_device *spi)
{
	spi_unregister_device(spi);
}

static void orv_shim_spi_transfer(struct spi_transfer *t, const struct orv_port_spi_transfer *port)
{
	t->tx_buf = port->tx_buf;
	t->rx_buf = port->rx_buf;
	t->len = port->len;
	t->cs_change = port->cs_change;
	t->bits_per_word = port->bits_per_word;
	t->delay.value = port->delay_usecs;
	t->delay.unit = SPI_DELAY_UNIT_USECS;
	t->speed_hz = port->speed_hz;
}

/*
 * The buffers are the module's, handed on as they are (the kernel's SPI
 * core maps them for a controller that does DMA). Sleeps, as spi_sync does.
 */
int orv_shim_spi_sync(struct spi_device *spi, struct orv_port_spi_message *port)
{
	struct orv_port_spi_transfer *pt;
	struct spi_transfer *xfers;
	struct spi_message m;
	unsigned int n = 0;
	int ret;

	list_for_each_entry(pt, &port->transfers, transfer_list)
		n++;
	xfers = kcalloc(n, sizeof(*xfers), GFP_KERNEL);
	if (!xfers)
		return -ENOMEM;

	spi_message_init(&m);
	n = 0;
	list_for_each_entry(pt, &port->transfers, transfer_list) {
		orv_shim_spi_transfer(&xfers[n], pt);
		spi_message_add_tail(&xfers[n++], &m);
	}
	ret = spi_sync(spi, &m);

	port->spi = spi;
	port->status = m.status;
	port->actual_length = m.actual_length;
	kfree(xfers);
	return ret;
}
