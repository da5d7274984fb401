// SPDX-License-Identifier: GPL-2.0
/*
 * spi_tamrix_iop: the SoC's I/O-processor SPI master, for a kernel whose
 * wire is played by the responder in user space over the bridge channel.
 *
 * It binds to platform devices named "spi_tamrix_iop" and registers one SPI
 * bus per device, numbered by the device's instance id (PLATFORM_DEVID_NONE:
 * a dynamic number). Probe expects:
 * - a resource named "controller_data_ptr" (the first of that name counts),
 *   else -ENODEV;
 * - that resource carries a pointer, not a range: start == end, start not 0
 *   and aligned for a pointer, flags 0 (no resource type), else -EINVAL;
 * - start points at the pin table: four pointers to SoC pin names, in the
 *   roles clock, MOSI, MISO, chip select 0. Each must be a known pin
 *   ("PA0".."PD31") and all four distinct, else -EINVAL.
 * The bus has one chip select, SPI modes 0 to 3, active-high chip select and
 * LSB-first, 8-bit words, a clock up to 25 MHz.
 *
 * Each message goes over whole: its transfers with their lengths, clocks,
 * delays, chip-select changes and transmit bytes. The responder clocks the
 * chip-select periods on its wire and answers with the bytes received; the
 * message fails with its status (-EIO: the controller reported an error).
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/spi/spi.h>
#include <linux/string.h>

#include "orv_bridge.h"

#define TAMRIX_DRIVER_NAME "spi_tamrix_iop"
#define TAMRIX_RESOURCE_NAME "controller_data_ptr"
#define TAMRIX_PINS 4
#define TAMRIX_PIN_NAME_MAX 8	/* "PD31" and room to see a longer name */
#define TAMRIX_MAX_HZ 25000000

static const struct resource *tamrix_resource(struct platform_device *pdev, const char *name)
{
	unsigned int i;

	for (i = 0; pdev->resource && i < pdev->num_resources; i++)
		if (pdev->resource[i].name && !strcmp(pdev->resource[i].name, name))
			return &pdev->resource[i];
	return NULL;
}

/* "PA0".."PD31": port A to D, pin 0 to 31, no leading zero. */
static bool tamrix_known_pin(const char *pin)
{
	size_t len = strnlen(pin, TAMRIX_PIN_NAME_MAX);
	unsigned int n = 0;
	size_t i;

	if (len < 3 || len > 4 || pin[0] != 'P' || pin[1] < 'A' || pin[1] > 'D')
		return false;
	if (len == 4 && pin[2] == '0')
		return false;
	for (i = 2; i < len; i++) {
		if (pin[i] < '0' || pin[i] > '9')
			return false;
		n = n * 10 + (pin[i] - '0');
	}
	return n <= 31;
}

static int tamrix_check_pins(struct platform_device *pdev, const char *const *table)
{
	unsigned int i, k;

	for (i = 0; i < TAMRIX_PINS; i++) {
		if (!table[i] || !tamrix_known_pin(table[i])) {
			dev_err(&pdev->dev, "pin table entry %u is not a pin\n", i);
			return -EINVAL;
		}
		for (k = 0; k < i; k++) {
			if (!strncmp(table[k], table[i], TAMRIX_PIN_NAME_MAX)) {
				dev_err(&pdev->dev, "pin %s given twice\n", table[i]);
				return -EINVAL;
			}
		}
	}
	return 0;
}

static int tamrix_check_resource(struct platform_device *pdev)
{
	const struct resource *res = tamrix_resource(pdev, TAMRIX_RESOURCE_NAME);

	if (!res) {
		dev_err(&pdev->dev, "no %s resource\n", TAMRIX_RESOURCE_NAME);
		return -ENODEV;
	}
	if (res->start == 0 || res->end != res->start || res->flags != 0 ||
	    res->start % __alignof__(const char *) != 0) {
		dev_err(&pdev->dev, "%s does not hold a pin table pointer\n", TAMRIX_RESOURCE_NAME);
		return -EINVAL;
	}
	/* The pointer is trusted to be readable: it comes from kernel code. */
	return tamrix_check_pins(pdev, (const char *const *)(uintptr_t)res->start);
}

static int tamrix_pack(struct spi_message *msg, struct orv_bridge_call *call)
{
	struct spi_device *spi = msg->spi;
	struct orv_bridge_spi_req *req;
	struct orv_bridge_spi_xfer *x;
	struct spi_transfer *t;
	size_t req_len = sizeof(*req);
	size_t ans_len = sizeof(struct orv_bridge_spi_ans);
	u32 count = 0;
	u8 *bytes;
	int ret;

	list_for_each_entry(t, &msg->transfers, transfer_list) {
		req_len += sizeof(*x) + (t->tx_buf ? t->len : 0);
		ans_len += t->rx_buf ? t->len : 0;
		count++;
	}
	ret = orv_bridge_call_alloc(call, req_len, ans_len);
	if (ret)
		return ret;

	req = call->req;
	req->chip_select = spi->chip_select;
	req->mode = spi->mode;
	req->max_speed_hz = spi->max_speed_hz;
	req->count = count;
	x = req->xfers;
	bytes = (u8 *)&req->xfers[count];
	list_for_each_entry(t, &msg->transfers, transfer_list) {
		int delay = spi_delay_to_ns(&t->delay, t);

		x->len = t->len;
		x->speed_hz = t->speed_hz;
		x->delay_ns = delay > 0 ? delay : 0;
		x->bits_per_word = t->bits_per_word;
		x->flags = (t->tx_buf ? ORV_BRIDGE_SPI_TX : 0) | (t->rx_buf ? ORV_BRIDGE_SPI_RX : 0) |
			   (t->cs_change ? ORV_BRIDGE_SPI_CS_CHANGE : 0);
		if (t->tx_buf) {
			memcpy(bytes, t->tx_buf, t->len);
			bytes += t->len;
		}
		x++;
	}
	return 0;
}

static void tamrix_unpack(struct spi_message *msg, const u8 *ans)
{
	const struct orv_bridge_spi_ans *head = (const void *)ans;
	const u8 *bytes = ans + sizeof(*head);
	struct spi_transfer *t;
	u32 i = 0;

	list_for_each_entry(t, &msg->transfers, transfer_list) {
		if (i++ >= head->completed)
			break;
		if (!t->rx_buf)
			continue;
		memcpy(t->rx_buf, bytes, t->len);
		bytes += t->len;
	}
	msg->actual_length = head->actual_length;
}

/*
 * The result goes to the caller through the message's status; the return
 * value is 0 once the message is finalized, so that a failed message is not
 * reported a second time by the core's queue.
 */
static int tamrix_transfer_one_message(struct spi_controller *ctlr, struct spi_message *msg)
{
	struct orv_bridge_call call = {
		.kind = ORV_BRIDGE_SPI,
		.bus = ctlr->bus_num,
	};
	int ret;

	ret = tamrix_pack(msg, &call);
	if (ret)
		goto done;
	ret = orv_bridge_transfer(&call);
	if (ret > 0)
		ret = -EPROTO;
	/* Bytes the wire delivered before a failing period stay delivered. */
	if (call.answered)
		tamrix_unpack(msg, call.ans);
done:
	orv_bridge_call_free(&call);
	msg->status = ret;
	spi_finalize_current_message(ctlr);
	return 0;
}

static int tamrix_probe(struct platform_device *pdev)
{
	struct spi_controller *ctlr;
	int ret;

	ret = tamrix_check_resource(pdev);
	if (ret)
		return ret;

	ctlr = spi_alloc_master(&pdev->dev, 0);
	if (!ctlr)
		return -ENOMEM;
	ctlr->bus_num = pdev->id;
	ctlr->num_chipselect = 1;
	ctlr->mode_bits = SPI_CPHA | SPI_CPOL | SPI_CS_HIGH | SPI_LSB_FIRST;
	ctlr->bits_per_word_mask = SPI_BPW_MASK(8);
	ctlr->max_speed_hz = TAMRIX_MAX_HZ;
	ctlr->transfer_one_message = tamrix_transfer_one_message;

	ret = spi_register_controller(ctlr);
	if (ret) {
		dev_err(&pdev->dev, "cannot register SPI bus %d: %d\n", pdev->id, ret);
		goto put;
	}
	platform_set_drvdata(pdev, ctlr);
	return 0;
put:
	spi_controller_put(ctlr);
	return ret;
}

static int tamrix_remove(struct platform_device *pdev)
{
	/* Unregisters the devices still on the bus, and drops the controller. */
	spi_unregister_controller(platform_get_drvdata(pdev));
	return 0;
}

static struct platform_driver tamrix_driver = {
	.probe = tamrix_probe,
	.remove = tamrix_remove,
	.driver = {
		.name = TAMRIX_DRIVER_NAME,
	},
};
module_platform_driver(tamrix_driver);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("SoC I/O-processor SPI master with its wire played by a responder in user space");
MODULE_ALIAS("platform:" TAMRIX_DRIVER_NAME);
