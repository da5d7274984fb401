// Records of a firmware image in Intel HEX form, as the bootloader takes
// them. The driver does not interpret the image: each record line becomes
// its binary form in byte_buf, checked by its checksum, and goes to the MCU
// unchanged.
//
// A record line is ':' and pairs of hex digits at fixed offsets from it:
// count at 1, address high at 3, low at 5, type at 7, count data bytes
// from 9, the checksum after them. The image is neither NUL-terminated nor
// writable, and no byte outside it is read: a pair that would reach past
// the last byte makes the record malformed without being looked at.
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/types.h>

#include "firmware/orv_firmware.h"

/* Offsets of the pairs in a record line, counted from its ':'. */
constexpr unsigned int ORV_FW_PAIR_COUNT = 1;
constexpr unsigned int ORV_FW_PAIR_ADDRESS = 3;	/* then low byte, type, data, checksum */
constexpr unsigned int ORV_FW_PAIR_CHARS = 2;

/* One dump line: 16 values of "%02X ". */
constexpr int ORV_FW_HEXDUMP_PER_LINE = 16;

u8 byte_buf[ORV_FW_BYTE_BUF_SIZE];
char hexdump_buf[ORV_FW_HEXDUMP_BUF_SIZE];

static bool is_line_end(u8 c)
{
	return c == '\r' || c == '\n';
}

const u8 *find_newline(const u8 *start, const u8 *end)
{
	if (start > end)
		return NULL;
	for (const u8 *p = start;; p++) {
		if (is_line_end(*p))
			return p;
		if (p == end)
			return NULL;
	}
}

const u8 *next_line(const u8 *end, const u8 *last)
{
	const u8 *line = end + 1;

	/* CR LF, LF CR, CR CR and LF LF each end one line. */
	if (line <= last && is_line_end(*line))
		line++;
	return line <= last ? line : NULL;
}

int hexdigits2byte(const char *digits, u8 *byte)
{
	/* kstrtoul's rules: "3a", "A\n" and "+A" convert; "0x", " A" do not. */
	char pair[ORV_FW_PAIR_CHARS + 1] = { digits[0], digits[1], '\0' };
	unsigned long value;

	if (kstrtoul(pair, 16, &value))
		return -1;
	*byte = (u8)value;
	return 0;
}

int verify_data_record(const u8 *data, int n)
{
	u8 sum = 0;

	for (int i = 0; i < n; i++)
		sum = (u8)(sum + data[i]);
	return sum == 0;
}

/* The pair at offset of the line into *byte; false if it fails or lies past last. */
static bool decode_pair(const u8 *line, const u8 *last, unsigned int offset, u8 *byte)
{
	if ((size_t)(last - line) < offset + ORV_FW_PAIR_CHARS - 1)
		return false;
	return hexdigits2byte((const char *)line + offset, byte) == 0;
}

enum orv_fw_record decode_record(const u8 *line, const u8 *last)
{
	unsigned int i, bytes;
	u8 count;

	if (!decode_pair(line, last, ORV_FW_PAIR_COUNT, &count) || count > ORV_FW_RECORD_DATA_MAX)
		return ORV_FW_RECORD_MALFORMED;
	byte_buf[ORV_FW_BUF_COUNT] = count;

	/* Address high and low, type, the data, the checksum: count + 4 pairs. */
	bytes = ORV_FW_RECORD_HEADER + count + 1;
	for (i = 1; i < bytes; i++) {
		if (!decode_pair(line, last, ORV_FW_PAIR_ADDRESS + ORV_FW_PAIR_CHARS * (i - 1),
				 &byte_buf[ORV_FW_BUF_COUNT + i]))
			return ORV_FW_RECORD_MALFORMED;
	}
	if (!verify_data_record(&byte_buf[ORV_FW_BUF_COUNT], (int)bytes))
		return ORV_FW_RECORD_BAD_CHECKSUM;
	return ORV_FW_RECORD_DECODED;
}

void hexdump(const u8 *data, int count)
{
	size_t len = 0;

	hexdump_buf[0] = '\0';
	for (int i = 0; i < count; i++) {
		len += scnprintf(hexdump_buf + len, sizeof(hexdump_buf) - len, "%02X ", data[i]);
		if ((i + 1) % ORV_FW_HEXDUMP_PER_LINE == 0) {
			printk("%s\n", hexdump_buf);
			hexdump_buf[0] = '\0';
			len = 0;
		}
	}
	printk("%s\n", hexdump_buf);
}
