#include "hw/flash_memory.h"

#include "hw/crc32.h"

namespace hw {

void FlashMemory::erase() {
  pages_.clear();
  writes_.clear();
}

void FlashMemory::program(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  writes_.push_back(Write{address, {bytes.begin(), bytes.end()}});
  for (std::uint8_t b : bytes) {
    Page& page = pages_[address / kPageBytes];
    const std::uint32_t at = address % kPageBytes;
    // Programming can only clear bits: 0xF0 followed by 0x3C leaves 0x30.
    page.data[at] &= b;
    page.programmed.set(at);
    ++address;
  }
}

std::uint8_t FlashMemory::read(std::uint32_t address) const {
  auto it = pages_.find(address / kPageBytes);
  return it == pages_.end() ? kErased : it->second.data[address % kPageBytes];
}

std::uint32_t FlashMemory::read_word_le(std::uint32_t address) const {
  std::uint32_t word = 0;
  for (std::uint32_t i = 0; i < 4; ++i) word |= std::uint32_t{read(address + i)} << (8 * i);
  return word;
}

std::size_t FlashMemory::programmed_bytes() const {
  std::size_t n = 0;
  for (const auto& [nr, page] : pages_) n += page.programmed.count();
  return n;
}

std::uint32_t FlashMemory::lowest() const {
  if (pages_.empty()) return 0;
  const auto& [nr, page] = *pages_.begin();
  // The search ends within the page, because program() creates a page only to mark a byte in it at
  // once.
  std::uint32_t at = 0;
  while (!page.programmed.test(at)) ++at;
  return nr * kPageBytes + at;
}

std::uint32_t FlashMemory::highest() const {
  if (pages_.empty()) return 0;
  const auto& [nr, page] = *pages_.rbegin();
  std::uint32_t at = kPageBytes - 1;
  while (!page.programmed.test(at)) --at;
  return nr * kPageBytes + at;
}

std::vector<std::uint8_t> FlashMemory::image() const {
  std::vector<std::uint8_t> out;
  if (pages_.empty()) return out;
  const std::uint32_t from = lowest(), to = highest();
  out.reserve(to - from + 1);
  // The 64-bit counter lets the loop end when the highest address is 0xFFFFFFFF.
  for (std::uint64_t a = from; a <= to; ++a) out.push_back(read(static_cast<std::uint32_t>(a)));
  return out;
}

namespace {

// The CRC's running value changes over a fixed run of bytes by an affine
// map over GF(2): crc32_update(x) = L(x) ^ crc32_update(0), L linear. Kept
// as L's images of the 32 unit vectors and the constant, such a map is
// composed and raised to a power by squaring, so a run of k blank pages
// costs log2(k) compositions instead of k * 256 bytes: data records far
// apart (an extended linear address of 0xFFFF) leave up to 2^24 of them.
struct CrcStep {
  std::array<std::uint32_t, 32> column{};
  std::uint32_t constant = 0;

  std::uint32_t linear(std::uint32_t x) const {
    std::uint32_t y = 0;
    for (int i = 0; x; ++i, x >>= 1)
      if (x & 1) y ^= column[i];
    return y;
  }
  std::uint32_t apply(std::uint32_t x) const { return linear(x) ^ constant; }
  // This step after `first`.
  CrcStep after(const CrcStep& first) const {
    CrcStep s;
    for (int i = 0; i < 32; ++i) s.column[i] = linear(first.column[i]);
    s.constant = apply(first.constant);
    return s;
  }
  static CrcStep identity() {
    CrcStep s;
    for (int i = 0; i < 32; ++i) s.column[i] = std::uint32_t{1} << i;
    return s;
  }
  static CrcStep over(std::span<const std::uint8_t> bytes) {
    CrcStep s;
    s.constant = crc32_update(0, bytes);
    for (int i = 0; i < 32; ++i) s.column[i] = crc32_update(std::uint32_t{1} << i, bytes) ^ s.constant;
    return s;
  }
  CrcStep power(std::uint64_t k) const {
    CrcStep result = identity(), square = *this;
    for (; k; k >>= 1, square = square.after(square))
      if (k & 1) result = result.after(square);
    return result;
  }
};

}  // namespace

std::uint32_t FlashMemory::crc32() const {
  if (pages_.empty()) return 0;
  const std::uint32_t from = lowest(), to = highest();
  std::uint32_t crc = kCrc32Init;
  // Page by page; pages never programmed count as erased bytes. The first
  // and the last page are programmed ones.
  static const CrcStep kBlankPage = CrcStep::over(Page().data);
  std::uint64_t next = from / kPageBytes;
  for (const auto& [nr, page] : pages_) {
    crc = kBlankPage.power(nr - next).apply(crc);
    const std::uint32_t first = nr == from / kPageBytes ? from % kPageBytes : 0;
    const std::uint32_t last = nr == to / kPageBytes ? to % kPageBytes : kPageBytes - 1;
    crc = crc32_update(crc, std::span(page.data).subspan(first, last - first + 1));
    next = std::uint64_t{nr} + 1;
  }
  return crc32_final(crc);
}

}  // namespace hw
