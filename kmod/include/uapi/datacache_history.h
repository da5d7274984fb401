/* What the datacache module shows user space under /sys/kernel/datacache:
 *
 *   <name>          the record's last value, `size` bytes (zeros before the
 *                   first write)
 *   history/<name>  struct datacache_history_head, then `entries` entries,
 *                   oldest first, each a struct datacache_history_entry
 *                   followed by the record's bytes padded to 8
 *
 * A history file has a fixed size (room for `depth` entries); the room past
 * the last entry reads as zeros. One read(2) of up to a page is taken under
 * the record's lock; a longer file is read in pieces, and a write between
 * them shows as a gap in the entries' sequence numbers.
 *
 * Compiles as C and C++, in the kernel and in user space. */
#ifndef _UAPI_DATACACHE_HISTORY_H
#define _UAPI_DATACACHE_HISTORY_H

#include <linux/types.h>

struct datacache_history_head {
	__u32 handle;	/* the record's handle: records in order of creation */
	__u32 size;	/* bytes of one record */
	__u32 depth;	/* entries kept */
	__u32 entries;	/* entries that follow (at most depth) */
	__u64 writes;	/* every write since creation */
	__s32 flags;	/* as given at creation */
	__u32 reserved;
};

struct datacache_history_entry {
	__u64 seq;		/* 1 for the record's first write */
	__s64 time_ns;		/* CLOCK_MONOTONIC of the write */
	__u32 stamp_sec;	/* the time value the writer passed */
	__u32 stamp_nsec;
	__s32 flags;		/* as given at the write */
	__u32 reserved;
};

#define DATACACHE_HISTORY_ALIGN 8

#endif
