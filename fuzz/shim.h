// The kernel calls of the firmware walk, for the fuzz target: an I2C bus
// that takes each record write, or refuses some by a pattern, and checks
// what it is handed (printk and msleep: kernel_print.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzshim {

// A new run: attempt k (from 1) is refused when fail_every is not 0 and k
// is a multiple of it; 0 takes every write.
void reset(unsigned fail_every);

// Since reset: every write the walk sent, and those of them that carried a
// whole record (the others are the address alone).
unsigned writes_sent();
unsigned records_taken();

// The driver's flash_write of the image to the pan MCU's bootloader on this
// bus, with the record-write command the upgrade uses.
int flash_write(const std::uint8_t* image, std::size_t size, std::uint32_t* left);

}  // namespace fuzzshim
