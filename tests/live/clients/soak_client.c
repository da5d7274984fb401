/*
 * soak_client MOUNT SEED CLIENT OPS: one client of the live-mount soak, a
 * program on the served head as a program on the camera would be: system
 * calls on MOUNT's files, include/orv.h and nothing else.
 *
 * It makes OPS operations, each drawn from SEED and CLIENT: valid and
 * invalid ioctls on dev/pantilt (register reads and writes of both MCUs,
 * motor commands, speed factors; unknown devices and commands, a record at
 * address 0), reads and writes of the pan MCU's attributes, reads of the
 * datacache records and the log, fault lines for hw/pan/fault and
 * hw/tilt/fault (valid and not) and module reloads. Other clients do the
 * same at the same time, so every result is judged by the set of results
 * the head may give whatever the others did meanwhile: a fault anyone wrote
 * fails register transfers (EIO, EBADMSG), a reload anyone made takes the
 * node and the attributes away for a while (ENOENT, or ENODEV for a file
 * still open), a file open anywhere refuses a reload (EAGAIN).
 *
 * Standard output, one line each:
 *   W pan|tilt VALUE   a write of the register the soak follows was sent
 *                      (whatever its result: a failed transfer may have
 *                      reached the MCU)
 *   R pan|tilt VALUE   a read of that register succeeded with VALUE
 *   unexpected OP: ...  a result outside OP's set (the exit status is 1)
 *   counts ...         at the end: what was done and what came of it
 * The registers followed are the pan MCU's test register (0x9000, through
 * the ioctl and the "test" attribute) and the tilt MCU's target position
 * (0x142D); values are CLIENT in the top byte, so that a value read names
 * its writer.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "orv.h"

/*
 * The results an operation may have, as a set of bits: OK for success, E(x)
 * for errno x (errnos up to 127).
 */
typedef unsigned __int128 results;
#define OK ((results)1)
#define E(name) ((results)1 << (name))
#define TRANSFER (E(EIO) | E(EBADMSG)) /* a pan transaction that failed */
#define GONE (E(ENOENT) | E(ENODEV))   /* the pan MCU's directory went with a reload */

static const char *mount;
static unsigned client;
static uint64_t rng;
static int device = -1;
static int unexpected;

enum { IOCTLS, ATTR_READS, ATTR_WRITES, RECORDS, LOGS, FAULTS, RELOADS, REFUSED, KINDS };
static const char *const kind_names[KINDS] = {"ioctls", "attr_reads", "attr_writes", "records",
					      "logs", "faults", "reloads", "refused"};
static unsigned long counts[KINDS];
static unsigned long reloads_done;

/* splitmix64: the same draws from the same seed on every machine. */
static uint64_t draw(void)
{
	uint64_t z = (rng += 0x9e3779b97f4a7c15ull);

	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
	return z ^ (z >> 31);
}

static unsigned below(unsigned n) { return (unsigned)(draw() % n); }

static void path_of(char *buf, size_t size, const char *rel) { snprintf(buf, size, "%s/%s", mount, rel); }

/*
 * Judges `ret` (>= 0 success, else -1 with errno as the call left it) against
 * `allowed`; true on success. Called with the call as its argument, so that
 * errno is read after it.
 */
static int judge(const char *op, long ret, results allowed)
{
	const int err = errno;
	const results got = ret >= 0 ? OK : (err > 0 && err < 128 ? E(err) : 0);

	if (got & allowed) {
		if (ret < 0)
			++counts[REFUSED];
		return ret >= 0;
	}
	printf("unexpected %s: ret=%ld errno=%s\n", op, ret, ret < 0 ? strerrorname_np(err) : "0");
	unexpected = 1;
	return 0;
}

/* A value of this client's own: CLIENT in the top byte, never negative. */
static uint32_t own_value(void) { return (client & 0x7f) << 24 | (uint32_t)(draw() & 0xffffff); }

static int open_device(void)
{
	char path[4096];

	if (device >= 0)
		return 1;
	path_of(path, sizeof path, "dev/pantilt");
	device = open(path, O_RDWR | O_CLOEXEC);
	/*
	 * Between a reload's unload and its load, or after a load whose probe
	 * failed: no node, or (looked up just before) no device behind it.
	 */
	return judge("open dev/pantilt", device, OK | E(ENOENT) | E(ENODEV));
}

static void close_device(void)
{
	if (device >= 0)
		close(device);
	device = -1;
}

static long access_reg(__u32 cmd, struct orv_access_reg_req *req)
{
	req->cmd = cmd;
	req->status = 0xa5;
	return ioctl(device, ORV_IOC_ACCESS_REG, req);
}

/* One access; prints the followed registers' writes and successful reads. */
static void one_access(const char *op, int rw, int devid, __u16 reg, __u32 value, results allowed)
{
	const int followed = (devid == ORV_DEVID_PAN && reg == ORV_REG_TEST) ||
			     (devid == ORV_DEVID_TILT && reg == ORV_REG_TARGET_POSITION);
	const char *who = devid == ORV_DEVID_PAN ? "pan" : "tilt";
	struct orv_access_reg_req req = {.value = value};
	long ret;

	if (followed && rw == ORV_CMD_WRITE)
		printf("W %s %" PRIu32 "\n", who, value);
	ret = access_reg(orv_cmd(rw, devid, 4, reg), &req);
	if (judge(op, ret, allowed) && followed && rw == ORV_CMD_READ)
		printf("R %s %" PRIu32 "\n", who, req.value);
}

static void ioctl_op(void)
{
	struct orv_speed_comp_req comp;
	struct orv_access_reg_req req = {0};

	++counts[IOCTLS];
	if (!open_device())
		return;
	switch (below(12)) {
	case 0:
		one_access("write pan test", ORV_CMD_WRITE, ORV_DEVID_PAN, ORV_REG_TEST, own_value(), OK | TRANSFER);
		break;
	case 1:
		one_access("read pan test", ORV_CMD_READ, ORV_DEVID_PAN, ORV_REG_TEST, 0, OK | TRANSFER);
		break;
	case 2: /* the pan motor heads for a new target, at a speed of its own */
		one_access("write pan speed", ORV_CMD_WRITE, ORV_DEVID_PAN, ORV_REG_TARGET_SPEED, 200 + below(2000),
			   OK | TRANSFER);
		one_access("write pan target", ORV_CMD_WRITE, ORV_DEVID_PAN, ORV_REG_TARGET_POSITION, below(57600),
			   OK | TRANSFER);
		break;
	case 3:
		one_access("read pan position", ORV_CMD_READ, ORV_DEVID_PAN, ORV_REG_POSITION, 0, OK | TRANSFER);
		break;
	case 4:
		one_access("write tilt speed", ORV_CMD_WRITE, ORV_DEVID_TILT, ORV_REG_TARGET_SPEED, 200 + below(2000),
			   OK | E(EIO));
		one_access("write tilt target", ORV_CMD_WRITE, ORV_DEVID_TILT, ORV_REG_TARGET_POSITION, own_value(),
			   OK | E(EIO));
		break;
	case 5:
		one_access("read tilt target", ORV_CMD_READ, ORV_DEVID_TILT, ORV_REG_TARGET_POSITION, 0, OK | E(EIO));
		break;
	case 6:
		one_access("read tilt moving", ORV_CMD_READ, ORV_DEVID_TILT, ORV_REG_MOVING, 0, OK | E(EIO));
		break;
	case 7: /* the cached position: no bus, no failure */
		judge("read cached position", access_reg(orv_cmd(ORV_CMD_READ, below(2) + 1, 4, ORV_REG_CACHED_POSITION),
							 &req), OK);
		break;
	case 8: /* devid 0 or 3..15 */
		judge("access of no MCU", access_reg(orv_cmd(ORV_CMD_READ, (below(14) + 3) % 16, 4, ORV_REG_TEST), &req),
		      E(EPERM));
		break;
	case 9:
		comp.devid = below(2) ? 1 + below(2) : 3 + below(100);
		comp.speed_comp = ORV_SPEED_COMP_ONE / (1 + below(4));
		judge("speed factor", ioctl(device, ORV_IOC_SET_SPEED_COMP, &comp),
		      comp.devid <= 2 ? OK : E(EPERM));
		break;
	case 10:
		judge("unknown command", ioctl(device, below(2) ? _IO(ORV_IOC_TYPE, 3) : _IOWR(ORV_IOC_TYPE, 9, __u32), &req),
		      E(ENOTTY));
		break;
	default: /* the kernel cannot copy the record in */
		judge("record at address 0", ioctl(device, ORV_IOC_ACCESS_REG, NULL), E(EFAULT));
		break;
	}
	if (below(3) == 0) /* so that reloads find no file open, now and then */
		close_device();
}

static const char *const attributes[] = {"free_heap", "reset", "error", "fw", "fw_crc", "bootloader_version",
					 "test", "poe_status"};

/* The pan MCU's attribute NAME, by its device directory or by the platform device's link. */
static void attribute_path(char *buf, size_t size, const char *name)
{
	char rel[256];

	snprintf(rel, sizeof rel, "%s/%s", below(2) ? "sys/bus/i2c/devices/0-0064" : "sys/devices/platform/orv/pan_mcu",
		 name);
	path_of(buf, size, rel);
}

static void attribute_read(void)
{
	const char *name = attributes[below(8)];
	char path[4096], text[64] = {0};
	ssize_t n;
	int fd;

	++counts[ATTR_READS];
	attribute_path(path, sizeof path, name);
	fd = open(path, O_RDONLY | O_CLOEXEC);
	if (!judge("open attribute", fd, OK | GONE))
		return;
	n = read(fd, text, sizeof text - 1);
	if (judge("read attribute", n, OK | TRANSFER | E(ENODEV)) && strcmp(name, "test") == 0)
		printf("R pan %ld\n", strtol(text, NULL, 10));
	close(fd);
}

static void attribute_write(void)
{
	char path[4096], text[32];
	uint32_t value = own_value();
	int valid = below(4) != 0;
	ssize_t n;
	int fd;

	++counts[ATTR_WRITES];
	attribute_path(path, sizeof path, below(8) ? "test" : "fw");
	fd = open(path, O_WRONLY | O_CLOEXEC);
	if (strstr(path, "/fw")) { /* 0444, for root too */
		judge("open fw for writing", fd, E(EACCES) | E(ENOENT));
		if (fd >= 0)
			close(fd);
		return;
	}
	if (!judge("open test", fd, OK | GONE))
		return;
	if (valid) {
		snprintf(text, sizeof text, "%" PRIu32 "\n", value);
		printf("W pan %" PRIu32 "\n", value);
	} else {
		snprintf(text, sizeof text, "%" PRIu32 "abc\n", value);
	}
	n = write(fd, text, strlen(text));
	judge(valid ? "write test" : "write test, no number", n,
	      (valid ? OK | TRANSFER : E(EINVAL)) | E(ENODEV));
	close(fd);
}

/* A datacache record: always there, always exactly its size. */
static void record_read(void)
{
	static const struct {
		const char *name;
		ssize_t size;
	} records[] = {{"position", 16}, {"move", 20}, {"pt_speed", 12}};
	const unsigned i = below(3);
	char path[4096], rel[64], buf[64];
	ssize_t n;
	int fd;

	++counts[RECORDS];
	snprintf(rel, sizeof rel, "sys/kernel/datacache/%s", records[i].name);
	path_of(path, sizeof path, rel);
	fd = open(path, O_RDONLY | O_CLOEXEC);
	if (!judge("open record", fd, OK))
		return;
	n = read(fd, buf, sizeof buf);
	if (judge("read record", n, OK) && n != records[i].size) {
		printf("unexpected read record: %s has %zd bytes\n", records[i].name, n);
		unexpected = 1;
	}
	close(fd);
}

static void log_read(void)
{
	char path[4096], buf[4096];
	ssize_t n, total = 0;
	int fd;

	++counts[LOGS];
	path_of(path, sizeof path, "dmesg");
	fd = open(path, O_RDONLY | O_CLOEXEC);
	if (!judge("open dmesg", fd, OK))
		return;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		total += n;
	if (judge("read dmesg", n, OK) && total == 0) {
		printf("unexpected read dmesg: empty\n");
		unexpected = 1;
	}
	close(fd);
}

/* One fault line; one of eight is not a line the file takes. */
static void fault_write(void)
{
	char path[4096], line[64];
	const int tilt = below(3) == 0, valid = below(8) != 0;
	int fd;

	++counts[FAULTS];
	if (!valid)
		snprintf(line, sizeof line, "%s\n", tilt ? "frame" : "nak after 2");
	else if (tilt)
		snprintf(line, sizeof line, "frame %u\n", 1 + below(8));
	else if (below(2))
		snprintf(line, sizeof line, "nak %u after %u\n", 1 + below(3), below(20));
	else
		snprintf(line, sizeof line, "crc %u\n", 1 + below(2));
	path_of(path, sizeof path, tilt ? "hw/tilt/fault" : "hw/pan/fault");
	fd = open(path, O_WRONLY | O_CLOEXEC);
	if (!judge("open fault", fd, OK))
		return;
	judge(valid ? "fault" : "fault, not a line", write(fd, line, strlen(line)), valid ? OK : E(EINVAL));
	close(fd);
}

static void reload(void)
{
	char path[4096];
	int fd;

	++counts[RELOADS];
	close_device();
	path_of(path, sizeof path, "module");
	fd = open(path, O_WRONLY | O_CLOEXEC);
	if (!judge("open module", fd, OK))
		return;
	/* EAGAIN while another client holds dev/pantilt open. */
	if (judge("reload", write(fd, "reload\n", 7), OK | E(EAGAIN)))
		++reloads_done;
	close(fd);
}

int main(int argc, char **argv)
{
	unsigned long ops, i;
	unsigned k;

	if (argc != 5) {
		fprintf(stderr, "usage: %s MOUNT SEED CLIENT OPS\n", argv[0]);
		return 2;
	}
	mount = argv[1];
	rng = strtoull(argv[2], NULL, 0) ^ (0x636c69656e74ull * (strtoul(argv[3], NULL, 0) + 1));
	client = (unsigned)strtoul(argv[3], NULL, 0);
	ops = strtoul(argv[4], NULL, 0);
	setvbuf(stdout, NULL, _IOFBF, 1 << 16);

	for (i = 0; i < ops; ++i) {
		const unsigned pick = below(100);

		if (pick < 45)
			ioctl_op();
		else if (pick < 65)
			attribute_read();
		else if (pick < 75)
			attribute_write();
		else if (pick < 87)
			record_read();
		else if (pick < 92)
			log_read();
		else if (pick < 98)
			fault_write();
		else
			reload();
	}
	close_device();
	printf("counts");
	for (k = 0; k < KINDS; ++k)
		printf(" %s=%lu", kind_names[k], counts[k]);
	printf(" reloads_done=%lu\n", reloads_done);
	return unexpected;
}
