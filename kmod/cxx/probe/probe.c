// SPDX-License-Identifier: GPL-2.0
/* Only here so that kbuild has an object to build. */
#include <linux/module.h>
MODULE_LICENSE("GPL");
