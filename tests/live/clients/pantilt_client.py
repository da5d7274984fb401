#!/usr/bin/env python3
"""Python on "pantilt" and the live mount: fcntl.ioctl with the records of
include/orv.h (packed here by hand, as a Python program would), errors as
OSError with the driver's errno.

Usage: pantilt_client.py MOUNT. Prints one line per call:
  NAME ret=R value=0xVVVVVVVV status=0xSS    or    NAME errno=ENAME
"""
import errno
import fcntl
import os
import struct
import sys

ORV_IOC_ACCESS_REG = 0xC00C4C01
ORV_DEVID_PAN, ORV_DEVID_TILT = 1, 2
READ, WRITE = 1, 0


def cmd(rw, devid, size, reg):
    return rw | devid << 1 | size << 5 | reg << 8


def access(fd, name, command, value=0):
    rec = bytearray(struct.pack("<IIB3x", command, value, 0xA5))
    try:
        ret = fcntl.ioctl(fd, ORV_IOC_ACCESS_REG, rec, True)
    except OSError as e:
        print(f"{name} errno={errno.errorcode[e.errno]}")
        return
    _, value, status = struct.unpack("<IIB3x", rec)
    print(f"{name} ret={ret} value=0x{value:08x} status=0x{status:02x}")


def main():
    mount = sys.argv[1]
    fd = os.open(os.path.join(mount, "dev", "pantilt"), os.O_RDWR)
    access(fd, "read_pan_fw_version", cmd(READ, ORV_DEVID_PAN, 4, 0x1004))
    access(fd, "write_tilt_target", cmd(WRITE, ORV_DEVID_TILT, 4, 0x142D), 1234)
    access(fd, "read_tilt_target", cmd(READ, ORV_DEVID_TILT, 4, 0x142D))
    with open(os.path.join(mount, "hw", "pan", "fault"), "w") as fault:
        fault.write("nak 4\n")
    access(fd, "read_pan_refused", cmd(READ, ORV_DEVID_PAN, 4, 0x1004))
    access(fd, "read_pan_again", cmd(READ, ORV_DEVID_PAN, 4, 0x1004))
    os.close(fd)


if __name__ == "__main__":
    main()
