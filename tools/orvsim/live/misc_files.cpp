#include "tools/orvsim/live/misc_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "host/fs/credentials.h"
#include "host/fs/misc.h"
#include "host/mm/uaccess.h"
#include "tools/orvsim/live/nodes.h"

namespace orvsim::live {
namespace {

// The pages a record of `bytes` takes, with the guard page after it.
std::size_t pages_for(std::size_t bytes) {
  return (bytes + host::AddressSpace::kPageSize - 1) / host::AddressSpace::kPageSize + 1;
}

class OpenDevice final : public OpenFile {
 public:
  explicit OpenDevice(std::unique_ptr<host::OpenFile> file) : file_(std::move(file)) {}

  // Calls on one file may run at once, from any number of the caller's
  // threads, as in the kernel: each call maps its record in user memory of
  // its own, just large enough for it.
  long ioctl(unsigned int cmd, unsigned long arg, std::vector<std::byte>& data) override {
    host::AddressSpace memory(pages_for(data.size()));
    host::AddressSpace::Use use(memory);
    if (data.empty()) return file_->ioctl(cmd, arg);
    const unsigned long addr = memory.map(data.size(), host::UserProt::ReadWrite, data);
    if (!addr) return -TARGET_ENOMEM;
    const long ret = file_->ioctl(cmd, addr);
    if (const auto back = memory.load(addr, data.size())) std::copy(back->begin(), back->end(), data.begin());
    return ret;
  }

  unsigned int poll() override { return file_->poll(); }
  bool stream() const override { return true; }

 private:
  std::unique_ptr<host::OpenFile> file_;
};

class DeviceNode final : public Node {
 public:
  explicit DeviceNode(std::string name) : name_(std::move(name)) {}
  NodeAttr attr() const override { return {NodeType::File, host::MiscDevices::kNodeMode & 07777}; }
  int open(int flags, const Caller& caller, std::unique_ptr<OpenFile>& out) override {
    std::unique_ptr<host::OpenFile> file;
    const host::Credentials cred = host::Credentials::user(caller.uid, caller.gid, caller.groups);
    if (const int err = host::misc_devices().open(name_, cred, access_wanted(flags), file)) return err;
    out = std::make_unique<OpenDevice>(std::move(file));
    return 0;
  }

 private:
  std::string name_;
};

class MiscDirectory final : public Node {
 public:
  NodeAttr attr() const override { return {NodeType::Directory, 0755}; }
  std::vector<std::string> names() const override { return host::misc_devices().names(); }
  NodePtr find(std::string_view name) const override {
    const std::vector<std::string> all = host::misc_devices().names();
    if (std::find(all.begin(), all.end(), name) == all.end()) return nullptr;
    return std::make_shared<DeviceNode>(std::string(name));
  }
};

}  // namespace

NodePtr misc_directory() { return std::make_shared<MiscDirectory>(); }

}  // namespace orvsim::live
