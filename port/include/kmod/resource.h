/* The kernel's struct resource is the port boundary's. */
#ifndef _ORV_KMOD_RESOURCE_H
#define _ORV_KMOD_RESOURCE_H

#include <kmod/layout.h>

/* A mismatch in size, alignment or any field below stops the build, since this header adds no gaps
   to absorb a difference. */
ORV_KL_CHECK_SIZE(resource);
ORV_KL_CHECK_FIELD(resource, start);
ORV_KL_CHECK_FIELD(resource, end);
ORV_KL_CHECK_FIELD(resource, name);
ORV_KL_CHECK_FIELD(resource, flags);
ORV_KL_CHECK_FIELD(resource, desc);
ORV_KL_CHECK_FIELD(resource, parent);
ORV_KL_CHECK_FIELD(resource, sibling);
ORV_KL_CHECK_FIELD(resource, child);

#endif
