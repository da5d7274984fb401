/* The kernel's list_head is the port boundary's. */
#ifndef _ORV_KMOD_TYPES_H
#define _ORV_KMOD_TYPES_H

#include <kmod/layout.h>

ORV_KL_CHECK_SIZE(list_head);
ORV_KL_CHECK_FIELD(list_head, next);
ORV_KL_CHECK_FIELD(list_head, prev);

#endif
