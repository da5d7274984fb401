/*
 * Models flash as a sparse map of pages, created when a byte in them is first programmed. Each
 * page pairs its data with a bitmap of programmed addresses, so a programmed 0xFF differs from an
 * erased byte. The range, image and checksum queries derive from these pages, while the write log
 * is kept separately.
 */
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

std::uint32_t FlashMemory::crc32() const {
  if (pages_.empty()) return 0;
  const std::uint32_t from = lowest(), to = highest();
  std::uint32_t crc = kCrc32Init;
  // Page by page; pages never programmed count as erased bytes.
  static const Page kBlank;
  for (std::uint64_t nr = from / kPageBytes; nr <= to / kPageBytes; ++nr) {
    auto it = pages_.find(static_cast<std::uint32_t>(nr));
    const Page& page = it == pages_.end() ? kBlank : it->second;
    // Only the outer pages are trimmed. For 0x1F0 to 0x305, page 1 gives 16 bytes from offset
    // 0xF0, page 2 all 256, and page 3 the 6 bytes up to offset 5.
    const std::uint32_t first = nr == from / kPageBytes ? from % kPageBytes : 0;
    const std::uint32_t last = nr == to / kPageBytes ? to % kPageBytes : kPageBytes - 1;
    crc = crc32_update(crc, std::span(page.data).subspan(first, last - first + 1));
  }
  return crc32_final(crc);
}

}  // namespace hw
