/* struct mutex as the kernel lays it out: the owner word, the wait lock, the
 * spinners' queue (a gap), the waiters' list, and in a kernel with lock
 * debugging the mutex's magic and lockdep map. A mutex that mutex_init sets
 * up is the kernel's business (through the shim); DEFINE_MUTEX must make
 * what the kernel's own initialiser makes: all zero but the empty list, and
 * with lock debugging the magic (the mutex's address), the wait lock's magic
 * and owner, and both lockdep maps' names and wait types. A zero-filled
 * static mutex fails the debug kernel's first mutex_lock
 * (DEBUG_LOCKS_WARN_ON(lock->magic != lock)), and lockdep then turns itself
 * off. Lockdep gives such a mutex a class of its own, keyed by its
 * address. */
#ifndef _ORV_KMOD_MUTEX_H
#define _ORV_KMOD_MUTEX_H

#include <kmod/layout.h>

#define ORV_KL_LOCK_DEBUG (ORV_KC_DEBUG_MUTEXES + ORV_KC_DEBUG_SPINLOCK + ORV_KC_DEBUG_LOCK_ALLOC)
#if ORV_KL_LOCK_DEBUG != 0 && ORV_KL_LOCK_DEBUG != 3
#error "lock debugging: mutex, spinlock and lockdep debugging all on, or all off"
#endif

#if ORV_KL_LOCK_DEBUG

/* struct lockdep_map: the class key and cache (set by lockdep), the name,
 * the wait types, the lock type. */
struct lockdep_map {
	ORV_KL_GAP(__orv_key_cache, 0, ORV_KL_lockdep_map_name);
	const char *name;
	ORV_KL_GAP(__orv_outer, ORV_KL_END(lockdep_map, name), ORV_KL_lockdep_map_wait_type_inner);
	unsigned char wait_type_inner;
	ORV_KL_GAP(__orv_tail, ORV_KL_END(lockdep_map, wait_type_inner), ORV_KL_lockdep_map__SIZE);
};

/* raw_spinlock_t: the lock word (a queued spinlock, zero when free), then the
 * debug fields and the lockdep map. */
struct raw_spinlock {
	ORV_KL_GAP(__orv_raw_lock, 0, ORV_KL_raw_spinlock_magic);
	unsigned int magic;
	unsigned int owner_cpu;
	unsigned long owner; /* a task pointer; -1 while free */
	ORV_KL_GAP(__orv_gap, ORV_KL_END(raw_spinlock, owner), ORV_KL_raw_spinlock_dep_map);
	struct lockdep_map dep_map;
	ORV_KL_GAP(__orv_tail, ORV_KL_END(raw_spinlock, dep_map), ORV_KL_raw_spinlock__SIZE);
};

struct mutex {
	long owner; /* atomic_long_t: the owning task and flag bits */
	ORV_KL_GAP(__orv_gap0, ORV_KL_END(mutex, owner), ORV_KL_mutex_wait_lock);
	struct raw_spinlock wait_lock;
	ORV_KL_GAP(__orv_osq, ORV_KL_END(mutex, wait_lock), ORV_KL_mutex_wait_list);
	struct list_head wait_list;
	ORV_KL_GAP(__orv_gap1, ORV_KL_END(mutex, wait_list), ORV_KL_mutex_magic);
	void *magic;
	ORV_KL_GAP(__orv_gap2, ORV_KL_END(mutex, magic), ORV_KL_mutex_dep_map);
	struct lockdep_map dep_map;
	ORV_KL_GAP(__orv_tail, ORV_KL_END(mutex, dep_map), ORV_KL_mutex__SIZE);
};

ORV_KL_CHECK_SIZE(lockdep_map);
ORV_KL_CHECK_FIELD(lockdep_map, name);
ORV_KL_CHECK_FIELD(lockdep_map, wait_type_inner);
ORV_KL_CHECK_SIZE(raw_spinlock);
ORV_KL_CHECK_FIELD(raw_spinlock, magic);
ORV_KL_CHECK_FIELD(raw_spinlock, owner_cpu);
ORV_KL_CHECK_FIELD(raw_spinlock, owner);
ORV_KL_CHECK_FIELD(raw_spinlock, dep_map);
ORV_KL_CHECK_FIELD(mutex, wait_lock);
ORV_KL_CHECK_FIELD(mutex, magic);
ORV_KL_CHECK_FIELD(mutex, dep_map);

/* The kernel's __MUTEX_INITIALIZER with DEBUG_MUTEXES, DEBUG_SPINLOCK and
 * DEBUG_LOCK_ALLOC. */
#define DEFINE_MUTEX(lockname)                                                              \
	struct mutex lockname = {                                                           \
		.owner = 0,                                                                 \
		.wait_lock = { .magic = (unsigned int)ORV_KC_SPINLOCK_MAGIC,                            \
			       .owner_cpu = ~0u,                                            \
			       .owner = ~0ul,                                               \
			       .dep_map = { .name = #lockname ".wait_lock",                 \
					    .wait_type_inner = ORV_KC_LD_WAIT_SPIN } },     \
		.wait_list = { &lockname.wait_list, &lockname.wait_list },                  \
		.magic = &lockname,                                                         \
		.dep_map = { .name = #lockname, .wait_type_inner = ORV_KC_LD_WAIT_SLEEP },  \
	}

#else

struct mutex {
	long owner; /* atomic_long_t: the owning task and flag bits */
	ORV_KL_GAP(__orv_wait_lock, ORV_KL_END(mutex, owner), ORV_KL_mutex_wait_list);
	struct list_head wait_list;
	ORV_KL_GAP(__orv_tail, ORV_KL_END(mutex, wait_list), ORV_KL_mutex__SIZE);
};

/* The kernel's __MUTEX_INITIALIZER without lock debugging. */
#define DEFINE_MUTEX(name) \
	struct mutex name = { .owner = 0, .wait_list = { &name.wait_list, &name.wait_list } }

#endif

ORV_KL_CHECK_SIZE(mutex);
ORV_KL_CHECK_FIELD(mutex, owner);
ORV_KL_CHECK_FIELD(mutex, wait_list);

#endif
