// SPDX-License-Identifier: GPL-2.0
/*
 * The module's entry points, and the port boundary's log, formatting and
 * string-to-integer calls, against this kernel.
 *
 * The driver's objects define init_module and cleanup_module of their own
 * (module_init of the port boundary); the build renames them
 * orv_cxx_init_module and orv_cxx_cleanup_module, and the module's real
 * entry points here call them. The metadata (license, description) is the
 * driver's own .modinfo.
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/printk.h>
#include <linux/workqueue.h>

int orv_cxx_init_module(void);
void orv_cxx_cleanup_module(void);

/* The port boundary's system_wq is a variable the module reads. */
struct workqueue_struct *orv_shim_system_wq;

static int __init orv_shim_init(void)
{
	orv_shim_system_wq = system_wq;
	return orv_cxx_init_module();
}

static void __exit orv_shim_exit(void)
{
	orv_cxx_cleanup_module();
}

module_init(orv_shim_init);
module_exit(orv_shim_exit);

/* printk is a macro over _printk here; vprintk takes the level from the text. */
int orv_shim_printk(const char *fmt, ...)
{
	va_list args;
	int ret;

	va_start(args, fmt);
	ret = vprintk(fmt, args);
	va_end(args);
	return ret;
}

/* The port boundary binds its formatting calls to these names. */
int orv_shim_kernel_snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int ret;

	va_start(args, fmt);
	ret = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return ret;
}

int orv_shim_kernel_scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int ret;

	va_start(args, fmt);
	ret = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return ret;
}

int orv_shim_kernel_sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	int ret;

	va_start(args, fmt);
	ret = vsprintf(buf, fmt, args);
	va_end(args);
	return ret;
}

/* Not exported here (no atomic-sleep debugging): the kernel's own no-op. */
void orv_shim___might_sleep(const char *file, int line)
{
	might_sleep();
}

/*
 * The driver's platform is a 32-bit kernel, where long is 32 bits: its
 * kstrtoul and kstrtol refuse what does not fit 32 bits with -ERANGE. This
 * kernel's long is 64 bits, so the 32-bit conversions stand in.
 */
int orv_shim_kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	unsigned int value;
	int ret = kstrtouint(s, base, &value);

	if (!ret)
		*res = value;
	return ret;
}

int orv_shim_kstrtol(const char *s, unsigned int base, long *res)
{
	int value;
	int ret = kstrtoint(s, base, &value);

	if (!ret)
		*res = value;
	return ret;
}

int orv_shim_kstrtou16(const char *s, unsigned int base, u16 *res)
{
	return kstrtou16(s, base, res);
}
