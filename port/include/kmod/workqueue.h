/* The kernel's work_struct is the port boundary's (without lockdep). */
#ifndef _ORV_KMOD_WORKQUEUE_H
#define _ORV_KMOD_WORKQUEUE_H

#include <kmod/layout.h>

ORV_KL_CHECK_SIZE(work_struct);
ORV_KL_CHECK_FIELD(work_struct, data);
ORV_KL_CHECK_FIELD(work_struct, entry);
ORV_KL_CHECK_FIELD(work_struct, func);

#endif
