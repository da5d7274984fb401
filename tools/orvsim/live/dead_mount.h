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

// Waits, at most `bound`, for the fusermount3 processes of earlier mounts at
// `dir` to end (saying so once on `err`); true once none is left. The
// auto_unmount helper of a server that has ended first checks that the
// folder is still its dead mount, then detaches the folder: a new mount made
// between the two steps would be detached in its place. Call before the
// new mount is made, when no fusermount3 of its own runs yet.
bool wait_out_unmount_helpers(const std::filesystem::path& dir, std::chrono::milliseconds bound, std::ostream& err);

}  // namespace orvsim::live
