/* struct firmware as the kernel lays it out: size, data and the loader's
 * own pointer (no page list in this kernel). */
#ifndef _ORV_KMOD_FIRMWARE_H
#define _ORV_KMOD_FIRMWARE_H

#include <kmod/layout.h>

struct firmware {
	size_t size;
	const u8 *data;
	void *priv;
};

ORV_KL_CHECK_SIZE(firmware);
ORV_KL_CHECK_FIELD(firmware, size);
ORV_KL_CHECK_FIELD(firmware, data);
ORV_KL_CHECK_FIELD(firmware, priv);

#endif
