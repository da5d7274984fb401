/*
 * Firmware upgrade of the pan MCU: the image records of an Intel HEX file
 * (fw_records.cpp), their transfer to the MCU's bootloader (flash_write.cpp)
 * and the upgrade procedure run at probe (fw_upgrade.cpp).
 */
#ifndef _ORV_FIRMWARE_H
#define _ORV_FIRMWARE_H

#include <linux/i2c.h>
#include <linux/types.h>

/*
 * One binary record as the bootloader takes it: the command byte, then the
 * record's count, address (high, low), type, data and checksum. A record
 * carries at most 16 data bytes: 1 + 4 + 16 + 1 = 22 bytes.
 */
constexpr unsigned int ORV_FW_RECORD_DATA_MAX = 16;
constexpr unsigned int ORV_FW_RECORD_HEADER = 4;	/* count, address high, low, type */
constexpr unsigned int ORV_FW_BYTE_BUF_SIZE = 1 + ORV_FW_RECORD_HEADER + ORV_FW_RECORD_DATA_MAX + 1;
static_assert(ORV_FW_BYTE_BUF_SIZE == 22, "command, header, 16 data bytes, checksum");

/* byte_buf indexes */
constexpr unsigned int ORV_FW_BUF_COMMAND = 0;
constexpr unsigned int ORV_FW_BUF_COUNT = 1;
constexpr unsigned int ORV_FW_BUF_DATA = 1 + ORV_FW_RECORD_HEADER;

/* Text of one diagnostic dump line (16 values of 3 characters and a NUL fit). */
constexpr unsigned int ORV_FW_HEXDUMP_BUF_SIZE = 16384;

/*
 * Module-wide buffers, shared by all transfers without a lock: only the
 * probe of the pan MCU runs an upgrade, one at a time.
 */
extern u8 byte_buf[ORV_FW_BYTE_BUF_SIZE];
extern char hexdump_buf[ORV_FW_HEXDUMP_BUF_SIZE];

/* What the decoding of one record line found. */
enum orv_fw_record {
	ORV_FW_RECORD_DECODED,		/* count + 5 bytes from byte_buf[1], checksum verified */
	ORV_FW_RECORD_BAD_CHECKSUM,	/* every pair converted, the sum is not 0 */
	ORV_FW_RECORD_MALFORMED,	/* a pair failed, lay past the image, or count > 16 */
};

/*
 * The first CR or LF from start up to end (inclusive), or NULL when there is
 * none or start lies after end.
 */
const u8 *find_newline(const u8 *start, const u8 *end);
/* Two characters as one byte with kstrtoul base 16: 0, or -1 (*byte untouched). */
int hexdigits2byte(const char *digits, u8 *byte);
/* 1 when the n bytes sum to 0 modulo 256 (also for n <= 0), else 0. */
int verify_data_record(const u8 *data, int n);
/* The record line whose ':' is at line, within an image ending at last. */
enum orv_fw_record decode_record(const u8 *line, const u8 *last);
/* Diagnostic dump to the kernel log, 16 values a line, at the default level. */
void hexdump(const u8 *data, int count);

/*
 * Sends the image's records to the bootloader, each as one write of command
 * and record. 0 when the walk reached the image's end, -1 when a record was
 * not taken (a write still refused after 11 attempts, or a record whose
 * checksum does not verify). *left: bytes not processed, from the start of
 * the line the walk stopped at. Sleeps.
 */
int flash_write(struct i2c_client *client, u8 command, const u8 *image, size_t image_size,
		u32 *left);

/*
 * Brings the MCU to the firmware of its file "<name>.hex" and leaves it
 * running its firmware: 0, or -EIO. force: replace a current firmware that
 * is not older than the file. Process context; sleeps for seconds.
 */
int orv_i2c_flash_upgrade(struct i2c_client *client, u8 force);

#endif /* _ORV_FIRMWARE_H */
