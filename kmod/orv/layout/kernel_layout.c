// SPDX-License-Identifier: GPL-2.0
/*
 * The layouts of the kernel's structures that the module embeds or whose
 * fields it touches, measured from this kernel's own headers, the way the
 * kernel measures its asm-offsets: each DEFINE leaves a "->NAME VALUE" line
 * in the assembly, which build-orv turns into orv_kernel_layout.h. The port
 * boundary's bodies for this kernel (port/include/kmod/) are built from
 * these numbers and check themselves against them. The constants the module
 * hands the kernel as they are (ORV_KC_*) are measured too, for the shim's
 * port_check.cpp.
 */
#include <linux/completion.h>
#include <linux/device.h>
#include <linux/firmware.h>
#include <linux/fs.h>
#include <linux/hrtimer.h>
#include <linux/i2c.h>
#include <linux/interrupt.h>
#include <linux/ioctl.h>
#include <linux/kbuild.h>
#include <linux/kobject.h>
#include <linux/list.h>
#include <linux/miscdevice.h>
#include <linux/mod_devicetable.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/poll.h>
#include <linux/sched.h>
#include <linux/semaphore.h>
#include <linux/spi/spi.h>
#include <linux/stat.h>
#include <linux/sysfs.h>
#include <linux/workqueue.h>

/* Size and alignment of a structure. */
#define LAYOUT(s)							\
	DEFINE(ORV_KL_##s##__SIZE, sizeof(struct s));			\
	DEFINE(ORV_KL_##s##__ALIGN, __alignof__(struct s))

/* A constant's value. */
#define CONSTANT(name) DEFINE(ORV_KC_##name, name)

/* Offset and size of one field. */
#define FIELD(s, f)							\
	OFFSET(ORV_KL_##s##_##f, s, f);					\
	DEFINE(ORV_KL_##s##_##f##__SIZE, sizeof_field(struct s, f))

static void __used locks(void)
{
	LAYOUT(list_head);
	FIELD(list_head, next);
	FIELD(list_head, prev);

	LAYOUT(mutex);
	FIELD(mutex, owner);
	FIELD(mutex, wait_lock);
	FIELD(mutex, wait_list);

	/*
	 * What a static mutex must carry in a kernel with lock debugging (the
	 * kernel's __MUTEX_INITIALIZER): the mutex's magic (its own address)
	 * and lockdep map, its wait lock's magic, owner and lockdep map.
	 */
	DEFINE(ORV_KC_DEBUG_MUTEXES, IS_ENABLED(CONFIG_DEBUG_MUTEXES));
	DEFINE(ORV_KC_DEBUG_SPINLOCK, IS_ENABLED(CONFIG_DEBUG_SPINLOCK));
	DEFINE(ORV_KC_DEBUG_LOCK_ALLOC, IS_ENABLED(CONFIG_DEBUG_LOCK_ALLOC));
	LAYOUT(raw_spinlock);
#ifdef CONFIG_DEBUG_MUTEXES
	FIELD(mutex, magic);
#endif
#ifdef CONFIG_DEBUG_SPINLOCK
	FIELD(raw_spinlock, magic);
	FIELD(raw_spinlock, owner_cpu);
	FIELD(raw_spinlock, owner);
	CONSTANT(SPINLOCK_MAGIC);
#endif
#ifdef CONFIG_DEBUG_LOCK_ALLOC
	FIELD(mutex, dep_map);
	FIELD(raw_spinlock, dep_map);
	LAYOUT(lockdep_map);
	FIELD(lockdep_map, name);
	FIELD(lockdep_map, wait_type_inner);
	CONSTANT(LD_WAIT_SPIN);
	CONSTANT(LD_WAIT_SLEEP);
#endif

	LAYOUT(semaphore);
	FIELD(semaphore, count);
	FIELD(semaphore, wait_list);

	LAYOUT(completion);
	FIELD(completion, done);
}

static void __used timers_and_work(void)
{
	LAYOUT(hrtimer);
	FIELD(hrtimer, function);

	// With 64-bit pointers and no lockdep: data at 0, entry (two pointers) at 8, func at 24, 32
	// bytes in all.
	LAYOUT(work_struct);
	FIELD(work_struct, data);
	FIELD(work_struct, entry);
	FIELD(work_struct, func);
}

static void __used device_model(void)
{
	LAYOUT(kobject);
	FIELD(kobject, name);
	FIELD(kobject, parent);
	FIELD(kobject, ktype);
	FIELD(kobject, sd);

	LAYOUT(device);
	FIELD(device, kobj);
	FIELD(device, parent);
	FIELD(device, init_name);
	// Emits ORV_KL_device_driver__SIZE, the size of this pointer field. LAYOUT(device_driver)
	// would emit the same name for the whole structure, so the two cannot stand together; check
	// joined names when adding entries.
	FIELD(device, driver);
	FIELD(device, platform_data);
	FIELD(device, driver_data);
	FIELD(device, release);

	LAYOUT(resource);
	FIELD(resource, start);
	FIELD(resource, end);
	FIELD(resource, name);
	FIELD(resource, flags);
	FIELD(resource, desc);
	FIELD(resource, parent);
	FIELD(resource, sibling);
	FIELD(resource, child);

	LAYOUT(platform_device);
	FIELD(platform_device, name);
	FIELD(platform_device, id);
	// An embedded struct device, not a pointer: its field size equals ORV_KL_device__SIZE, and
	// num_resources lies beyond it.
	FIELD(platform_device, dev);
	FIELD(platform_device, num_resources);
	FIELD(platform_device, resource);

	LAYOUT(attribute);
	FIELD(attribute, name);
	FIELD(attribute, mode);

	LAYOUT(attribute_group);
	FIELD(attribute_group, name);
	FIELD(attribute_group, is_visible);
	FIELD(attribute_group, attrs);

	LAYOUT(device_attribute);
	FIELD(device_attribute, attr);
	FIELD(device_attribute, show);
	FIELD(device_attribute, store);

	LAYOUT(firmware);
	FIELD(firmware, size);
	FIELD(firmware, data);
	FIELD(firmware, priv);
}

static void __used files(void)
{
	// Only these slots are named, but the size covers the whole table: the kernel reads the other
	// slots too and takes NULL as not implemented.
	LAYOUT(file_operations);
	FIELD(file_operations, owner);
	FIELD(file_operations, poll);
	FIELD(file_operations, unlocked_ioctl);
	FIELD(file_operations, open);
	FIELD(file_operations, release);

	LAYOUT(miscdevice);
	FIELD(miscdevice, minor);
	FIELD(miscdevice, name);
	FIELD(miscdevice, fops);
	FIELD(miscdevice, parent);
	FIELD(miscdevice, this_device);
}

static void __used i2c(void)
{
	// i2c_transfer walks an array of these, so the size is also the stride. With 64-bit pointers
	// addr, flags and len sit at 0, 2 and 4, buf is aligned up to 8, and the size is 16.
	LAYOUT(i2c_msg);
	FIELD(i2c_msg, addr);
	FIELD(i2c_msg, flags);
	FIELD(i2c_msg, len);
	FIELD(i2c_msg, buf);

	LAYOUT(i2c_adapter);
	FIELD(i2c_adapter, dev);
	FIELD(i2c_adapter, nr);
	FIELD(i2c_adapter, name);

	LAYOUT(i2c_client);
	FIELD(i2c_client, flags);
	FIELD(i2c_client, addr);
	FIELD(i2c_client, name);
	FIELD(i2c_client, adapter);
	FIELD(i2c_client, dev);
	FIELD(i2c_client, irq);

	LAYOUT(i2c_board_info);
	FIELD(i2c_board_info, type);
	FIELD(i2c_board_info, flags);
	FIELD(i2c_board_info, addr);
	FIELD(i2c_board_info, platform_data);
	FIELD(i2c_board_info, irq);

	LAYOUT(i2c_device_id);
	FIELD(i2c_device_id, name);
	FIELD(i2c_device_id, driver_data);
}

static void __used constants(void)
{
	CONSTANT(CLOCK_MONOTONIC);
	CONSTANT(HRTIMER_MODE_ABS);
	CONSTANT(HRTIMER_MODE_REL);
	CONSTANT(HRTIMER_NORESTART);
	CONSTANT(HRTIMER_RESTART);
	CONSTANT(I2C_NAME_SIZE);
	CONSTANT(I2C_M_RD);
	CONSTANT(I2C_CLIENT_TEN);
	CONSTANT(SPI_CPHA);
	CONSTANT(SPI_CPOL);
	CONSTANT(SPI_CS_HIGH);
	CONSTANT(SPI_LSB_FIRST);
	CONSTANT(PLATFORM_DEVID_NONE);
	CONSTANT(IRQF_TRIGGER_RISING);
	CONSTANT(IRQF_TRIGGER_FALLING);
	CONSTANT(IRQF_TRIGGER_HIGH);
	CONSTANT(IRQF_TRIGGER_LOW);
	CONSTANT(IRQF_SHARED);
	CONSTANT(IRQF_ONESHOT);
	CONSTANT(IRQ_NONE);
	CONSTANT(IRQ_HANDLED);
	CONSTANT(IRQ_WAKE_THREAD);
	CONSTANT(MAX_SCHEDULE_TIMEOUT);
	CONSTANT(EPERM);
	CONSTANT(ENOENT);
	CONSTANT(EINTR);
	CONSTANT(EIO);
	CONSTANT(ENXIO);
	CONSTANT(E2BIG);
	CONSTANT(ENOEXEC);
	CONSTANT(EAGAIN);
	CONSTANT(ENOMEM);
	CONSTANT(EACCES);
	CONSTANT(EFAULT);
	CONSTANT(EBUSY);
	CONSTANT(EEXIST);
	CONSTANT(ENODEV);
	CONSTANT(EINVAL);
	CONSTANT(ENOTTY);
	CONSTANT(ENOSPC);
	CONSTANT(ERANGE);
	CONSTANT(EDEADLK);
	CONSTANT(EBADMSG);
	CONSTANT(EOPNOTSUPP);
	CONSTANT(ESHUTDOWN);
	CONSTANT(ETIMEDOUT);
	CONSTANT(EREMOTEIO);
	/* The ioctl encoding: the driver's command numbers are made with it. */
	DEFINE(ORV_KC_IOC_NONE, _IOC_NONE);
	DEFINE(ORV_KC_IOC_READ, _IOC_READ);
	DEFINE(ORV_KC_IOC_WRITE, _IOC_WRITE);
	DEFINE(ORV_KC_IOC_SIZEBITS, _IOC_SIZEBITS);
	DEFINE(ORV_KC_IOC_DIRBITS, _IOC_DIRBITS);
	CONSTANT(MISC_DYNAMIC_MINOR);
	CONSTANT(POLLIN);
	CONSTANT(POLLPRI);
	CONSTANT(POLLOUT);
	CONSTANT(POLLERR);
	CONSTANT(POLLHUP);
	CONSTANT(POLLNVAL);
	CONSTANT(POLLRDNORM);
	CONSTANT(POLLRDBAND);
	CONSTANT(S_IFMT);
	CONSTANT(S_IRUSR);
	CONSTANT(S_IWUSR);
	CONSTANT(S_IXUSR);
	CONSTANT(S_IRGRP);
	CONSTANT(S_IWGRP);
	CONSTANT(S_IROTH);
	CONSTANT(S_IWOTH);
}
