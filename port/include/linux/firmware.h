#ifndef _LINUX_FIRMWARE_H
#define _LINUX_FIRMWARE_H

#include <linux/types.h>
#include <linux/compiler.h>

struct device;

/* A firmware file loaded whole into memory; read only, not NUL-terminated. */
#ifdef ORV_KMOD
#include <kmod/firmware.h>
#else
struct firmware {
	size_t size;
	const u8 *data;
	struct page **pages;
	void *priv;	/* the loader's own record */
};
#endif

__KAPI_BEGIN
/*
 * Loads the file `name` from the firmware search path. 0 and *fw set, or a
 * negative errno and *fw NULL: -ENOENT when no directory holds the file,
 * -EINVAL for an empty name, a name with a ".." component, an empty file or
 * one that is not a regular file. May sleep.
 */
int request_firmware(const struct firmware **fw, const char *name, struct device *device);
/* Hands the object back; NULL is allowed. */
void release_firmware(const struct firmware *fw);
__KAPI_END

#endif
