/*
 * Checks the bridge from both ends: worker threads make ordinary I2C and SPI transfers, while the
 * calling thread reads the resulting requests from /dev/orv_bridge and answers them by hand. The
 * order of the checks matters. The one without a responder runs before the device is opened, and
 * the one that closes it comes last. Those between share one open responder, so a request left
 * unread by one would be taken by the next.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <optional>

#include "buses.h"
#include "suites.h"
#include "uapi/orv_bridge.h"

namespace guest {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kTimeoutParam = "/sys/module/orv_bridge/parameters/timeout_ms";

struct Request {
  orv_bridge_head head{};
  Bytes payload;
};

// This program in the responder's seat, so that answers can come late, out
// of order, malformed or not at all.
class ManualResponder {
 public:
  ManualResponder() : fd_(open_file("/dev/orv_bridge", O_RDWR)) {}
  bool is_open() const { return bool(fd_); }
  void close() { fd_ = Fd(); }

  // The wait is bounded so that a request that never comes fails a check instead of hanging the
  // run. A failed poll and a read shorter than a head also give nullopt.
  std::optional<Request> next(int timeout_ms = 2000) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    Bytes buf(sizeof(orv_bridge_head) + ORV_BRIDGE_MAX_PAYLOAD);
    const ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
    // The cast keeps the comparison signed; against the unsigned sizeof, a read result of -1 would
    // pass as a huge length.
    if (n < static_cast<ssize_t>(sizeof(orv_bridge_head))) return std::nullopt;
    Request r;
    std::memcpy(&r.head, buf.data(), sizeof r.head);
    r.payload.assign(buf.begin() + sizeof r.head, buf.begin() + n);
    return r;
  }

  // The write's errno, 0 when it was taken.
  int answer(orv_bridge_head head, std::int32_t status, const Bytes& payload, std::int64_t wire_ns = 0) {
    // The head is the request's own, taken by value, so its id and kind go back unchanged. Adding
    // wire_ns puts the answer's time that much after the request's.
    head.status = status;
    head.time_ns += wire_ns;
    head.len = static_cast<std::uint32_t>(payload.size());
    Bytes out(sizeof head);
    std::memcpy(out.data(), &head, sizeof head);
    out.insert(out.end(), payload.begin(), payload.end());
    return ::write(fd_.get(), out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : errno;
  }

 private:
  Fd fd_;
};

// Answer payloads: the answer's head struct, then the read bytes.
Bytes i2c_answer(std::uint32_t reached, const Bytes& read) {
  // The struct starts zeroed and only its leading bytes are set, from reached.
  Bytes out(sizeof(orv_bridge_i2c_ans), 0);
  std::memcpy(out.data(), &reached, sizeof reached);
  out.insert(out.end(), read.begin(), read.end());
  return out;
}

Bytes spi_answer(std::uint32_t completed, const Bytes& rx) {
  const orv_bridge_spi_ans head{static_cast<std::uint32_t>(rx.size()), completed};
  Bytes out(sizeof head);
  std::memcpy(out.data(), &head, sizeof head);
  out.insert(out.end(), rx.begin(), rx.end());
  return out;
}

struct I2cRead {
  BusResult result;
  Bytes read;
};

// The transfer blocks until it is answered or fails, so it needs its own thread. The returned
// future must be kept: destroying it waits for that thread.
std::future<I2cRead> i2c_read_async() {
  return std::async(std::launch::async, [] {
    Fd bus = open_file("/dev/i2c-0", O_RDWR);
    std::vector<I2cMsg> msgs{{kPanAddress, false, {0x10, 0x04, 0x00}}, {kPanAddress, true, Bytes(5, 0xaa)}};
    const BusResult r = i2c_transfer(bus, msgs);
    return I2cRead{r, msgs[1].bytes};
  });
}

std::future<I2cRead> spi_receive_async() {
  return std::async(std::launch::async, [] {
    Fd dev = open_file("/dev/spidev0.0", O_RDWR);
    std::vector<SpiXfer> x{{{}, 5, false, {}}};
    const BusResult r = spi_message(dev, x);
    return I2cRead{r, x[0].rx};
  });
}

std::string outcome(const BusResult& r) {
  return "ret " + std::to_string(r.ret) + " errno " + std::to_string(r.err) + " after " + std::to_string(r.ns) + " ns";
}

void without_responder(Checks& c) {
  const I2cRead r = i2c_read_async().get();
  c.expect(r.result.ret < 0 && r.result.err == ENOTCONN && r.result.ns < 500000000,
           "bridge without responder: ENOTCONN at once", outcome(r.result));
}

void matching(Checks& c, ManualResponder& m) {
  ManualResponder second;
  c.expect(!second.is_open() && errno == EBUSY, "bridge: a second responder is refused with EBUSY");

  auto i2c = i2c_read_async();
  auto spi = spi_receive_async();
  // Both requests are taken before either is answered, which shows that one transfer does not hold
  // up the other. The threads race, so the I2C request may come second; the swap below makes a the
  // I2C one.
  std::optional<Request> a = m.next(), b = m.next();
  c.expect(a && b, "bridge: two transfers in flight at once");
  // Leaving here still waits for both transfers, in the destructors of their futures.
  if (!a || !b) return;
  if (a->head.kind != ORV_BRIDGE_I2C) std::swap(a, b);
  c.expect(a->head.kind == ORV_BRIDGE_I2C && b->head.kind == ORV_BRIDGE_SPI && a->head.id != b->head.id,
           "bridge: one I2C and one SPI request, distinct ids");

  // The empty payload lacks even the answer's head struct. The refusal also ends the request: its
  // caller gets EPROTO below, and a well-formed answer then finds nothing.
  c.equal(m.answer(a->head, 0, {}, 0), EINVAL, "bridge: a malformed answer is refused with EINVAL");
  orv_bridge_head stranger = b->head;
  // Only the id is changed and the payload is well formed, so ENOENT can be put down to the id.
  stranger.id += 1000;
  c.equal(m.answer(stranger, 0, spi_answer(1, Bytes(5, 0))), ENOENT, "bridge: an answer to no request: ENOENT");

  // Answered in the other order, each with its own bytes.
  c.equal(m.answer(b->head, 0, spi_answer(1, {0xde, 0xad, 0xbe, 0xef, 0x01})), 0, "bridge: SPI answer taken");
  const I2cRead spi_done = spi.get();
  c.equal(hex(spi_done.read), std::string("de ad be ef 01"), "bridge: the SPI caller gets its own answer");
  const I2cRead i2c_done = i2c.get();
  c.expect(i2c_done.result.ret < 0 && i2c_done.result.err == EPROTO,
           "bridge: the caller of a malformed answer fails with EPROTO", outcome(i2c_done.result));
  c.equal(m.answer(a->head, 2, i2c_answer(2, Bytes(5, 0))), ENOENT, "bridge: a failed request takes no answer");

  auto late = i2c_read_async();
  std::optional<Request> r = m.next();
  // The answer is written at once but dated 50 ms after the request, so a duration of at least
  // 50000000 ns shows that the caller was held back. Status 2 comes back as the transfer's return
  // value.
  if (r) m.answer(r->head, 2, i2c_answer(2, {0x11, 0x22, 0x33, 0x44, 0x55}), 50000000);
  const I2cRead slow = late.get();
  c.expect(slow.result.ret == 2 && hex(slow.read) == "11 22 33 44 55" && slow.result.ns >= 50000000,
           "bridge: the caller returns when the answer's wire time is over", outcome(slow.result));
}

void timeout(Checks& c, ManualResponder& m) {
  // The parameter belongs to the module, not to this descriptor, so the old text is kept and
  // written back at the end.
  const Bytes saved = read_file(kTimeoutParam);
  {
    Fd param = open_file(kTimeoutParam, O_WRONLY);
    ::write(param.get(), "300", 3);
  }
  auto i2c = i2c_read_async();
  // The request is taken but left unanswered, so the 300 ms run out on a delivered transfer. Its
  // head is kept for the late answer.
  std::optional<Request> r = m.next();
  const I2cRead done = i2c.get();
  c.expect(r && done.result.ret < 0 && done.result.err == ETIMEDOUT && done.result.ns >= 300000000,
           "bridge: an unanswered transfer fails with ETIMEDOUT after the timeout", outcome(done.result));
  if (r) c.equal(m.answer(r->head, 2, i2c_answer(2, Bytes(5, 0))), ENOENT, "bridge: a late answer finds nobody");
  Fd param = open_file(kTimeoutParam, O_WRONLY);
  ::write(param.get(), saved.data(), saved.size());
}

void responder_leaves(Checks& c, ManualResponder& m) {
  auto i2c = i2c_read_async();
  auto spi = spi_receive_async();
  // Both requests are read first, so the close meets transfers already handed to the responder,
  // not ones still waiting to be read.
  const bool both = m.next() && m.next();
  const std::int64_t closed = now_ns();
  m.close();
  const I2cRead a = i2c.get(), b = spi.get();
  const std::int64_t waited = now_ns() - closed;
  c.expect(both && a.result.err == ENOTCONN && b.result.err == ENOTCONN && waited < 500000000,
           "bridge: a responder that goes away fails what is in flight with ENOTCONN",
           outcome(a.result) + "; " + outcome(b.result));
}

}  // namespace

void bridge_checks(Checks& c) {
  without_responder(c);
  ManualResponder m;
  c.expect(m.is_open(), "bridge: /dev/orv_bridge opens");
  if (!m.is_open()) return;
  matching(c, m);
  timeout(c, m);
  responder_leaves(c, m);
}

}  // namespace guest
