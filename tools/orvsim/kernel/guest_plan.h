// A script as the guest runner (kmod/guest/orvsim_guest.cpp) takes it: the
// script's own steps, each on its own line number, with checks left out
// (the host judges them) and each firmware file named by the guest path it
// is put at; the guest parses the plan with the same parser.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/orvsim/steps/script.h"

namespace orvsim::kernel_guest {

// A file of the host to put into the guest.
struct GuestFile {
  std::filesystem::path source;
  std::string guest_path;
};

struct GuestPlan {
  std::string text;  // a script
  std::vector<GuestFile> files;
  std::chrono::nanoseconds waits{0};  // what its advance and poll steps wait, in all
};

// Script number `index`'s plan. Generated firmware images are written into
// `work_dir`; throws std::runtime_error when one cannot be.
GuestPlan write_plan(const Script& script, int index, const std::filesystem::path& work_dir);

}  // namespace orvsim::kernel_guest
