// The ioctl commands that 4.9's do_vfs_ioctl answers itself before the
// driver's unlocked_ioctl sees anything, answered as 4.9 answers them for a
// character device node on devtmpfs, with the target's (MIPS) numbers:
//
//   FIOCLEX, FIONCLEX         0 (the descriptor's close-on-exec flag)
//   FIONBIO                   reads an int: 0, or -EFAULT
//   FIOASYNC                  reads an int: -EFAULT; turning it on needs the
//                             driver's fasync, which no file here has:
//                             -ENOTTY; off (as it is) 0
//   FIOQSIZE                  -ENOTTY (not a file, directory or link)
//   FIFREEZE, FITHAW          -EPERM without CAP_SYS_ADMIN; devtmpfs cannot
//                             freeze: -EOPNOTSUPP, and thawing what is not
//                             frozen -EINVAL
//   FS_IOC_FIEMAP             -EOPNOTSUPP (the inode has no fiemap)
//   FIGETBSZ                  writes the int 4096 (devtmpfs's block size):
//                             0, or -EFAULT
//   FICLONE, FICLONERANGE,    the source descriptor (the argument, or read
//   FIDEDUPERANGE             from the record: -EFAULT): -EBADF when it is
//                             not open, else -EINVAL (not regular files)
#pragma once

#include <optional>

namespace host {

class Process;

// MIPS packs direction (3 bits: none 1, read 2, write 4), size (13 bits),
// type and number as asm/ioctl.h does; the FIO* numbers are fixed values of
// asm/ioctls.h.
namespace mips_ioctl {
inline constexpr unsigned kNone = 1, kRead = 2, kWrite = 4;
constexpr unsigned ioc(unsigned dir, unsigned type, unsigned nr, unsigned size) {
  return dir << 29 | size << 16 | type << 8 | nr;
}
inline constexpr unsigned kFIOCLEX = 0x6601, kFIONCLEX = 0x6602, kFIOASYNC = 0x667d, kFIONBIO = 0x667e,
                          kFIOQSIZE = 0x667f;
inline constexpr unsigned kFIFREEZE = ioc(kRead | kWrite, 'X', 119, 4);               // int
inline constexpr unsigned kFITHAW = ioc(kRead | kWrite, 'X', 120, 4);                 // int
inline constexpr unsigned kFS_IOC_FIEMAP = ioc(kRead | kWrite, 'f', 11, 32);         // struct fiemap
inline constexpr unsigned kFIGETBSZ = ioc(kNone, 0x00, 2, 0);
inline constexpr unsigned kFICLONE = ioc(kWrite, 0x94, 9, 4);                         // int
inline constexpr unsigned kFICLONERANGE = ioc(kWrite, 0x94, 13, 32);                  // struct file_clone_range
inline constexpr unsigned kFIDEDUPERANGE = ioc(kRead | kWrite, 0x94, 54, 24);        // struct file_dedupe_range
static_assert(kFIFREEZE == 0xc0045877 && kFITHAW == 0xc0045878 && kFS_IOC_FIEMAP == 0xc020660b);
static_assert(kFIGETBSZ == 0x20000002 && kFICLONE == 0x80049409 && kFICLONERANGE == 0x8020940d &&
              kFIDEDUPERANGE == 0xc0189436);
}  // namespace mips_ioctl

// do_vfs_ioctl's own answer to `cmd` on a file of `process`, or nothing
// when the command goes on to the driver.
std::optional<long> vfs_ioctl_answer(Process& process, unsigned int cmd, unsigned long arg);

}  // namespace host
