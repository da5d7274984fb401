/*
 * Loads a regular file of limited size whole into memory. Failures are not thrown: they come back
 * as empty bytes with a phrase that the caller can put after the file name.
 */
#include "tools/orvhex/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/cli/file_descriptor.h"

namespace orvhex {

using orv_cli::Fd;

InputFile read_input_file(const std::string& path, std::size_t max_bytes) {
  InputFile in;
  // O_NONBLOCK: the open of a FIFO without a writer returns at once.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return {{}, std::string("cannot be opened: ") + std::strerror(errno)};
  struct stat st {};
  // Type and size are taken from the open descriptor, so they describe the very file that is read
  // below, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return {{}, std::string("cannot be read: ") + std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return {{}, "is not a regular file"};
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size > max_bytes) return {{}, "is larger than " + std::to_string(max_bytes) + " bytes"};
  in.bytes.resize(size);
  std::size_t got = 0;
  // read() may deliver less than asked for, so each round continues at `got` until the announced
  // size is reached.
  while (got < size) {
    const ssize_t n = ::read(fd.get(), in.bytes.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {{}, std::string("cannot be read: ") + std::strerror(errno)};
    if (n == 0) return {{}, "shrank while it was read"};
    got += static_cast<std::size_t>(n);
  }
  char more;
  if (::read(fd.get(), &more, 1) > 0) return {{}, "grew while it was read"};
  return in;
}

}  // namespace orvhex
