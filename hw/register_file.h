// A register file of an MCU model: register descriptors, stored values and
// per-register hooks. Not thread-safe on its own: the owning model guards it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "hw/sim_time.h"

namespace hw {

enum class Access : std::uint8_t { R, W, RW };

constexpr bool readable(Access a) { return a != Access::W; }
constexpr bool writable(Access a) { return a != Access::R; }

struct RegisterInfo {
  std::uint16_t number;
  std::string_view name;  // lower case, e.g. "fw_version"
  std::uint8_t size;      // bytes the value holds (1 to 4)
  Access access;
  std::uint32_t initial = 0;
};

// Mask of the bits a register of `size` bytes holds.
constexpr std::uint32_t value_mask(std::uint8_t size) {
  return size >= 4 ? 0xffffffffu : (std::uint32_t{1} << (8 * size)) - 1;
}

class RegisterFile {
 public:
  // Computes what a bus read sees at `now`, given the stored value.
  using ReadHook = std::function<std::uint32_t(Time now, std::uint32_t stored)>;
  // Runs after a bus write has stored `value` (already masked to the size).
  using WriteHook = std::function<void(Time now, std::uint32_t value)>;

  explicit RegisterFile(std::span<const RegisterInfo> map);

  const RegisterInfo* find(std::uint16_t number) const;
  const RegisterInfo* find(std::string_view name) const;

  // Bus side. The register must exist (find() first).
  std::uint32_t read(std::uint16_t number, Time now) const;
  void write(std::uint16_t number, std::uint32_t value, Time now);

  // Model and backend side: the stored value, hooks bypassed. store() masks
  // to the register's size; both return false / nullopt for an unknown number.
  std::optional<std::uint32_t> stored(std::uint16_t number) const;
  bool store(std::uint16_t number, std::uint32_t value);
  bool store(std::string_view name, std::uint32_t value);
  // What a bus read would see at `now` (hooks included), or nullopt for an
  // unknown register.
  std::optional<std::uint32_t> peek(std::uint16_t number, Time now) const;
  std::optional<std::uint32_t> peek(std::string_view name, Time now) const;

  // Installs (or, with an empty function, removes) the hook of one register.
  bool on_read(std::uint16_t number, ReadHook hook);
  bool on_write(std::uint16_t number, WriteHook hook);

 private:
  struct Entry {
    RegisterInfo info;
    std::uint32_t value;
    ReadHook read;
    WriteHook write;
  };
  Entry* entry(std::uint16_t number);
  const Entry* entry(std::uint16_t number) const;

  std::vector<Entry> entries_;  // sorted by number
};

}  // namespace hw
