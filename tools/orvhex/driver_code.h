// The driver's own firmware code, reached in the loaded module by name
// (kallsyms), as the upgrade at probe runs it: the line finder, the record
// decoder and its buffer, the check of the whole file, the version trailer
// and the transfer. orvhex never
// decodes a byte of the file itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct i2c_client;

namespace host {
class Module;
}

namespace orvhex {

// What decode_record found; the driver's enum orv_fw_record.
enum class Decoded : int { Ok = 0, BadChecksum = 1, Malformed = 2 };

// What flash_check found: accepted, or the line and the reason the upgrade
// names when it refuses the file.
struct FileCheck {
  bool accepted = false;
  unsigned line = 0;
  std::string reason;
};

// The calls, wherever the driver's code comes from: ModuleDriverCode below,
// or the firmware sources linked in (the fuzz tree).
class DriverCode {
 public:
  virtual ~DriverCode() = default;

  // find_newline: the first CR or LF from start up to last, or nullptr.
  virtual const std::uint8_t* find_newline(const std::uint8_t* start, const std::uint8_t* last) const = 0;
  // next_line: where the line after the one ended at `end` starts, or nullptr.
  virtual const std::uint8_t* next_line(const std::uint8_t* end, const std::uint8_t* last) const = 0;
  // hexdigits2byte: two characters as one byte, or false.
  virtual bool hex_pair(const char* digits, std::uint8_t* byte) const = 0;
  // decode_record of the record line at `line`; on Ok, record() holds it.
  virtual Decoded decode(const std::uint8_t* line, const std::uint8_t* last) const = 0;
  // The binary record decode() left in the driver's byte_buf: count,
  // address high and low, type, data, checksum.
  virtual std::span<const std::uint8_t> record() const = 0;
  // flash_check: the upgrade's check of the whole file.
  virtual FileCheck check(std::span<const std::uint8_t> file) const = 0;
  // orv_fw_file_version: the version the upgrade reads from the file's
  // trailer (it logs what it read).
  virtual std::uint16_t file_version(i2c_client* client, std::span<const std::uint8_t> file) const = 0;
  // flash_write: 0 or -1, and the bytes not processed.
  virtual int flash_write(i2c_client* client, std::uint8_t command, std::span<const std::uint8_t> file,
                          std::uint32_t* left) const = 0;
};

// The driver's code in the loaded module, reached by name (kallsyms).
class ModuleDriverCode final : public DriverCode {
 public:
  explicit ModuleDriverCode(const host::Module& module);

  const std::uint8_t* find_newline(const std::uint8_t* start, const std::uint8_t* last) const override;
  const std::uint8_t* next_line(const std::uint8_t* end, const std::uint8_t* last) const override;
  bool hex_pair(const char* digits, std::uint8_t* byte) const override;
  Decoded decode(const std::uint8_t* line, const std::uint8_t* last) const override;
  std::span<const std::uint8_t> record() const override;
  FileCheck check(std::span<const std::uint8_t> file) const override;
  std::uint16_t file_version(i2c_client* client, std::span<const std::uint8_t> file) const override;
  int flash_write(i2c_client* client, std::uint8_t command, std::span<const std::uint8_t> file,
                  std::uint32_t* left) const override;

 private:
  const host::Module& module_;
};

}  // namespace orvhex
