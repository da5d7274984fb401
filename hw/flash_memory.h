// Flash memory of an MCU model, as its bootloader programs it: erased bytes
// read 0xFF, programming can only clear bits (a byte programmed twice holds
// the AND of both values, as on NOR flash), and an erase sets everything
// back. It keeps what was written at which address, in order, so that tests
// can see the programming itself and not only its result.
//
// Not thread-safe on its own: the owning model guards it.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace hw {

class FlashMemory {
 public:
  static constexpr std::uint8_t kErased = 0xFF;

  struct Write {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Write&, const Write&) = default;
  };

  void erase();
  void program(std::uint32_t address, std::span<const std::uint8_t> bytes);

  std::uint8_t read(std::uint32_t address) const;  // kErased where nothing was programmed
  // A 32-bit little-endian word at address.
  std::uint32_t read_word_le(std::uint32_t address) const;

  bool empty() const { return pages_.empty(); }
  std::size_t programmed_bytes() const;  // distinct addresses programmed
  // The programmed range [lowest, highest]; meaningless when empty().
  std::uint32_t lowest() const;
  std::uint32_t highest() const;
  // The bytes from lowest() to highest(), unprogrammed ones as kErased.
  std::vector<std::uint8_t> image() const;
  // CRC-32 (hw/crc32.h) of image(); 0 when empty().
  std::uint32_t crc32() const;

  // Every program() since the last erase, in order.
  const std::vector<Write>& writes() const { return writes_; }

 private:
  static constexpr std::uint32_t kPageBytes = 256;
  struct Page {
    Page() { data.fill(kErased); }
    std::array<std::uint8_t, kPageBytes> data;
    std::bitset<kPageBytes> programmed;
  };

  std::map<std::uint32_t, Page> pages_;  // by page number
  std::vector<Write> writes_;
};

}  // namespace hw
