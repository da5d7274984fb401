/*
 * A C program on "pantilt", as a program on the camera would be written:
 * include/orv.h and system calls only. It makes a fixed series of calls on
 * the node given and prints one line for each:
 *   NAME ret=R [value=0xVVVVVVVV status=0xSS] [errno=ENAME]
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "orv.h"

static void show(const char *name, long ret, const struct orv_access_reg_req *req)
{
	const int err = errno;

	printf("%s ret=%ld", name, ret);
	if (req)
		printf(" value=0x%08x status=0x%02x", req->value, req->status);
	if (ret < 0)
		printf(" errno=%s", strerrorname_np(err));
	printf("\n");
}

static long access_reg(int fd, __u32 cmd, __u32 value, struct orv_access_reg_req *req)
{
	req->cmd = cmd;
	req->value = value;
	req->status = 0xa5;
	return ioctl(fd, ORV_IOC_ACCESS_REG, req);
}

int main(int argc, char **argv)
{
	struct orv_access_reg_req req;
	struct orv_speed_comp_req comp;
	struct pollfd p;
	char byte;
	long ret;
	int fd;

	if (argc != 2) {
		fprintf(stderr, "usage: %s NODE\n", argv[0]);
		return 2;
	}
	fd = open(argv[1], O_RDWR);
	if (fd < 0) {
		show("open", -1, NULL);
		return 1;
	}

	ret = access_reg(fd, orv_cmd(ORV_CMD_READ, ORV_DEVID_PAN, 4, ORV_REG_FW_VERSION), 0, &req);
	show("read_pan_fw_version", ret, &req);
	ret = access_reg(fd, orv_cmd(ORV_CMD_WRITE, ORV_DEVID_PAN, 4, ORV_REG_TEST), 0x12345678, &req);
	show("write_pan_test", ret, &req);
	ret = access_reg(fd, orv_cmd(ORV_CMD_READ, ORV_DEVID_PAN, 4, ORV_REG_TEST), 0, &req);
	show("read_pan_test", ret, &req);
	ret = access_reg(fd, orv_cmd(ORV_CMD_READ, 3, 4, ORV_REG_FW_VERSION), 0, &req);
	show("read_devid_3", ret, &req);

	comp.devid = ORV_DEVID_TILT;
	comp.speed_comp = ORV_SPEED_COMP_ONE / 2;
	show("speedcomp_tilt", ioctl(fd, ORV_IOC_SET_SPEED_COMP, &comp), NULL);
	comp.devid = 7;
	show("speedcomp_devid_7", ioctl(fd, ORV_IOC_SET_SPEED_COMP, &comp), NULL);
	show("unknown_ioctl", ioctl(fd, _IO(ORV_IOC_TYPE, 3)), NULL);

	p.fd = fd;
	p.events = POLLIN | POLLOUT;
	p.revents = 0;
	ret = poll(&p, 1, 0);
	printf("poll ret=%ld revents=0x%x\n", ret, p.revents);
	show("read", read(fd, &byte, 1), NULL);

	close(fd);
	return 0;
}
