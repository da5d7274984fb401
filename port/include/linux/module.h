/* Module descriptor. module_init and module_exit export the module's two
 * entry points; the metadata strings go to the .modinfo section, which the
 * loader reads from the object file as modinfo(8) does. Nothing else of the
 * module is exported: the host reaches its other symbols through kallsyms. */
#ifndef _LINUX_MODULE_H
#define _LINUX_MODULE_H

#include <linux/compiler.h>

/* The module's own record; the host fills it at load. */
struct module {
	char name[56];
	void *host;
};

__KAPI_BEGIN
extern struct module __this_module;
__KAPI_END

#define THIS_MODULE (&__this_module)

#define __MODULE_INFO_ID2(a, b) a##b
#define __MODULE_INFO_ID(a, b) __MODULE_INFO_ID2(a, b)
#define MODULE_INFO(tag, info)                                                      \
	static const char __MODULE_INFO_ID(__modinfo_, __COUNTER__)[]                \
		__attribute__((section(".modinfo"), used, aligned(1))) = #tag "=" info

#define MODULE_LICENSE(text) MODULE_INFO(license, text)
#define MODULE_DESCRIPTION(text) MODULE_INFO(description, text)
#define MODULE_AUTHOR(text) MODULE_INFO(author, text)

#ifdef __cplusplus
#define __MODULE_ENTRY extern "C" __attribute__((visibility("default"), used))
#else
#define __MODULE_ENTRY __attribute__((visibility("default"), used))
#endif

#define module_init(fn)                                                            \
	MODULE_INFO(name, KBUILD_MODNAME);                                           \
	__attribute__((visibility("default"))) struct module __this_module;          \
	__MODULE_ENTRY int init_module(void) { return fn(); }
#define module_exit(fn) \
	__MODULE_ENTRY void cleanup_module(void) { fn(); }

#endif
