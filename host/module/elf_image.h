// Reads what the module loader needs from an ELF shared object on disk:
// the full symbol table (static symbols included, as kallsyms lists them),
// the undefined dynamic symbols, and the bytes of a named section.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct ElfSymbol {
  std::string name;      // as in the object (mangled for C++)
  std::string plain;     // demangled, without parameter list: "orv_i2c_read_val"
  std::uint64_t value;   // offset from the load base
  std::uint64_t size;
  bool function;
  bool local;
};

class ElfImage {
 public:
  // Empty optional when the file cannot be read or is not a 64-bit ELF object.
  static std::optional<ElfImage> read(const std::string& path);

  const std::vector<ElfSymbol>& symbols() const { return symbols_; }
  // Names of the dynamic symbols the object needs from outside (strong and weak).
  const std::vector<std::string>& undefined() const { return undefined_; }
  // Names of the dynamic symbols the object defines and exports.
  const std::vector<std::string>& exported() const { return exported_; }
  std::optional<std::string> section(const std::string& name) const;

 private:
  std::string bytes_;
  std::vector<ElfSymbol> symbols_;
  std::vector<std::string> undefined_;
  std::vector<std::string> exported_;
};

std::string demangle_plain(const std::string& name);

}  // namespace host
