// Check of a whole firmware image before any of it goes to the MCU. The
// transfer (flash_write.cpp) is committed once it starts: the MCU has left
// its application for the bootloader, and every record sent is programmed.
// A record it cannot send as written (malformed, replaced by a write of the
// address alone; a bad checksum, which stops it; a record line without a
// line end, never sent) or an image that does not end in the end-of-file
// record would leave the MCU with a hole in its flash, or in its bootloader.
// So the upgrade first walks the image here with the transfer's own line
// rules and record decoding, sending and logging nothing, and refuses the
// file on the first reason found.
//
// Comment lines and lines that are neither records nor comments ("S0",
// empty lines) send nothing: they are no reason to refuse a file.
#include <linux/kernel.h>
#include <linux/types.h>

#include "firmware/orv_firmware.h"

const char *flash_check_reason(enum orv_fw_check result)
{
	switch (result) {
	case ORV_FW_CHECK_OK:
		return "accepted";
	case ORV_FW_CHECK_MALFORMED:
		return "malformed record";
	case ORV_FW_CHECK_CHECKSUM:
		return "record checksum error";
	case ORV_FW_CHECK_TYPE:
		return "unknown record type";
	case ORV_FW_CHECK_NO_LINE_END:
		return "record without line end";
	case ORV_FW_CHECK_NO_EOF:
		return "no end-of-file record";
	case ORV_FW_CHECK_AFTER_EOF:
		return "record after the end-of-file record";
	}
	return "unknown";
}

/*
 * The line of the byte at p as an editor numbers it: 1 and one more for
 * every LF before it. A CR LF pair holds one LF; a lone CR, which ends a
 * line for the transfer, starts none in an editor.
 */
static unsigned int flash_check_line(const u8 *image, const u8 *p)
{
	unsigned int line = 1;

	for (; image < p; image++)
		line += *image == '\n';
	return line;
}

/*
 * Whether a record of a known type has the length of its type. The
 * bootloader refuses one that has not, every time: the walk would give up
 * on it with the MCU left in its bootloader.
 */
static bool flash_check_count_fits(u8 type, u8 count)
{
	switch (type) {
	case ORV_FW_TYPE_DATA:
		return true;
	case ORV_FW_TYPE_EOF:
		return count == 0;
	case ORV_FW_TYPE_SEGMENT:
	case ORV_FW_TYPE_LINEAR:
		return count == ORV_FW_EXTENDED_ADDRESS_LEN;
	case ORV_FW_TYPE_START_SEGMENT:
	case ORV_FW_TYPE_START_LINEAR:
		return count == ORV_FW_START_ADDRESS_LEN;
	default:
		return false;
	}
}

/* The record line at line, decoded as the transfer decodes it. */
static enum orv_fw_check flash_check_record(const u8 *line, const u8 *last, bool *eof)
{
	u8 count, type;

	switch (decode_record(line, last)) {
	case ORV_FW_RECORD_MALFORMED:
		return ORV_FW_CHECK_MALFORMED;
	case ORV_FW_RECORD_BAD_CHECKSUM:
		return ORV_FW_CHECK_CHECKSUM;
	case ORV_FW_RECORD_DECODED:
		break;
	}
	count = byte_buf[ORV_FW_BUF_COUNT];
	type = byte_buf[ORV_FW_BUF_TYPE];
	if (type > ORV_FW_TYPE_MAX)
		return ORV_FW_CHECK_TYPE;
	if (!flash_check_count_fits(type, count))
		return ORV_FW_CHECK_MALFORMED;
	if (type == ORV_FW_TYPE_EOF)
		*eof = true;
	return ORV_FW_CHECK_OK;
}

enum orv_fw_check flash_check(const u8 *image, size_t image_size, unsigned int *line)
{
	enum orv_fw_check found;
	const u8 *last, *start, *end;
	bool eof = false;

	*line = 1;
	if (!image_size)
		return ORV_FW_CHECK_NO_EOF;

	last = image + image_size - 1;
	for (start = image; start; start = next_line(end, last)) {
		end = find_newline(start, last);
		if (start[0] == ORV_FW_START_RECORD) {
			if (!end)
				found = ORV_FW_CHECK_NO_LINE_END;
			else if (eof)
				found = ORV_FW_CHECK_AFTER_EOF;
			else
				found = flash_check_record(start, last, &eof);
			if (found != ORV_FW_CHECK_OK) {
				*line = flash_check_line(image, start);
				return found;
			}
		}
		/* Bytes after the last line end: the transfer ends before them. */
		if (!end)
			break;
	}
	if (eof)
		return ORV_FW_CHECK_OK;
	*line = flash_check_line(image, last);
	return ORV_FW_CHECK_NO_EOF;
}
