/*
 * Firmware upgrade of the pan MCU: the image records of an Intel HEX file
 * (fw_records.cpp), the check of a whole image (flash_check.cpp), their
 * transfer to the MCU's bootloader (flash_write.cpp) and the upgrade
 * procedure run at probe (fw_upgrade.cpp).
 */
#ifndef _ORV_FIRMWARE_H
#define _ORV_FIRMWARE_H

#include <linux/firmware.h>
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
constexpr unsigned int ORV_FW_BUF_TYPE = 4;
constexpr unsigned int ORV_FW_BUF_DATA = 1 + ORV_FW_RECORD_HEADER;

/*
 * Record types: Intel HEX knows 00 (data) to 05; 01 ends the file, without
 * data. The address records have lengths of their own: 02 (extended
 * segment) and 04 (extended linear) 2 bytes, 03 (start segment) and 05
 * (start linear) 4 bytes.
 */
constexpr u8 ORV_FW_TYPE_DATA = 0x00;
constexpr u8 ORV_FW_TYPE_EOF = 0x01;
constexpr u8 ORV_FW_TYPE_SEGMENT = 0x02;
constexpr u8 ORV_FW_TYPE_START_SEGMENT = 0x03;
constexpr u8 ORV_FW_TYPE_LINEAR = 0x04;
constexpr u8 ORV_FW_TYPE_START_LINEAR = 0x05;
constexpr u8 ORV_FW_TYPE_MAX = ORV_FW_TYPE_START_LINEAR;
constexpr u8 ORV_FW_EXTENDED_ADDRESS_LEN = 2;
constexpr u8 ORV_FW_START_ADDRESS_LEN = 4;

/* First characters of the line kinds. */
constexpr u8 ORV_FW_START_RECORD = ':';
constexpr u8 ORV_FW_START_COMMENT = ';';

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
/*
 * The start of the line after the one whose line end is at end: past it,
 * and past a second CR or LF right after it. NULL when that lies past last.
 */
const u8 *next_line(const u8 *end, const u8 *last);
/* The record line whose ':' is at line, within an image ending at last. */
enum orv_fw_record decode_record(const u8 *line, const u8 *last);
/* Diagnostic dump to the kernel log, 16 values a line, at the default level. */
void hexdump(const u8 *data, int count);

/* What the check of a whole image found: the first reason to refuse it. */
enum orv_fw_check {
	ORV_FW_CHECK_OK,
	ORV_FW_CHECK_MALFORMED,		/* a pair that fails, count > 16, a count its type has not */
	ORV_FW_CHECK_CHECKSUM,		/* the record's bytes do not sum to 0 */
	ORV_FW_CHECK_TYPE,		/* a record type above 05 */
	ORV_FW_CHECK_NO_LINE_END,	/* a record line flash_write would leave unsent */
	ORV_FW_CHECK_NO_EOF,		/* no end-of-file record at all */
	ORV_FW_CHECK_AFTER_EOF,		/* a record line after the end-of-file record */
};

/*
 * Walks the whole image as flash_write would, sending and logging nothing:
 * ORV_FW_CHECK_OK when every record line decodes with a known type, the
 * length of its type and a line end, and the last of them is the
 * end-of-file record. Otherwise the
 * first reason found, and in *line the line it was found on, counted from 1
 * as an editor counts lines (an LF ends one; for ORV_FW_CHECK_NO_EOF the
 * image's last line). Uses byte_buf.
 */
enum orv_fw_check flash_check(const u8 *image, size_t image_size, unsigned int *line);
/* The text of a reason, as the refusal names it ("malformed record", ...). */
const char *flash_check_reason(enum orv_fw_check result);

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
 * The version trailer of the firmware file (its last characters, decimal),
 * logged with the file's size; ORV_FW_VERSION_UNKNOWN when it does not
 * convert.
 */
constexpr u16 ORV_FW_VERSION_UNKNOWN = 65535;
u16 orv_fw_file_version(struct i2c_client *client, const struct firmware *fw);

/*
 * Brings the MCU to the firmware of its file "<name>.hex" and leaves it
 * running its firmware: 0, or -EIO. force: replace a current firmware that
 * is not older than the file. Process context; sleeps for seconds.
 */
int orv_i2c_flash_upgrade(struct i2c_client *client, u8 force);

#endif /* _ORV_FIRMWARE_H */
