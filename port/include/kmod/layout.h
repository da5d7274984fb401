/* Building blocks of the port boundary's bodies for a real kernel (the kmod
 * build, ORV_KMOD): a body names the fields the module uses, at the offsets
 * the kernel's own headers give them (orv_kernel_layout.h, generated from
 * those headers when the module is built), and fills the rest with gaps of
 * bytes that only the kernel touches. Each body then checks itself against
 * the measured layout: every named field at its offset with its size, and
 * the whole at the kernel's size and alignment. A body whose gaps hide
 * 64-bit fields (a ktime_t, a DMA mask) states the kernel's alignment: on
 * 32-bit MIPS (o32) those align to 8 where the named fields align to 4. */
#ifndef _ORV_KMOD_LAYOUT_H
#define _ORV_KMOD_LAYOUT_H

#include <orv_kernel_layout.h>

/* The first byte after field f of the kernel's struct s. */
#define ORV_KL_END(s, f) (ORV_KL_##s##_##f + ORV_KL_##s##_##f##__SIZE)

/* Bytes from..to-1 of the kernel's record (zero bytes where fields touch). */
#define ORV_KL_GAP(name, from, to) unsigned char name[(to) - (from)]

#define ORV_KL_CHECK_FIELD(s, f)                                               \
	static_assert(__builtin_offsetof(struct s, f) == ORV_KL_##s##_##f &&    \
			      sizeof(((struct s *)nullptr)->f) == ORV_KL_##s##_##f##__SIZE, \
		      "struct " #s ": " #f " where the kernel has it")

#define ORV_KL_CHECK_SIZE(s)                                                   \
	static_assert(sizeof(struct s) == ORV_KL_##s##__SIZE &&                 \
			      alignof(struct s) == ORV_KL_##s##__ALIGN,           \
		      "struct " #s ": the kernel's size and alignment")

#endif
