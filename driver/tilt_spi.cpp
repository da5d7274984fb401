// Tilt SPI link: the SoC's I/O-processor SPI master as a platform device,
// the tilt MCU's SPI device on its bus, and register exchanges in 5-byte
// frames.
//
// Frames (one SPI message of one 5-byte transfer each, chip select asserted
// for the frame and released after it):
//   write request  0x80 | reg, value MSB first
//   read request   reg (bit 7 clear), four filler bytes
//   reply          status byte, value MSB first
// A request goes out in a transmit-only transfer; a reply comes in in a
// receive-only transfer of its own. A write is a request and one reply,
// which is ignored; a read is two request/reply pairs, and the value comes
// from the second reply. Nothing on the link checks a frame: the status
// bytes go to the caller as they are.
//
// The frame buffer is handed to the SPI master, which may move it by DMA, so
// it must be DMA-safe: not on the stack, not in the module's static data.
// It is allocated once when the link starts (kmalloc memory is DMA-safe and
// aligned for it) and freed when the link stops, so nothing is allocated
// per transfer. All exchanges share it: callers hold tilt_mutex around
// each one. The transfer and message records only describe the transfer
// and live on the stack of the call.
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/spi/spi.h>
#include <linux/string.h>
#include <linux/types.h>

#include "orv_internal.h"

constexpr unsigned int TILT_FRAME_LEN = 5;
constexpr u8 TILT_SPI_WRITE = 0x80;	/* byte 0, bit 7: direction */
constexpr u8 TILT_SPI_REG_MASK = 0x7f;	/* byte 0, bits 6..0: register */
constexpr int TILT_SPI_RW_READ = 1;	/* rw of orv_send_spi that reads */

/* SoC pins of the link, handed to the SPI master driver as they are. */
static const char *tilt_gpio_data[] = { "PB0", "PB3", "PB2", "PB1" };
static_assert(ARRAY_SIZE(tilt_gpio_data) == 4, "the master takes four pins");

static struct spi_board_info tilt_sbi = {
	.modalias = "spi_tilt",
	.platform_data = tilt_gpio_data,
	.controller_data = tilt_gpio_data,
	.irq = 0,
	.max_speed_hz = 5000000,
	.bus_num = 0,
	.chip_select = 0,
	.mode = SPI_MODE_0,	/* MSB first, chip select active low */
};

static struct platform_device *pdev_tilt;
static struct spi_device *tilt_device;
/* The one frame buffer of the link, TILT_FRAME_LEN bytes while it is up. */
static u8 *tilt_frame;

/* One synchronous message of one frame-sized transfer to the tilt MCU. */
static int tilt_spi_frame(const void *tx, void *rx)
{
	struct spi_transfer t;
	struct spi_message m;

	memset(&t, 0, sizeof(t));
	t.tx_buf = tx;
	t.rx_buf = rx;
	t.len = TILT_FRAME_LEN;
	memset(&m, 0, sizeof(m));
	spi_message_init(&m);
	spi_message_add_tail(&t, &m);
	return spi_sync(tilt_device, &m);
}

int send_spi_write(u8 *frame)
{
	return tilt_spi_frame(frame, NULL);
}

int send_spi_read(u8 *frame)
{
	return tilt_spi_frame(NULL, frame);
}

static void tilt_frame_put_value(u8 *frame, u32 value)
{
	frame[1] = (u8)(value >> 24);
	frame[2] = (u8)(value >> 16);
	frame[3] = (u8)(value >> 8);
	frame[4] = (u8)value;
}

static u32 tilt_frame_value(const u8 *frame)
{
	return (u32)frame[1] << 24 | (u32)frame[2] << 16 | (u32)frame[3] << 8 | frame[4];
}

/*
 * One exchange: a write (request, ignored reply) or a read (two
 * request/reply pairs in one buffer; the second request carries the first
 * reply's value bytes as its filler). Stops at the first failing frame.
 */
int orv_send_spi(int rw, unsigned int reg, u32 *value, u8 *status)
{
	u8 *frame = tilt_frame;
	u8 addr = reg & TILT_SPI_REG_MASK;

	if (rw != TILT_SPI_RW_READ) {
		frame[0] = TILT_SPI_WRITE | addr;
		tilt_frame_put_value(frame, *value);
		if (send_spi_write(frame) || send_spi_read(frame))
			goto fail;
		*status = 0;
		return 0;
	}

	memset(frame, 0, TILT_FRAME_LEN);	/* filler of the first request */
	frame[0] = addr;
	if (send_spi_write(frame) || send_spi_read(frame))
		goto fail;
	*status = frame[0];
	frame[0] = addr;
	if (send_spi_write(frame) || send_spi_read(frame))
		goto fail;
	*value = tilt_frame_value(frame);
	*status |= frame[0];
	return 0;

fail:
	pr_err("orv: spiSend: addr=%#x, r/w=%d\n", (unsigned int)addr, rw);
	return -EIO;
}

/*
 * Allocates the frame buffer, instantiates the SPI master on bus
 * tilt_sbi.bus_num with the pin table as its resource, then the tilt MCU's
 * device on that bus. 0 or -1; a failure leaves nothing registered and
 * nothing allocated.
 */
int start_motor_control(void)
{
	struct resource res;
	struct spi_master *master;

	tilt_frame = (u8 *)kmalloc(TILT_FRAME_LEN, GFP_KERNEL);
	if (!tilt_frame)
		return -1;

	memset(&res, 0, sizeof(res));
	res.name = "controller_data_ptr";
	res.start = (resource_size_t)(uintptr_t)tilt_gpio_data;
	res.end = res.start;
	res.flags = 0;

	pdev_tilt = platform_device_alloc("spi_tamrix_iop", tilt_sbi.bus_num);
	if (!pdev_tilt)
		goto err_free;
	if (platform_device_add_resources(pdev_tilt, &res, 1))
		goto err_put;
	if (platform_device_add(pdev_tilt))
		goto err_put;

	master = spi_busnum_to_master(tilt_sbi.bus_num);
	if (!master)
		goto err_unregister;
	tilt_device = spi_new_device(master, &tilt_sbi);
	/* The lookup's reference: the new device holds one of its own. */
	spi_master_put(master);
	if (!tilt_device)
		goto err_unregister;
	return 0;

err_unregister:
	pr_err("%s: Failed to get spi tilt device\n", __func__);
	platform_device_unregister(pdev_tilt);
	goto err_free;
err_put:
	platform_device_put(pdev_tilt);
err_free:
	pdev_tilt = NULL;
	kfree(tilt_frame);
	tilt_frame = NULL;
	return -1;
}

/* Takes the link down in reverse order of its start. */
void stop_motor_control(void)
{
	spi_unregister_device(tilt_device);
	tilt_device = NULL;
	platform_device_unregister(pdev_tilt);
	pdev_tilt = NULL;
	kfree(tilt_frame);
	tilt_frame = NULL;
}
