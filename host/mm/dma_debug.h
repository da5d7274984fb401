// What the kernel's DMA debugging (CONFIG_DMA_API_DEBUG) checks of a buffer
// that a driver hands to a bus for DMA: it must not lie on the stack of the
// task that maps it (check_for_stack), and it must not lie inside a loaded
// module's image (code or static data: a module is loaded into mapped
// kernel space, not into the linear mapping that streaming DMA translates;
// check_for_illegal_area is the same rule for the kernel's own text).
// Memory from kmalloc (or the host's heap) passes.
//
// The stack checked is the calling thread's, as the kernel checks `current`;
// under AddressSanitizer a frame it moved to its fake stack still counts as
// the stack.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace host {

// Why [buf, buf + len) is not DMA-safe, in the kernel's words ("maps memory
// from stack", "maps memory from module orv's image"); nullopt when it is.
std::optional<std::string> dma_unsafe(const void* buf, std::size_t len);

}  // namespace host
