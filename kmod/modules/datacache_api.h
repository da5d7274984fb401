/* The datacache API exactly as the port boundary declares it to the driver,
 * compiled here against the real kernel's headers: a signature that drifts
 * from the driver's view breaks this build. */
#ifndef ORV_KMOD_DATACACHE_API_H
#define ORV_KMOD_DATACACHE_API_H

#include <linux/compiler.h>

#ifndef __KAPI_BEGIN
#define __KAPI_BEGIN
#define __KAPI_END
#endif

#include ORV_DATACACHE_H

#endif
