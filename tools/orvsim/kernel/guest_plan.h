// A script as the guest runner takes it (guest/plan.h): the steps to carry
// out in the guest, checks left out (the host judges them), and the files
// that its firmware steps put on the guest's firmware search path.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/orvsim/script.h"

namespace orvsim::kernel_guest {

// A file of the host to put into the guest.
struct GuestFile {
  std::filesystem::path source;
  std::string guest_path;
};

struct GuestPlan {
  std::string text;  // one step a line
  std::vector<GuestFile> files;
  std::chrono::nanoseconds waits{0};  // what its advance and poll steps wait, in all
};

// Script number `index`'s plan. Generated firmware images are written into
// `work_dir`; throws std::runtime_error when one cannot be.
GuestPlan write_plan(const Script& script, int index, const std::filesystem::path& work_dir);

}  // namespace orvsim::kernel_guest
