// A folder still mounted by a FUSE server that has ended: every access to it
// fails with ENOTCONN ("Transport endpoint is not connected") until the
// mount is taken away. After a crash or a SIGKILL of `orvsim serve`,
// fusermount3's auto_unmount does that once it sees the server's end, a
// moment later; a new server of the same folder waits for it.
#pragma once

#include <chrono>
#include <filesystem>
#include <ostream>

namespace orvsim::live {

// Waits, at most `bound`, while `dir` is such a dead mount (saying so once
// on `err`); true once it is not (or never was).
bool wait_out_dead_mount(const std::filesystem::path& dir, std::chrono::milliseconds bound, std::ostream& err);

}  // namespace orvsim::live
