// The check suites of orv_guest_check, one per area.
#pragma once

#include "check.h"

namespace guest {

// The pan MCU behind the I2C bridge (responder running, i2c-dev loaded).
void i2c_checks(Checks& c);
// The tilt MCU behind the SPI master (responder running, spidev bound to spi0.0).
void spi_checks(Checks& c);
// The bridge channel itself, with this program as the responder (none other running).
void bridge_checks(Checks& c);
// The datacache module through /dev/datacache_test and /sys/kernel/datacache.
void datacache_checks(Checks& c);
// Round-trip figures of both buses (responder running); prints, checks nothing.
void figures();
// A pan register read through the control device (orv.ko loaded with the
// pan MCU bound, responder running); prints, checks nothing.
void control_figures();

}  // namespace guest
