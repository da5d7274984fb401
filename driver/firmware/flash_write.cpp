// Transfer of a firmware image to the MCU's bootloader: the image is walked
// line by line, every record line decoded (fw_records.cpp) and sent as one
// plain I2C write of the command byte and the binary record, in file order
// and back to back. No packet error code, nothing read back: a record is
// taken when the bootloader acknowledged every byte of its write.
//
// Lines end at CR or LF; a CR or LF right after that ends the same line, so
// CR LF, LF CR, CR CR and LF LF are one line end. Bytes after the last line
// end are an unterminated tail: not sent, counted in *left.
#include <linux/delay.h>
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/types.h>

#include "firmware/orv_firmware.h"

/*
 * A record write that the bootloader does not acknowledge (it programs the
 * previous record, or the bus glitched) is sent again after 100 ms, up to 11
 * attempts: at most 10 pauses, 1 s per record. Records that go through are
 * not paced at all: the image takes as long as its writes, 22 bytes of a
 * full record at 400 kHz being (1 + 9 + 22 x 9 + 1) bits = 522.5 us.
 */
constexpr int ORV_FW_WRITE_ATTEMPTS = 11;
constexpr unsigned int ORV_FW_WRITE_RETRY_MS = 100;

/* A record write: the command byte, the header, the data, the checksum. */
constexpr u16 ORV_FW_WRITE_OVERHEAD = 1 + ORV_FW_RECORD_HEADER + 1;

/* One prepared record write, by the retry rule. 0 once acknowledged, else -1. */
static int flash_send(struct i2c_client *client, struct i2c_msg *msg)
{
	int attempt, ret;

	for (attempt = 1;; attempt++) {
		ret = i2c_transfer(client->adapter, msg, 1);
		if (ret == 1)
			return 0;
		printk(KERN_ERR "Module %s: I2C send failed, %d\n", KBUILD_MODNAME, ret);
		if (attempt == ORV_FW_WRITE_ATTEMPTS)
			break;
		msleep(ORV_FW_WRITE_RETRY_MS);
	}
	printk(KERN_ERR "Module %s: Communication failure with MCU hardware, giving up\n",
	       KBUILD_MODNAME);
	return -1;
}

/*
 * The record line at line: decoded, it goes as count + 6 bytes; malformed,
 * a write of the address alone stands in for it, so the bootloader still
 * sees one write per record line. A record that decodes but fails its
 * checksum is corrupt: sending it would make the bootloader refuse it 11
 * times, and standing in for it would leave a gap in the programmed image,
 * so the walk stops there and the MCU stays in its bootloader.
 */
static int flash_record(struct i2c_client *client, u8 command, const u8 *line, const u8 *last)
{
	struct i2c_msg msg = {
		.addr = client->addr, .flags = 0, .len = 0, .buf = byte_buf,
	};

	switch (decode_record(line, last)) {
	case ORV_FW_RECORD_DECODED:
		msg.len = (u16)(byte_buf[ORV_FW_BUF_COUNT] + ORV_FW_WRITE_OVERHEAD);
		break;
	case ORV_FW_RECORD_MALFORMED:
		break;
	case ORV_FW_RECORD_BAD_CHECKSUM:
		printk(KERN_ERR "Module %s: Record checksum error, giving up\n", KBUILD_MODNAME);
		return -1;
	}
	byte_buf[ORV_FW_BUF_COMMAND] = command;
	return flash_send(client, &msg);
}

/*
 * Neither a record nor a comment. Its first two bytes are shown; a line
 * whose first byte is the image's last (a line end, then) shows 00 for the
 * second, as if the image went on with a NUL.
 */
static void flash_bad_line(const u8 *line, const u8 *last)
{
	printk("Module %s: Did not get proper start code: %02X %02X\n", KBUILD_MODNAME,
	       line[0], line < last ? line[1] : 0);
}

int flash_write(struct i2c_client *client, u8 command, const u8 *image, size_t image_size,
		u32 *left)
{
	const u8 *last, *line, *end;

	*left = 0;
	if (!image_size)
		return 0;

	last = image + image_size - 1;
	line = image;
	end = find_newline(line, last);
	if (!end) {
		*left = (u32)image_size;
		return 0;
	}

	for (;;) {
		if (line[0] == ORV_FW_START_RECORD) {
			if (flash_record(client, command, line, last)) {
				*left = (u32)(image_size - (size_t)(line - image));
				return -1;
			}
		} else if (line[0] != ORV_FW_START_COMMENT) {
			flash_bad_line(line, last);
		}

		line = next_line(end, last);
		if (!line)
			return 0;
		end = find_newline(line, last);
		if (!end) {
			*left = (u32)(last - line + 1);
			return 0;
		}
	}
}
