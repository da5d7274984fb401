/* /dev/datacache_test: lets a test program in user space call the datacache
 * module's API as a kernel module would (test kernels only). Each ioctl
 * returns the API call's own result: a handle or 0, else -1 with errno. */
#ifndef _UAPI_DATACACHE_TEST_H
#define _UAPI_DATACACHE_TEST_H

#include <linux/ioctl.h>
#include <linux/types.h>

struct datacache_test_create {
	char name[80];	/* NUL-terminated within the array */
	__s32 flags;
	__u32 size;
	__s32 depth;
	__u32 reserved;
};

struct datacache_test_write {
	__s32 handle;
	__s32 flags;
	__u32 stamp_sec;
	__u32 stamp_nsec;
	__u64 record;	/* user address of the record's bytes */
	__u32 len;	/* bytes at record (the record's size); 0: pass no record */
	__u32 reserved;
};

#define DATACACHE_TEST_CREATE _IOW('d', 1, struct datacache_test_create)
#define DATACACHE_TEST_WRITE _IOW('d', 2, struct datacache_test_write)

#endif
