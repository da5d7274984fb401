/*
 * Keeps an MCU model's registers in a vector sorted by number, so that lookups by number are
 * binary searches while lookups by name scan it. Values are masked to the register's size on every
 * way in, and again after a read hook. Bus reads and writes run the hooks, while stored() and
 * store() bypass them. The vector is filled only in the constructor, so the RegisterInfo pointers
 * that find() returns stay valid as long as the object does.
 */
#include "hw/register_file.h"

#include <algorithm>
#include <utility>

namespace hw {

RegisterFile::RegisterFile(std::span<const RegisterInfo> map) {
  entries_.reserve(map.size());
  for (const RegisterInfo& info : map)
    entries_.push_back({info, info.initial & value_mask(info.size), {}, {}});
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return a.info.number < b.info.number; });
}

const RegisterFile::Entry* RegisterFile::entry(std::uint16_t number) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), number,
                             [](const Entry& e, std::uint16_t n) { return e.info.number < n; });
  // lower_bound may stop at the next higher number or at the end, so an unknown number has to be
  // ruled out here.
  return it != entries_.end() && it->info.number == number ? &*it : nullptr;
}

RegisterFile::Entry* RegisterFile::entry(std::uint16_t number) {
  // as_const selects the const overload; without it this function would call itself.
  return const_cast<Entry*>(std::as_const(*this).entry(number));
}

const RegisterInfo* RegisterFile::find(std::uint16_t number) const {
  const Entry* e = entry(number);
  return e ? &e->info : nullptr;
}

const RegisterInfo* RegisterFile::find(std::string_view name) const {
  for (const Entry& e : entries_)
    if (e.info.name == name) return &e.info;
  return nullptr;
}

std::uint32_t RegisterFile::read(std::uint16_t number, Time now) const {
  const Entry& e = *entry(number);
  // The hook's result goes to the caller only; the stored value stays as it was.
  const std::uint32_t v = e.read ? e.read(now, e.value) : e.value;
  return v & value_mask(e.info.size);
}

void RegisterFile::write(std::uint16_t number, std::uint32_t value, Time now) {
  Entry& e = *entry(number);
  // Stored before the hook runs, so the hook gets the masked value: 0x1FF written to a one-byte
  // register arrives as 0xFF.
  e.value = value & value_mask(e.info.size);
  if (e.write) e.write(now, e.value);
}

std::optional<std::uint32_t> RegisterFile::stored(std::uint16_t number) const {
  const Entry* e = entry(number);
  if (!e) return std::nullopt;
  return e->value;
}

bool RegisterFile::store(std::uint16_t number, std::uint32_t value) {
  Entry* e = entry(number);
  if (!e) return false;
  e->value = value & value_mask(e->info.size);
  return true;
}

bool RegisterFile::store(std::string_view name, std::uint32_t value) {
  const RegisterInfo* info = find(name);
  return info && store(info->number, value);
}

std::optional<std::uint32_t> RegisterFile::peek(std::uint16_t number, Time now) const {
  // read() dereferences the entry unchecked, so unknown numbers must be turned away first.
  if (!find(number)) return std::nullopt;
  return read(number, now);
}

std::optional<std::uint32_t> RegisterFile::peek(std::string_view name, Time now) const {
  const RegisterInfo* info = find(name);
  if (!info) return std::nullopt;
  return read(info->number, now);
}

bool RegisterFile::on_read(std::uint16_t number, ReadHook hook) {
  Entry* e = entry(number);
  if (!e) return false;
  e->read = std::move(hook);
  return true;
}

bool RegisterFile::on_write(std::uint16_t number, WriteHook hook) {
  Entry* e = entry(number);
  if (!e) return false;
  e->write = std::move(hook);
  return true;
}

}  // namespace hw
