/*
 * Reads a whole ELF file into memory and sorts its symbols: functions and objects come from the
 * full symbol table, undefined and exported names from the dynamic one. Headers and symbols are
 * read in place through pointers into the stored bytes, which are kept so that sections can be
 * looked up later. That lookup does not repeat the header checks, so it needs an image that read
 * returned.
 */
#include "host/module/elf_image.h"

#include <cxxabi.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace host {

std::string demangle_plain(const std::string& name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  // A plain C name such as init_module does not demangle and is returned unchanged.
  if (status != 0 || !d) return name;
  std::string s(d);
  std::free(d);
  // "(anonymous namespace)::planted_run(work_struct*)" -> "planted_run": a
  // static function's name, as kallsyms lists a C module's.
  static constexpr std::string_view kAnonymous = "(anonymous namespace)::";
  // Must run before the cut at the first parenthesis: the marker begins with one itself, so
  // cutting first would leave an empty name.
  for (auto p = s.find(kAnonymous); p != std::string::npos; p = s.find(kAnonymous))
    s.erase(p, kAnonymous.size());
  // "orv_i2c_read_val(i2c_client*, ...)" -> "orv_i2c_read_val"
  if (auto p = s.find('('); p != std::string::npos) s.resize(p);
  return s;
}

std::optional<ElfImage> ElfImage::read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  ElfImage img;
  img.bytes_ = ss.str();
  const std::string& b = img.bytes_;
  if (b.size() < sizeof(Elf64_Ehdr) || std::memcmp(b.data(), ELFMAG, SELFMAG) != 0 ||
      b[EI_CLASS] != ELFCLASS64)
    return std::nullopt;
  auto eh = reinterpret_cast<const Elf64_Ehdr*>(b.data());
  // Refuses a file cut short within its section table: a table at offset 1000 with 10 headers of
  // 64 bytes needs 1640 bytes.
  if (eh->e_shoff + std::size_t(eh->e_shnum) * sizeof(Elf64_Shdr) > b.size()) return std::nullopt;
  auto sh = reinterpret_cast<const Elf64_Shdr*>(b.data() + eh->e_shoff);

  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_SYMTAB && sh[i].sh_type != SHT_DYNSYM) continue;
    // For a symbol table, sh_link is the index of the section that holds its names.
    const Elf64_Shdr& strtab = sh[sh[i].sh_link];
    auto syms = reinterpret_cast<const Elf64_Sym*>(b.data() + sh[i].sh_offset);
    std::size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
    // Entry 0 of an ELF symbol table is the reserved null symbol.
    for (std::size_t k = 1; k < n; ++k) {
      const Elf64_Sym& s = syms[k];
      std::string name(b.data() + strtab.sh_offset + s.st_name);
      if (name.empty()) continue;
      int type = ELF64_ST_TYPE(s.st_info);
      int bind = ELF64_ST_BIND(s.st_info);
      if (sh[i].sh_type == SHT_DYNSYM) {
        if (s.st_shndx == SHN_UNDEF) img.undefined_.push_back(name);
        else if (bind != STB_LOCAL && ELF64_ST_VISIBILITY(s.st_other) == STV_DEFAULT)
          img.exported_.push_back(name);
        // Dynamic symbols never reach symbols_: the full table normally lists them too, and they
        // would appear twice. A stripped object therefore has an empty symbols_.
        continue;
      }
      if (s.st_shndx == SHN_UNDEF || (type != STT_FUNC && type != STT_OBJECT)) continue;
      img.symbols_.push_back(ElfSymbol{name, demangle_plain(name), s.st_value, s.st_size,
                                       type == STT_FUNC, bind == STB_LOCAL});
    }
  }
  return img;
}

std::optional<std::string> ElfImage::section(const std::string& name) const {
  const std::string& b = bytes_;
  auto eh = reinterpret_cast<const Elf64_Ehdr*>(b.data());
  auto sh = reinterpret_cast<const Elf64_Shdr*>(b.data() + eh->e_shoff);
  const Elf64_Shdr& names = sh[eh->e_shstrndx];
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (name == b.data() + names.sh_offset + sh[i].sh_name)
      return b.substr(sh[i].sh_offset, sh[i].sh_size);
  }
  return std::nullopt;
}

}  // namespace host
