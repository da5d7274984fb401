/*
 * Answers a fixed set of ioctl commands and returns nullopt for the rest, which tells the caller
 * to pass them on. User memory is reached through the current address space, and a failed copy
 * gives -EFAULT before the command's other outcomes are considered. No case changes the state of
 * the process.
 */
#include "host/fs/vfs_ioctl.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/fs/process.h"
#include "host/mm/uaccess.h"

extern "C" {
#include <linux/errno.h>
}

namespace host {
namespace {

using namespace mips_ioctl;

// devtmpfs (tmpfs) blocks are pages.
constexpr int kBlockSize = 4096;
// struct file_dedupe_range: its dest_count at byte 16, then 32-byte entries after 24.
constexpr std::size_t kDedupeCountOffset = 16, kDedupeHeader = 24, kDedupeInfo = 32;

// A thread without a current address space counts as a failed read, so the callers answer -EFAULT
// for it.
bool read_user(unsigned long addr, void* to, std::size_t n) {
  const AddressSpace* space = AddressSpace::current();
  if (!space) return false;
  return space->copy_from(to, addr, n) == 0;
}

// ioctl_file_clone: every file here lies on the one devtmpfs mount, none regular.
long clone_from(Process& process, long long src_fd) {
  // A range record carries the descriptor as 64 bits. Checking the bounds before the cast makes
  // 0x100000003 fail with -EBADF instead of passing as descriptor 3.
  if (src_fd < 0 || src_fd > INT32_MAX || !process.is_open(static_cast<int>(src_fd))) return -TARGET_EBADF;
  return -TARGET_EINVAL;
}

}  // namespace

std::optional<long> vfs_ioctl_answer(Process& process, unsigned int cmd, unsigned long arg) {
  switch (cmd) {
    case kFIOCLEX:
    case kFIONCLEX:
      return 0;
    case kFIONBIO: {
      int on = 0;
      return read_user(arg, &on, sizeof on) ? 0 : -TARGET_EFAULT;
    }
    case kFIOASYNC: {
      int on = 0;
      if (!read_user(arg, &on, sizeof on)) return -TARGET_EFAULT;
      return on ? -TARGET_ENOTTY : 0;
    }
    case kFIOQSIZE:
      return -TARGET_ENOTTY;
    case kFIFREEZE:
      return process.credentials().uid != 0 ? -TARGET_EPERM : -TARGET_EOPNOTSUPP;
    case kFITHAW:
      return process.credentials().uid != 0 ? -TARGET_EPERM : -TARGET_EINVAL;
    case kFS_IOC_FIEMAP:
      return -TARGET_EOPNOTSUPP;
    case kFIGETBSZ: {
      AddressSpace* space = AddressSpace::current();
      return space && space->copy_to(arg, &kBlockSize, sizeof kBlockSize) == 0 ? 0 : -TARGET_EFAULT;
    }
    case kFICLONE:
      // The cast keeps the low 32 bits: 0xffffffff becomes -1 and ends as -EBADF.
      return clone_from(process, static_cast<int>(arg));
    case kFICLONERANGE: {
      std::int64_t range[4];  // src_fd, src_offset, src_length, dest_offset
      if (!read_user(arg, range, sizeof range)) return -TARGET_EFAULT;
      return clone_from(process, range[0]);
    }
    case kFIDEDUPERANGE: {
      std::uint16_t count = 0;
      if (!read_user(arg + kDedupeCountOffset, &count, sizeof count)) return -TARGET_EFAULT;
      // A 16-bit count bounds the buffer: 2 entries need 24 + 2 * 32 = 88 bytes, 65535 need
      // 2097144. The bytes go unused; the copy only shows whether the whole record is readable.
      std::vector<unsigned char> whole(kDedupeHeader + count * kDedupeInfo);
      if (!read_user(arg, whole.data(), whole.size())) return -TARGET_EFAULT;
      return -TARGET_EINVAL;  // vfs_dedupe_file_range: the source is not a regular file
    }
    default:
      return std::nullopt;
  }
}

}  // namespace host
