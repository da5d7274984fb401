/*
 * Carries one text command and its reply over a UNIX stream socket, from either end. The
 * constructor leaves a listening descriptor; serve_one then takes one connection, reads up to the
 * newline and sends back what the handler returns. control_request is the client side: it sends
 * the command with that newline, then collects the reply until the stream ends.
 */
#include "control_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "tools/cli/file_descriptor.h"

namespace responder {
namespace {

using orv_cli::Fd;

// Reads errno itself, so call it straight after the call that failed.
[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

sockaddr_un address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // One byte of sun_path is kept for the terminating NUL: with its 108 bytes on Linux, a path of
  // 107 characters fits and one of 108 throws.
  if (path.size() >= sizeof a.sun_path) throw std::invalid_argument("socket path too long: " + path);
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

// Reads up to the first `until` and drops what follows it; with `until` 0 it reads to the end of
// the stream. End of stream or an error returns what has arrived so far.
std::string read_all(int fd, char until) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
    if (until && text.find(until) != std::string::npos) return text.substr(0, text.find(until));
  }
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // A write may take just part of the text, so the loop drops the sent prefix and goes on with
    // the rest.
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

ControlSocket::ControlSocket(std::string path) : path_(std::move(path)) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) fail("socket");
  // Built before the unlink, so a path that is too long throws while the old socket file is still
  // there.
  const sockaddr_un a = address(path_);
  ::unlink(path_.c_str());
  // bind fails if a file exists at the path, hence the unlink before it.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0) fail("bind " + path_);
  if (::listen(fd.get(), 8) < 0) fail("listen " + path_);
  // Handed to the member last, because the destructor does not run for a constructor that throws.
  fd_ = fd.release();
}

ControlSocket::~ControlSocket() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

void ControlSocket::serve_one(const std::function<std::string(std::string_view)>& handler) {
  Fd conn(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (conn.get() < 0) return;
  const std::string command = read_all(conn.get(), '\n');
  write_all(conn.get(), handler(command));
}

std::string control_request(const std::string& path, std::string_view command) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) fail("socket");
  const sockaddr_un a = address(path);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0) fail("connect " + path);
  write_all(fd.get(), std::string(command) + "\n");
  return read_all(fd.get(), 0);
}

}  // namespace responder
