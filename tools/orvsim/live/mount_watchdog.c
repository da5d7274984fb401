/*
 * orvsim-mount-watchdog PID DIR: ends the FUSE mount at DIR once process
 * PID, which serves it, is dying or gone. Every live mount starts one.
 *
 * fusermount3's auto_unmount alone does not cover a crash. Its helper
 * unmounts once the server's control socket closes, but only if opening DIR
 * then fails with ENOTCONN; a dying process closes its descriptors in
 * order, the socket (opened first) before /dev/fuse, so the helper's open
 * can reach a connection that is still up and end in ECONNABORTED when the
 * device closes a moment later: the helper leaves, the mount stays
 * ("Transport endpoint is not connected"). On a busy machine that happens.
 *
 * A process that mounts and calls into its own mount (the tests) cannot
 * even end: a thread whose request the kernel has handed to the server
 * waits for the answer after SIGKILL, and the server's threads are gone.
 *
 * The watchdog sees the kill (SIGKILL pending, or the group leader a zombie
 * or gone), aborts the connection in fusectl, which fails any waiting
 * request so that the process can end, and detaches the mount. It exits
 * when PID is gone, or when the mount is (a clean unmount, or one from
 * outside).
 *
 * It holds the mount it watches by a descriptor (O_PATH: no request to the
 * server), fd 3, which the server opened right after mounting and handed
 * down, and detaches the mount through it. So it watches that mount even
 * when it starts late (after the server has died and a new server has
 * mounted DIR), and that mount's device number stays taken until the
 * watchdog exits, even once the mount is detached, so that a new mount at
 * DIR gets another one: without the hold the kernel hands the freed number
 * to the new mount, and the watchdog would abort and detach the new
 * server's mount for its own.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <time.h>
#include <unistd.h>

/* The "major:minor" of the mount at `dir` in mountinfo; 0 when it is not mounted. */
static int find_mount(const char *dir, unsigned *minor)
{
	FILE *f = fopen("/proc/self/mountinfo", "r");
	char line[4096], point[4096];
	unsigned major, min;
	int found = 0;

	if (!f)
		return 0;
	while (fgets(line, sizeof line, f))
		if (sscanf(line, "%*u %*u %u:%u %*s %4095s", &major, &min, point) == 3 &&
		    strcmp(point, dir) == 0) {
			*minor = min;
			found = 1;
		}
	fclose(f);
	return found;
}

/* The minor device number of the mount that descriptor `fd` lies on (its
 * mount ID in fdinfo, looked up in mountinfo); 0 when that mount is no
 * longer in the table. */
static int mount_of_fd(int fd, unsigned *minor)
{
	char path[64], line[4096];
	FILE *f;
	int id = -1, mid, found = 0;
	unsigned major, min;

	snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
	f = fopen(path, "r");
	if (!f)
		return 0;
	while (fgets(line, sizeof line, f))
		if (sscanf(line, "mnt_id: %d", &id) == 1)
			break;
	fclose(f);
	f = fopen("/proc/self/mountinfo", "r");
	if (!f || id < 0) {
		if (f)
			fclose(f);
		return 0;
	}
	while (fgets(line, sizeof line, f))
		if (sscanf(line, "%d %*d %u:%u", &mid, &major, &min) == 3 && mid == id) {
			*minor = min;
			found = 1;
		}
	fclose(f);
	return found;
}

/* 1: PID is gone or dying (a SIGKILL pending, or a zombie leader). */
static int dying(const char *pid)
{
	char path[64], line[256];
	FILE *f;
	int dead = 0;

	snprintf(path, sizeof path, "/proc/%s/status", pid);
	f = fopen(path, "r");
	if (!f)
		return 1;
	while (fgets(line, sizeof line, f)) {
		unsigned long long mask;

		if (strncmp(line, "State:", 6) == 0 && (strchr(line, 'Z') || strchr(line, 'X')))
			dead = 1;
		if ((sscanf(line, "SigPnd: %llx", &mask) == 1 || sscanf(line, "ShdPnd: %llx", &mask) == 1) &&
		    (mask & (1ull << (9 - 1))))
			dead = 1;
	}
	fclose(f);
	return dead;
}

static void abort_connection(unsigned minor)
{
	char path[96];
	FILE *f;

	snprintf(path, sizeof path, "/sys/fs/fuse/connections/%u/abort", minor);
	f = fopen(path, "w");
	if (f) {
		fputs("1", f);
		fclose(f);
	}
}

int main(int argc, char **argv)
{
	const struct timespec tick = {0, 20 * 1000 * 1000}; /* 20 ms */
	unsigned minor = 0, now;
	const char *held = "/proc/self/fd/3";

	if (argc != 3) {
		fprintf(stderr, "usage: orvsim-mount-watchdog PID DIR (the mount held on fd 3)\n");
		return 2;
	}
	/* Nothing else of the server's: holding its control socket or
	 * /dev/fuse would keep the very connection alive that this process
	 * watches. */
	close_range(4, ~0U, 0);
	if (!mount_of_fd(3, &minor))
		return 0;
	for (;;) {
		nanosleep(&tick, NULL);
		if (!find_mount(argv[2], &now) || now != minor)
			return 0; /* unmounted as it should be */
		if (dying(argv[1])) {
			abort_connection(minor);
			umount2(held, MNT_DETACH); /* this mount, whatever DIR holds now */
			return 0;
		}
	}
}
