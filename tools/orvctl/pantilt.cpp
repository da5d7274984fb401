/*
 * Carries register reads, register writes and the speed factor to the driver over one descriptor,
 * which the constructor opens and the destructor closes. Reads and writes pack operation, MCU,
 * size and register into one command word and share access(), which turns a failed ioctl into a
 * Failure. The speed factor has its own request record and ioctl.
 */
#include "tools/orvctl/pantilt.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tools/orvctl/failure.h"
#include "tools/orvctl/registers.h"

extern "C" {
#include "orv.h"
}

namespace orvctl {
namespace {

std::uint32_t devid(Mcu mcu) { return mcu == Mcu::Pan ? ORV_DEVID_PAN : ORV_DEVID_TILT; }

}  // namespace

const char* mcu_name(Mcu mcu) { return mcu == Mcu::Pan ? "pan" : "tilt"; }

Pantilt::Pantilt(std::string path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  // Throwing here means the destructor never runs, so close() is not called with -1.
  if (fd_ < 0) throw Failure("open " + path_, errno);
}

Pantilt::~Pantilt() { ::close(fd_); }

void Pantilt::access(orv_access_reg_req& req, const std::string& what) const {
  if (::ioctl(fd_, ORV_IOC_ACCESS_REG, &req) < 0) throw Failure(what, errno);
}

Pantilt::Reading Pantilt::read(Mcu mcu, std::uint16_t reg, unsigned size) const {
  orv_access_reg_req req{};
  req.cmd = orv_cmd(ORV_CMD_READ, devid(mcu), size, reg);
  access(req, std::string("read ") + mcu_name(mcu) + " " + register_label(reg));
  // The request record is also the reply: the ioctl gets its address, and value and status are
  // taken from it afterwards.
  return {req.value, req.status};
}

void Pantilt::write(Mcu mcu, std::uint16_t reg, std::uint32_t value, unsigned size) const {
  orv_access_reg_req req{};
  req.cmd = orv_cmd(ORV_CMD_WRITE, devid(mcu), size, reg);
  req.value = value;
  access(req, std::string("write ") + mcu_name(mcu) + " " + register_label(reg));
}

void Pantilt::set_speed_comp(Mcu mcu, std::uint32_t factor) const {
  orv_speed_comp_req req{};
  req.devid = devid(mcu);
  req.speed_comp = factor;
  if (::ioctl(fd_, ORV_IOC_SET_SPEED_COMP, &req) < 0)
    throw Failure(std::string("speedcomp ") + mcu_name(mcu), errno);
}

}  // namespace orvctl
