// insmod and rmmod for the host. A module is an ELF shared object with the
// entry points init_module and cleanup_module and a .modinfo section. It is
// mapped privately (RTLD_LOCAL) and unmapped again at unload, so every load
// starts from zeroed module state. Tests reach the module's functions and
// variables by name through kallsyms, static ones included.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/module/elf_image.h"

struct module;

namespace host {

class Module {
 public:
  // Loads the object and runs its init in the calling task. On failure
  // (init returned a negative errno, or the object is not a valid module)
  // returns nullptr and stores the result in `ret`; else `ret` is 0. An init
  // that returns a positive value leaves the module loaded, as 4.9 does,
  // with the kernel's warning, and is reported.
  static std::unique_ptr<Module> load(const std::string& path, int& ret);
  ~Module();  // unloads a module still loaded

  // Runs exit, checks what the module left behind, unmaps it. -EAGAIN
  // (EWOULDBLOCK) without waiting while something holds a reference (an
  // open file of one of its devices), as rmmod's delete_module with
  // O_NONBLOCK; -EBUSY for a module without exit.
  int unload();
  bool loaded() const { return handle_ != nullptr; }

  const std::string& name() const { return name_; }
  const std::string& license() const { return license_; }
  const std::string& description() const { return description_; }
  const ElfImage& image() const { return image_; }
  struct module* descriptor() const { return self_; }

  // kallsyms: the address of a symbol of the loaded module, by its plain name.
  void* symbol(const std::string& plain) const;
  template <class T>
  T& var(const std::string& plain) const {
    return *static_cast<T*>(symbol(plain));
  }
  template <class F>
  F* func(const std::string& plain) const {
    return reinterpret_cast<F*>(symbol(plain));
  }

  // Module references (try_module_get, __module_get, module_put); an open
  // file of one of its devices holds one. try_get fails once unload has
  // begun, as for a module that is going.
  bool try_get();
  void get();
  void put();

  // The module owning `owner` (a THIS_MODULE pointer), if it is loaded.
  static Module* from_descriptor(const struct module* owner);
  // The loaded module whose image (code or data) contains `address`, if any.
  static const Module* containing(const void* address);
  // `address` as the kernel's %pS prints it, without the symbol's size:
  // "planted_run+0x0 [planted]" inside a loaded module, else the bare address.
  static std::string describe_address(const void* address);

  struct Range {
    std::uintptr_t begin, end;
  };

 private:
  explicit Module(ElfImage image) : image_(std::move(image)) {}
  void finish_unload();
  void suspicious_init(int ret);

  ElfImage image_;
  void* handle_ = nullptr;
  std::uintptr_t base_ = 0;
  std::vector<Range> segments_;  // where the object is mapped
  struct module* self_ = nullptr;
  int (*init_)() = nullptr;
  void (*exit_)() = nullptr;
  std::string path_, name_, license_, description_;
  std::mutex refs_lock_;
  int refs_ = 0;
  bool going_ = false;
  std::map<std::string, std::uintptr_t> kallsyms_;
};

// Checks that run when a module has gone (after its exit, or after a failed
// init): each reports what the module left behind in one subsystem. A
// subsystem adds its check when it is created and holds the Registration,
// which takes the check away again when the subsystem goes.
class UnloadChecks {
 public:
  using Check = std::function<void(const struct module* owner, const std::string& name)>;

  class Registration {
   public:
    Registration(UnloadChecks& checks, int id) : checks_(&checks), id_(id) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { checks_->remove(id_); }

   private:
    UnloadChecks* checks_;
    int id_;
  };

  [[nodiscard]] Registration add(Check check) {
    checks_.emplace(next_id_, std::move(check));
    return Registration(*this, next_id_++);
  }
  void run(const struct module* owner, const std::string& name) const {
    for (auto& [id, c] : checks_) c(owner, name);
  }

 private:
  void remove(int id) { checks_.erase(id); }

  std::map<int, Check> checks_;  // in order of registration
  int next_id_ = 0;
};

// The loaded object an API object belongs to: the load address of a shared
// object (the module) or of the program; nullptr stands for the host itself.
using Origin = const void*;
// The object whose code or data contains `address`.
Origin origin_of_code(const void* address);
// The module whose THIS_MODULE record is `owner`.
Origin origin_of_module(const struct module* owner);
// The origin of the code that called the function this is used in.
#define KERNEL_API_CALLER() ::host::origin_of_code(__builtin_return_address(0))

}  // namespace host

// A function of the loaded module by its name, with the type of the
// declaration the caller includes (the driver's own header), so that a
// changed signature fails to compile instead of crashing:
//   ORV_FUNC(module, orv_i2c_read_val)(client, reg, size, &value, crc)
#define ORV_FUNC(module, name) ((module).func<decltype(::name)>(#name))
