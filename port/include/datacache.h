/* The datacache sibling module: named records of fixed size that other
 * modules of the camera read. */
#ifndef _DATACACHE_H
#define _DATACACHE_H

#include <linux/types.h>
#include <linux/compiler.h>

/* Time stamp of a record write: two 32-bit words, passed by value. */
struct datacache_time {
	u32 sec;
	u32 nsec;
};

__KAPI_BEGIN
/* Creates the record NAME of SIZE bytes; a handle (0 or more) or a negative errno. */
int datacache_create(const char *name, int flags, unsigned int size, int depth);
/* Publishes a record; the record is copied in full during the call. */
int datacache_write(int handle, int flags, const void *record, struct datacache_time time);
__KAPI_END

#endif
