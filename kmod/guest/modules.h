// Loading and unloading kernel modules, as insmod and rmmod do, with the
// kernel's own result: 0 or a negative errno, in the camera's numbers (the
// guest's translated by name, errno_translation.h).
#pragma once

#include <string>

namespace guest {

inline constexpr const char* kModuleDir = "/lib/modules/orv";

// finit_module of kModuleDir/NAME.ko: init's result, or the loader's
// (-EEXIST while loaded).
int insmod(const std::string& name);
// delete_module(NAME, O_NONBLOCK): 0, -ENOENT when it is not loaded,
// -EAGAIN while it is in use.
int rmmod(const std::string& name);
bool loaded(const std::string& name);

}  // namespace guest
