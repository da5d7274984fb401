// orv_responder: plays the camera head's hardware for the bus bridges of a
// guest kernel.
//
//   orv_responder serve [--device PATH] [--socket PATH]
//       answers the transfers of /dev/orv_bridge with the pan and tilt MCU
//       models, on the guest's clock, until it is killed; takes commands on
//       the control socket meanwhile
//   orv_responder ctl [--socket PATH] COMMAND...
//       sends one command (see head_control.h) and prints the reply; exit
//       status 0 when the responder said "ok"
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "bridge_channel.h"
#include "control_socket.h"
#include "head.h"
#include "head_control.h"

namespace {

using namespace responder;

struct Options {
  std::string device = std::string("/dev/") + ORV_BRIDGE_DEVICE;
  std::string socket = kDefaultControlSocket;
  std::vector<std::string> words;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--device" && i + 1 < argc) o.device = argv[++i];
    else if (a == "--socket" && i + 1 < argc) o.socket = argv[++i];
    else o.words.push_back(a);
  }
  return o;
}

BridgeMessage answer(Head& head, const BridgeMessage& request) {
  switch (request.head.kind) {
    case ORV_BRIDGE_I2C: return head.i2c.serve(request);
    case ORV_BRIDGE_SPI: return head.spi.serve(request);
    default: return BridgeMessage{request.head, {}};  // refused by the bridge
  }
}

int serve(const Options& o) {
  Head head;
  HeadControl control(head);
  BridgeChannel channel(o.device);
  ControlSocket socket(o.socket);
  pollfd fds[2] = {{channel.fd(), POLLIN, 0}, {socket.fd(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("orv_responder: poll");
      return 1;
    }
    if (fds[0].revents & POLLIN)
      while (auto request = channel.read())
        if (!channel.write(answer(head, *request)))
          std::fprintf(stderr, "orv_responder: answer to request %llu refused: %s\n",
                       static_cast<unsigned long long>(request->head.id), std::strerror(errno));
    if (fds[1].revents & POLLIN) socket.serve_one([&](std::string_view line) { return control.execute(line); });
  }
}

int ctl(const Options& o) {
  std::string command;
  for (const auto& w : o.words) command += (command.empty() ? "" : " ") + w;
  const std::string reply = control_request(o.socket, command);
  if (reply.starts_with("ok\n")) {
    std::fputs(reply.c_str() + 3, stdout);
    return 0;
  }
  std::fprintf(stderr, "orv_responder: %s", reply.empty() ? "no reply\n" : reply.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "serve") return serve(parse(argc, argv));
    if (mode == "ctl") return ctl(parse(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orv_responder: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: orv_responder serve [--device PATH] [--socket PATH]\n"
                       "       orv_responder ctl [--socket PATH] COMMAND...\n");
  return 2;
}
