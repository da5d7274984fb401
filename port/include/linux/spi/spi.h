/*
 * Describes SPI controllers, the devices on them and the transfers exchanged with them. A caller
 * initialises a message, appends its transfers in the order they are to run and passes it to
 * spi_sync. The message links the caller's own transfer structures, so these must stay alive until
 * that call returns.
 */
#ifndef _LINUX_SPI_SPI_H
#define _LINUX_SPI_SPI_H

#include <linux/types.h>
#include <linux/device.h>
#include <linux/list.h>

#define SPI_CPHA 0x01
#define SPI_CPOL 0x02
#define SPI_MODE_0 (0 | 0)
#define SPI_MODE_1 (0 | SPI_CPHA)
#define SPI_MODE_2 (SPI_CPOL | 0)
#define SPI_MODE_3 (SPI_CPOL | SPI_CPHA)
#define SPI_CS_HIGH 0x04
#define SPI_LSB_FIRST 0x08

/* Counts the terminating NUL, so a modalias holds at most 31 characters. */
#define SPI_NAME_SIZE 32

struct spi_master {
	struct device dev;
	s16 bus_num;
	u16 num_chipselect;
	u16 mode_bits;		/* mode bits the controller understands */
	u32 max_speed_hz;	/* fastest clock it can drive */
};

struct spi_device {
	struct device dev;
	struct spi_master *master;
	u32 max_speed_hz;
	u8 chip_select;
	u8 bits_per_word;
	u16 mode;
	int irq;
	void *controller_state;
	void *controller_data;
	char modalias[SPI_NAME_SIZE];
};

struct spi_board_info {
	char modalias[SPI_NAME_SIZE];
	const void *platform_data;
	void *controller_data;
	int irq;
	u32 max_speed_hz;
	u16 bus_num;
	u16 chip_select;
	u16 mode;
};

struct spi_transfer {
	const void *tx_buf;
	void *rx_buf;
	unsigned len;
	unsigned cs_change : 1;
	u8 bits_per_word;
	u16 delay_usecs;
	u32 speed_hz;
	struct list_head transfer_list;
};

struct spi_message {
	struct list_head transfers;
	struct spi_device *spi;
	int status;
	unsigned actual_length;
};

/* Must come before the first spi_message_add_tail, which needs a valid list head; calling it on a
   filled message forgets the queued transfers. */
static inline void spi_message_init(struct spi_message *m)
{
	m->spi = NULL;
	m->status = 0;
	m->actual_length = 0;
	INIT_LIST_HEAD(&m->transfers);
}

/* Links through the node inside the transfer and copies nothing, so a transfer can be in only one
   message at a time. */
static inline void spi_message_add_tail(struct spi_transfer *t, struct spi_message *m)
{
	list_add_tail(&t->transfer_list, &m->transfers);
}

__KAPI_BEGIN
int spi_sync(struct spi_device *spi, struct spi_message *message);
/* The master with a reference held: drop it with spi_master_put. */
struct spi_master *spi_busnum_to_master(u16 bus_num);
void spi_master_put(struct spi_master *master);
struct spi_device *spi_new_device(struct spi_master *master, struct spi_board_info *chip);
void spi_unregister_device(struct spi_device *spi);
__KAPI_END

#endif
