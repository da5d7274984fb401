// Module start and stop.
#include <linux/kernel.h>
#include <linux/module.h>

static int __init orv_init(void)
{
	return 0;
}

static void __exit orv_exit(void)
{
}

module_init(orv_init);
module_exit(orv_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("orvKestane MCU driver");
