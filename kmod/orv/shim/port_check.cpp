// Build-time checks, compiled as the module's objects are (ORV_KMOD, the
// port boundary only):
// - the shim's view of the records it translates (port.h) is the port
//   boundary's, field for field;
// - the constants the module hands the kernel as they are (modes, flags,
//   message bits, poll events, errno values, file modes) have the kernel's values, as
//   measured from its headers into orv_kernel_layout.h.
#include <linux/delay.h>
#include <linux/errno.h>
#include <linux/hrtimer.h>
#include <linux/i2c.h>
#include <linux/interrupt.h>
#include <linux/ioctl.h>
#include <linux/irqreturn.h>
#include <linux/miscdevice.h>
#include <linux/platform_device.h>
#include <linux/poll.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/spi/spi.h>
#include <linux/stat.h>

#include "port.h"

// Arguments are bare struct tags, since the macro supplies the struct keyword. Size and alignment
// alone do not notice two members of equal size changing places: swapping name and owner, both
// pointers, would still pass here. That is why each record also gets SAME_FIELD lines.
#define SAME_LAYOUT(port, mirror)                                                  \
	static_assert(sizeof(struct port) == sizeof(struct mirror) &&               \
			      alignof(struct port) == alignof(struct mirror),         \
		      "port.h: struct " #mirror " is the size of struct " #port)
// Needs the member under the same name on both sides, so a rename on one side stops the build too.
// Only offsets are compared, not types or function signatures.
#define SAME_FIELD(port, mirror, f)                                                \
	static_assert(__builtin_offsetof(struct port, f) == __builtin_offsetof(struct mirror, f), \
		      "port.h: struct " #mirror ": " #f " where struct " #port " has it")

SAME_LAYOUT(device_driver, orv_port_device_driver);
SAME_FIELD(device_driver, orv_port_device_driver, name);
SAME_FIELD(device_driver, orv_port_device_driver, owner);

SAME_LAYOUT(i2c_driver, orv_port_i2c_driver);
SAME_FIELD(i2c_driver, orv_port_i2c_driver, probe);
// The port boundary's remove returns int while this kernel's returns nothing; orv_shim_i2c_remove
// calls through this pointer and drops the result.
SAME_FIELD(i2c_driver, orv_port_i2c_driver, remove);
SAME_FIELD(i2c_driver, orv_port_i2c_driver, driver);
SAME_FIELD(i2c_driver, orv_port_i2c_driver, id_table);

SAME_LAYOUT(platform_driver, orv_port_platform_driver);
SAME_FIELD(platform_driver, orv_port_platform_driver, probe);
SAME_FIELD(platform_driver, orv_port_platform_driver, remove);
SAME_FIELD(platform_driver, orv_port_platform_driver, driver);

// The length of modalias places everything behind it: with 32 bytes, platform_data starts at
// offset 32.
static_assert(SPI_NAME_SIZE == ORV_PORT_SPI_NAME_SIZE, "port.h: SPI_NAME_SIZE");
SAME_LAYOUT(spi_board_info, orv_port_spi_board_info);
SAME_FIELD(spi_board_info, orv_port_spi_board_info, modalias);
SAME_FIELD(spi_board_info, orv_port_spi_board_info, platform_data);
SAME_FIELD(spi_board_info, orv_port_spi_board_info, controller_data);
SAME_FIELD(spi_board_info, orv_port_spi_board_info, irq);
SAME_FIELD(spi_board_info, orv_port_spi_board_info, max_speed_hz);
SAME_FIELD(spi_board_info, orv_port_spi_board_info, bus_num);
SAME_FIELD(spi_board_info, orv_port_spi_board_info, chip_select);
SAME_FIELD(spi_board_info, orv_port_spi_board_info, mode);

// cs_change is a bit field: the fields around it pin it down.
SAME_LAYOUT(spi_transfer, orv_port_spi_transfer);
SAME_FIELD(spi_transfer, orv_port_spi_transfer, tx_buf);
SAME_FIELD(spi_transfer, orv_port_spi_transfer, rx_buf);
SAME_FIELD(spi_transfer, orv_port_spi_transfer, len);
// offsetof cannot be taken of a bit field, so cs_change has no line of its own. With 8-byte
// pointers len ends at 20 and bits_per_word sits at 21, which leaves byte 20 for cs_change.
SAME_FIELD(spi_transfer, orv_port_spi_transfer, bits_per_word);
SAME_FIELD(spi_transfer, orv_port_spi_transfer, delay_usecs);
SAME_FIELD(spi_transfer, orv_port_spi_transfer, speed_hz);
SAME_FIELD(spi_transfer, orv_port_spi_transfer, transfer_list);

SAME_LAYOUT(spi_message, orv_port_spi_message);
SAME_FIELD(spi_message, orv_port_spi_message, transfers);
SAME_FIELD(spi_message, orv_port_spi_message, spi);
SAME_FIELD(spi_message, orv_port_spi_message, status);
SAME_FIELD(spi_message, orv_port_spi_message, actual_length);

// Compared with port.h and not with the kernel's values, which differ. orv_shim_gfp switches on
// exactly these two numbers; any other makes the allocation return NULL.
static_assert(GFP_KERNEL == ORV_PORT_GFP_KERNEL && GFP_ATOMIC == ORV_PORT_GFP_ATOMIC,
	      "port.h: the allocation flags the shim translates");

// The name is pasted and quoted unexpanded, so EPERM gives ORV_KC_EPERM while (name) still expands
// to its value. Each name used here needs its CONSTANT line in kernel_layout.c, or the build fails
// on an undeclared ORV_KC_ name.
#define KERNEL_VALUE(name) static_assert((name) == ORV_KC_##name, #name " has the kernel's value")

KERNEL_VALUE(CLOCK_MONOTONIC);
KERNEL_VALUE(HRTIMER_MODE_ABS);
KERNEL_VALUE(HRTIMER_MODE_REL);
KERNEL_VALUE(HRTIMER_NORESTART);
KERNEL_VALUE(HRTIMER_RESTART);
// Sizes the name arrays inside I2C records, so another value would also shift the fields after
// them.
KERNEL_VALUE(I2C_NAME_SIZE);
KERNEL_VALUE(I2C_M_RD);
KERNEL_VALUE(I2C_CLIENT_TEN);
KERNEL_VALUE(SPI_CPHA);
KERNEL_VALUE(SPI_CPOL);
KERNEL_VALUE(SPI_CS_HIGH);
KERNEL_VALUE(SPI_LSB_FIRST);
KERNEL_VALUE(PLATFORM_DEVID_NONE);
// orv_shim_request_threaded_irq forwards its flags untouched, so these bits reach the kernel as
// the module set them.
KERNEL_VALUE(IRQF_TRIGGER_RISING);
KERNEL_VALUE(IRQF_TRIGGER_FALLING);
KERNEL_VALUE(IRQF_TRIGGER_HIGH);
KERNEL_VALUE(IRQF_TRIGGER_LOW);
KERNEL_VALUE(IRQF_SHARED);
KERNEL_VALUE(IRQF_ONESHOT);
KERNEL_VALUE(IRQ_NONE);
KERNEL_VALUE(IRQ_HANDLED);
KERNEL_VALUE(IRQ_WAKE_THREAD);
// The kernel defines it as LONG_MAX, so it follows the width of long; a smaller number would be
// taken as a real, finite timeout.
KERNEL_VALUE(MAX_SCHEDULE_TIMEOUT);
// Error numbers cross the shim unchanged in both directions, for instance as the result of a
// probe.
KERNEL_VALUE(EPERM);
KERNEL_VALUE(ENOENT);
KERNEL_VALUE(EINTR);
KERNEL_VALUE(EIO);
KERNEL_VALUE(ENXIO);
KERNEL_VALUE(E2BIG);
KERNEL_VALUE(ENOEXEC);
KERNEL_VALUE(EAGAIN);
KERNEL_VALUE(ENOMEM);
KERNEL_VALUE(EACCES);
KERNEL_VALUE(EFAULT);
KERNEL_VALUE(EBUSY);
KERNEL_VALUE(EEXIST);
KERNEL_VALUE(ENODEV);
KERNEL_VALUE(EINVAL);
KERNEL_VALUE(ENOTTY);
KERNEL_VALUE(ENOSPC);
KERNEL_VALUE(ERANGE);
KERNEL_VALUE(EDEADLK);
KERNEL_VALUE(EBADMSG);
KERNEL_VALUE(EOPNOTSUPP);
KERNEL_VALUE(ESHUTDOWN);
KERNEL_VALUE(ETIMEDOUT);
KERNEL_VALUE(EREMOTEIO);
// A macro of its own because the measured names drop the leading underscore:
// KERNEL_VALUE(_IOC_NONE) would look for ORV_KC__IOC_NONE, with two.
#define KERNEL_IOC_VALUE(name) static_assert((_IOC_##name) == ORV_KC_IOC_##name, "_IOC_" #name " has the kernel's value")
KERNEL_IOC_VALUE(NONE);
KERNEL_IOC_VALUE(READ);
KERNEL_IOC_VALUE(WRITE);
// The field widths vary between architectures, and the direction bits sit above the size bits, so
// a different width changes the command numbers.
KERNEL_IOC_VALUE(SIZEBITS);
KERNEL_IOC_VALUE(DIRBITS);
KERNEL_VALUE(MISC_DYNAMIC_MINOR);
KERNEL_VALUE(POLLIN);
KERNEL_VALUE(POLLPRI);
KERNEL_VALUE(POLLOUT);
KERNEL_VALUE(POLLERR);
KERNEL_VALUE(POLLHUP);
KERNEL_VALUE(POLLNVAL);
KERNEL_VALUE(POLLRDNORM);
KERNEL_VALUE(POLLRDBAND);
KERNEL_VALUE(S_IFMT);
KERNEL_VALUE(S_IRUSR);
KERNEL_VALUE(S_IWUSR);
KERNEL_VALUE(S_IXUSR);
KERNEL_VALUE(S_IRGRP);
KERNEL_VALUE(S_IWGRP);
KERNEL_VALUE(S_IROTH);
KERNEL_VALUE(S_IWOTH);
