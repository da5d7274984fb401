/*
 * Declares two sleeping delays, so neither may be called in atomic context.
 */
#ifndef _LINUX_DELAY_H
#define _LINUX_DELAY_H

#include <linux/compiler.h>

__KAPI_BEGIN
void msleep(unsigned int msecs);
void usleep_range(unsigned long min, unsigned long max);
__KAPI_END

#endif
