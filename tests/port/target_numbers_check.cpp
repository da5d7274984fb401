// The camera's numbers at the port boundary, as the module is built with
// them: compiled as the module is (freestanding, port/include only) in the
// host build, where it stands for the camera, and by the mipsel cross
// compiler where there is one. Nothing runs: a wrong number fails the build.
#include <linux/errno.h>
#include <linux/ioctl.h>
#include <linux/platform_device.h>
#include <linux/types.h>

#include <orv.h>

// errno: 32-bit MIPS's numbers (arch/mips/include/uapi/asm/errno.h) where
// they differ from the generic ones, and a few that do not.
static_assert(EPERM == 1 && EIO == 5 && ENXIO == 6 && EINVAL == 22 && ERANGE == 34);
static_assert(EDEADLK == 45, "generic 35");
static_assert(EBADMSG == 77, "generic 74: a failed check byte reaches user space as -77");
static_assert(EPROTO == 71 && ENOTCONN == 134 && EMSGSIZE == 97 && ELOOP == 90);
static_assert(EOPNOTSUPP == 122, "generic 95");
static_assert(EREMOTEIO == 140, "generic 121");
static_assert(ESHUTDOWN == 143, "generic 108");
static_assert(ETIMEDOUT == 145, "generic 110");
static_assert(EDQUOT == 1133, "generic 122");
static_assert(ERESTARTSYS == 512 && ENOIOCTLCMD == 515);

// ioctl: three direction bits (none 1, read 2, write 4) and 13 size bits.
static_assert(ORV_IOC_ACCESS_REG == 0xC00C4C01u && ORV_IOC_SET_SPEED_COMP == 0xC0084C02u);
static_assert(_IO('L', 3) == 0x20004C03u, "generic 0x4C03");
static_assert(_IOR('L', 1, u32) == 0x40044C01u, "generic 0x80044C01");
static_assert(_IOW('L', 1, u32) == 0x80044C01u, "generic 0x40044C01");
static_assert(_IOC_DIR(ORV_IOC_ACCESS_REG) == (_IOC_READ | _IOC_WRITE) && _IOC_SIZE(ORV_IOC_ACCESS_REG) == 12);
static_assert(_IOC_SIZE(0xFFFFFFFFu) == 8191 && _IOC_DIR(0xFFFFFFFFu) == 7);

// phys_addr_t as wide as the architecture's addresses: on 32-bit MIPS 32
// bits, and struct resource 32 bytes.
static_assert(sizeof(phys_addr_t) == sizeof(void *));
#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(phys_addr_t) == 4 && sizeof(struct resource) == 32);
#endif
