/*
 * Loads a module from a shared object, runs its init and later takes it down. The ELF file is read
 * first for the name and symbols, then mapped with dlopen, and the module joins a process-wide
 * list before init runs. A failed init and an unload both end in finish_unload, which runs the
 * leftover checks, takes the module off the list and drops the mapping. Lookups by address or by
 * descriptor walk that list.
 */
#include "host/module/module_loader.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "host/mm/memory.h"
#include "host/locking/report.h"

extern "C" {
#include <linux/errno.h>
#include <linux/module.h>
#include <linux/printk.h>
}

namespace host {
namespace {

// Holds plain pointers: the unique_ptr that load returns owns the module, so finish_unload must
// take it off the list before it is destroyed.
std::vector<Module*>& loaded_modules() {
  static std::vector<Module*> list;
  return list;
}

// .modinfo holds NUL-separated "tag=value" strings.
std::map<std::string, std::string> parse_modinfo(const std::string& raw) {
  std::map<std::string, std::string> info;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t end = raw.find('\0', pos);
    if (end == std::string::npos) end = raw.size();
    std::string entry = raw.substr(pos, end - pos);
    // Only the first '=' splits, so "description=a=b" gives the value "a=b". A string without one,
    // such as an empty string from padding, is skipped, and a repeated tag keeps its first value.
    if (auto eq = entry.find('='); eq != std::string::npos)
      info.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    pos = end + 1;
  }
  return info;
}

// The address ranges the loader mapped for the object loaded at `base`:
// its loadable segments (code, data, bss), as the kernel's module image.
std::vector<Module::Range> loaded_segments(std::uintptr_t base) {
  // dl_iterate_phdr takes a plain function pointer, so the lambda cannot capture; the base and the
  // result travel through its data pointer.
  struct Search {
    std::uintptr_t base;
    std::vector<Module::Range> found;
  } search{base, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_addr != s->base) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          // p_memsz, not p_filesz: bss takes no room in the file but belongs to the image.
          if (ph.p_type == PT_LOAD) s->found.push_back({s->base + ph.p_vaddr, s->base + ph.p_vaddr + ph.p_memsz});
        }
        // A nonzero result ends the walk; the one object at this base has been found.
        return 1;
      },
      &search);
  return search.found;
}

}  // namespace

// A null result comes with a negative errno in ret; on success ret is 0, even if init returned a
// positive value.
std::unique_ptr<Module> Module::load(const std::string& path, int& ret) {
  auto image = ElfImage::read(path);
  if (!image) {
    ret = -TARGET_ENOEXEC;
    return nullptr;
  }
  std::unique_ptr<Module> m(new Module(std::move(*image)));
  m->path_ = path;
  auto info = parse_modinfo(m->image_.section(".modinfo").value_or(""));
  m->name_ = info["name"];
  m->license_ = info["license"];
  m->description_ = info["description"];
  if (m->name_.empty()) {
    ret = -TARGET_ENOEXEC;
    return nullptr;
  }
  // Must come before dlopen, which returns the existing mapping for a file already loaded: two
  // Modules would then share one set of static data.
  for (Module* other : loaded_modules())
    if (other->name_ == m->name_) {
      ret = -TARGET_EEXIST;
      return nullptr;
    }

  // RTLD_NOW makes a missing function fail the load here instead of at its first call. RTLD_LOCAL
  // keeps this module's symbols from resolving those of objects loaded later.
  m->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m->handle_) {
    report(ReportKind::Module, std::string("cannot map module: ") + dlerror());
    ret = -TARGET_ENOEXEC;
    return nullptr;
  }
  link_map* lm = nullptr;
  dlinfo(m->handle_, RTLD_DI_LINKMAP, &lm);
  m->base_ = lm->l_addr;
  m->segments_ = loaded_segments(m->base_);
  // Symbol values are offsets: with a base of 0x7f0000000000, value 0x1200 becomes 0x7f0000001200.
  for (const ElfSymbol& s : m->image_.symbols()) m->kallsyms_.emplace(s.plain, m->base_ + s.value);

  m->init_ = reinterpret_cast<int (*)()>(dlsym(m->handle_, "init_module"));
  m->exit_ = reinterpret_cast<void (*)()>(dlsym(m->handle_, "cleanup_module"));
  m->self_ = static_cast<struct module*>(dlsym(m->handle_, "__this_module"));
  if (!m->init_ || !m->self_) {
    dlclose(m->handle_);
    // With no handle the destructor does nothing, so exit is not called for a module whose init
    // never ran.
    m->handle_ = nullptr;
    ret = -TARGET_ENOEXEC;
    return nullptr;
  }
  std::strncpy(m->self_->name, m->name_.c_str(), sizeof m->self_->name - 1);
  m->self_->host = m.get();
  // Listed before init, so that address and descriptor lookups made while init runs already find
  // the module.
  loaded_modules().push_back(m.get());

  ret = m->init_();
  if (ret < 0) {
    // A failed init must have undone everything itself.
    m->finish_unload();
    // finish_unload has cleared handle_, so destroying m here does not call exit.
    return nullptr;
  }
  if (ret > 0) m->suspicious_init(ret);
  ret = 0;
  return m;
}

// do_init_module: a positive result is no failure, the module stays loaded
// and insmod succeeds; the kernel warns and dumps the stack.
void Module::suspicious_init(int ret) {
  printk(KERN_WARNING "do_init_module: '%s'->init suspiciously returned %d, it should follow 0/-E convention\n",
         name_.c_str(), ret);
  printk(KERN_WARNING "do_init_module: loading module anyway...\n");
  report(ReportKind::Module, "module " + name_ + ": init returned " + std::to_string(ret) +
                                 ", neither 0 nor a negative errno (loaded anyway, as the kernel does)");
}

Module::~Module() {
  // unload refuses while references are held or when there is no exit function. The object is
  // going away regardless, so the mapping is then dropped without calling exit.
  if (handle_ && unload() != 0) finish_unload();
}

int Module::unload() {
  if (!handle_) return -TARGET_ENOENT;
  {
    std::lock_guard g(refs_lock_);
    // try_stop_module: rmmod does not wait for the references to go.
    if (refs_ > 0) return -TARGET_EAGAIN;
    if (!exit_) return -TARGET_EBUSY;  // a module without exit cannot be removed
    // Set under the same lock as the count test: a try_get either comes first and makes unload
    // return -TARGET_EAGAIN, or comes later and fails. exit_ runs after the lock is released, so
    // it can take or drop references itself.
    going_ = true;
  }
  exit_();
  finish_unload();
  return 0;
}

void Module::finish_unload() {
  Host& host = Host::current();
  // The checks need the module still mapped, since self_ points into its image; dlclose must stay
  // after them.
  host.service<UnloadChecks>().run(self_, name_);
  host.service<Memory>().report_leaks(name_.c_str());
  auto& list = loaded_modules();
  std::erase(list, this);
  dlclose(handle_);
  handle_ = nullptr;
  // RTLD_NOLOAD gives a handle only if the object is still mapped. That handle counts as a
  // reference of its own, so it is closed at once.
  if (void* still = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(still);
    report(ReportKind::Module, "module " + name_ + " stayed mapped after unload: its state would survive");
  }
  // From here symbol() reports a missing name instead of returning an address in unmapped memory.
  kallsyms_.clear();
  segments_.clear();
}

bool Module::try_get() {
  std::lock_guard g(refs_lock_);
  if (going_) return false;
  ++refs_;
  return true;
}

// Ignores going_ and cannot fail, so it suits a caller that already holds a reference, which keeps
// unload from starting.
void Module::get() {
  std::lock_guard g(refs_lock_);
  ++refs_;
}

void Module::put() {
  std::lock_guard g(refs_lock_);
  --refs_;
}

void* Module::symbol(const std::string& plain) const {
  auto it = kallsyms_.find(plain);
  if (it == kallsyms_.end()) {
    report(ReportKind::Usage, "kallsyms: no symbol " + plain + " in module " + name_);
    return nullptr;
  }
  return reinterpret_cast<void*>(it->second);
}

// The load base of the object holding the address serves as its identity, so two addresses in one
// module compare equal. Null means a null address or one outside the loaded objects, such as heap
// memory.
Origin origin_of_code(const void* address) {
  Dl_info info{};
  if (!address || !dladdr(address, &info)) return nullptr;
  return info.dli_fbase;
}

// The descriptor is data inside the module's image, so its address leads to the same base as the
// module's code.
Origin origin_of_module(const struct module* owner) { return origin_of_code(owner); }

Module* Module::from_descriptor(const struct module* owner) {
  for (Module* m : loaded_modules())
    if (m->self_ == owner) return m;
  return nullptr;
}

// A comparison per segment: the DMA check asks for every buffer of every
// transfer, and dladdr would take the dynamic loader's lock each time.
std::string Module::describe_address(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%p", address);
  const Module* m = containing(address);
  if (!m) return buf;
  const std::pair<const std::string, std::uintptr_t>* best = nullptr;
  // Picks the nearest symbol at or below the address: with foo at 0x1000 and bar at 0x1400, 0x1410
  // becomes "bar+0x10". Symbol sizes are not consulted, so an address past the end of bar still
  // takes its name.
  for (const auto& entry : m->kallsyms_)
    if (!entry.first.empty() && entry.second <= a && (!best || entry.second > best->second))
      best = &entry;
  if (!best) return std::string(buf) + " [" + m->name_ + "]";
  std::snprintf(buf, sizeof buf, "+0x%zx", static_cast<std::size_t>(a - best->second));
  return best->first + buf + " [" + m->name_ + "]";
}

// Segment ends are exclusive, and a gap between two segments counts as outside the module.
const Module* Module::containing(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  for (const Module* m : loaded_modules())
    for (const Range& r : m->segments_)
      if (a >= r.begin && a < r.end) return m;
  return nullptr;
}

}  // namespace host
