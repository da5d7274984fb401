/*
 * Returns the guest to a known state between scripts by reloading the modules and restarting the
 * responder process, then talks to that process over its control socket. reset has to come before
 * the first responder call, because it is what starts the process. The process writes to a log
 * file, which responder_messages reads back by line count.
 */
#include "guest_head.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <thread>

#include "control_socket.h"
#include "modules.h"

namespace guest {
namespace {

// Loaded in this order, unloaded in the reverse one.
constexpr std::array<const char*, 4> kHeadModules{"datacache", "orv_bridge", "i2c_orv_bridge", "spi_tamrix_iop"};
constexpr const char* kResponder = "/bin/orv_responder";
constexpr const char* kResponderLog = "/tmp/orv_responder.log";

// Errors end up in ec and are ignored; the directory is left empty rather than absent.
void clear_firmware() {
  std::error_code ec;
  std::filesystem::remove_all(kFirmwareDir, ec);
  std::filesystem::create_directories(kFirmwareDir, ec);
}

}  // namespace

GuestHead::~GuestHead() { stop_responder(); }

void GuestHead::reset() {
  stop_responder();
  // orv is removed if present but not loaded again below, so a fresh head starts without it.
  if (loaded("orv")) rmmod("orv");
  for (auto m = kHeadModules.rbegin(); m != kHeadModules.rend(); ++m)
    if (loaded(*m) && rmmod(*m) < 0) throw StepFailure(std::string("cannot unload ") + *m);
  clear_firmware();
  for (const char* m : kHeadModules)
    if (const int ret = insmod(m); ret < 0) throw StepFailure(std::string("cannot load ") + m + ": " + std::to_string(ret));
  start_responder();
  responder("bus");  // nothing of the set-up is the script's traffic
}

void GuestHead::start_responder() {
  const pid_t pid = ::fork();
  if (pid < 0) throw StepFailure("cannot start the responder");
  if (pid == 0) {
    const int log = ::open(kResponderLog, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execl(kResponder, kResponder, "serve", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Stored before the wait, so a responder that never answers is still killed and reaped by the
  // next reset or the destructor.
  responder_ = pid;
  // The child truncates the log when it opens it, so the count of lines already returned restarts
  // too.
  messages_seen_ = 0;
  // Ready once its control socket answers.
  for (int i = 0; i < 500; ++i) {
    try {
      responder::control_request(responder::kDefaultControlSocket, "bus");
      return;
    } catch (const std::exception&) {
      // With 500 tries this allows at least 5 s; a failed exec is noticed only when they run out.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  throw StepFailure("the responder does not answer on its control socket");
}

void GuestHead::stop_responder() {
  if (responder_ < 0) return;
  ::kill(responder_, SIGTERM);
  ::waitpid(responder_, nullptr, 0);
  responder_ = -1;
}

std::vector<std::string> GuestHead::responder(const std::string& command) {
  std::string reply;
  try {
    reply = responder::control_request(responder::kDefaultControlSocket, command);
  } catch (const std::exception& e) {
    throw StepFailure(std::string("the responder: ") + e.what());
  }
  if (!reply.starts_with("ok\n")) throw StepFailure("the responder: " + reply.substr(0, reply.find('\n')));
  std::vector<std::string> lines;
  // Starts after the three characters of the "ok" line. For "ok\na\nb" the first pass takes "a"
  // and moves to 5; the second finds no newline and takes the rest, "b". A final newline adds no
  // empty line.
  for (std::size_t at = 3; at < reply.size();) {
    const std::size_t nl = reply.find('\n', at);
    lines.push_back(reply.substr(at, nl - at));
    at = nl == std::string::npos ? reply.size() : nl + 1;
  }
  return lines;
}

std::vector<std::string> GuestHead::responder_messages() {
  std::ifstream in(kResponderLog);
  std::vector<std::string> lines;
  std::size_t n = 0;
  for (std::string line; std::getline(in, line); ++n)
    if (n >= messages_seen_) lines.push_back(line);
  // n also counts the skipped lines: with 3 seen and 5 in the log, two are returned and 5 is
  // stored.
  messages_seen_ = n;
  return lines;
}

}  // namespace guest
