// SPDX-License-Identifier: GPL-2.0
/*
 * Device names, misc devices, sysfs, the firmware loader and interrupts of
 * the port boundary against this kernel's: their records have the kernel's
 * layout in the module, so the calls pass through (dev_name is an inline
 * here).
 */
#include <linux/device.h>
#include <linux/firmware.h>
#include <linux/interrupt.h>
#include <linux/miscdevice.h>
#include <linux/sysfs.h>

const char *orv_shim_dev_name(const struct device *dev)
{
	return dev_name(dev);
}

int orv_shim_misc_register(struct miscdevice *misc)
{
	return misc_register(misc);
}

void orv_shim_misc_deregister(struct miscdevice *misc)
{
	misc_deregister(misc);
}

int orv_shim_sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp)
{
	return sysfs_create_group(kobj, grp);
}

void orv_shim_sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp)
{
	sysfs_remove_group(kobj, grp);
}

int orv_shim_sysfs_create_link(struct kobject *kobj, struct kobject *target, const char *name)
{
	return sysfs_create_link(kobj, target, name);
}

void orv_shim_sysfs_remove_link(struct kobject *kobj, const char *name)
{
	sysfs_remove_link(kobj, name);
}

int orv_shim_request_firmware(const struct firmware **fw, const char *name, struct device *device)
{
	return request_firmware(fw, name, device);
}

void orv_shim_release_firmware(const struct firmware *fw)
{
	release_firmware(fw);
}

int orv_shim_request_threaded_irq(unsigned int irq, irq_handler_t handler,
				  irq_handler_t thread_fn, unsigned long flags,
				  const char *name, void *dev)
{
	return request_threaded_irq(irq, handler, thread_fn, flags, name, dev);
}

void orv_shim_free_irq(unsigned int irq, void *dev_id)
{
	free_irq(irq, dev_id);
}
