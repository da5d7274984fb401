/*
 * Answers one SPI message of the bridge: unpacks the request, runs it against the attached target
 * and packs the reply. The decoded transfers keep views into the request's payload rather than
 * copies, so the request must outlive them. A running clock starts at the request's time stamp,
 * dates each frame and ends as the answer's time. Receive data is gathered in one flat buffer,
 * where each transfer's place is fixed during decoding.
 */
#include "spi_wire.h"

#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "port/include/errno_translation.h"
#include "wire_time.h"

namespace responder {
namespace {

struct Transfer {
  orv_bridge_spi_xfer x{};
  std::span<const std::uint8_t> tx;  // empty without a transmit buffer
  std::size_t rx_at = 0;             // its bytes' place in the answer
};

struct Message {
  std::uint16_t chip_select = 0;
  std::uint32_t mode = 0;
  std::vector<Transfer> transfers;
  std::size_t rx_bytes = 0;
};

// The payload is the request header, `count` transfer records, then the transmit bytes of the
// flagged transfers back to back. With a 1-byte send and a 4-byte receive, one byte follows the
// records, rx_at is 0 and rx_bytes 4.
bool decode(const BridgeMessage& request, Message& m) {
  const auto& p = request.payload;
  orv_bridge_spi_req req{};
  if (p.size() < sizeof req) return false;
  std::memcpy(&req, p.data(), sizeof req);
  m.chip_select = req.chip_select;
  m.mode = req.mode;
  std::size_t at = sizeof req + std::size_t{req.count} * sizeof(orv_bridge_spi_xfer);
  if (at > p.size()) return false;
  for (std::size_t i = 0; i < req.count; ++i) {
    Transfer t;
    std::memcpy(&t.x, p.data() + sizeof req + i * sizeof t.x, sizeof t.x);
    if (t.x.flags & ORV_BRIDGE_SPI_TX) {
      if (at + t.x.len > p.size()) return false;
      t.tx = std::span(p).subspan(at, t.x.len);
      at += t.x.len;
    }
    if (t.x.flags & ORV_BRIDGE_SPI_RX) {
      t.rx_at = m.rx_bytes;
      m.rx_bytes += t.x.len;
    }
    m.transfers.push_back(t);
  }
  // Leftover bytes and an empty message are refused too.
  return at == p.size() && req.count > 0;
}

// Five bytes at 1 MHz take 40000 ns plus the delay. A speed of 0 counts as 1 Hz, which avoids a
// division by zero.
hw::Time transfer_time(const orv_bridge_spi_xfer& x) {
  return bits_time(8ull * x.len, x.speed_hz ? x.speed_hz : 1) + hw::Time(x.delay_ns);
}

}  // namespace

BridgeMessage SpiWire::serve(const BridgeMessage& request) {
  Message m;
  if (!decode(request, m)) return undecodable(request);
  const auto found = targets_.find(m.chip_select);
  hw::SpiTarget* target = found == targets_.end() ? nullptr : found->second;
  std::vector<std::uint8_t> rx(m.rx_bytes, 0);
  std::vector<std::uint8_t> sent, received;
  const hw::Time start{request.head.time_ns};
  hw::Time t = start;
  orv_bridge_spi_ans head{};
  int result = 0;

  for (std::size_t first = 0; first < m.transfers.size() && result == 0;) {
    std::size_t end = first;
    std::vector<std::uint8_t> mosi;
    hw::Time duration{};
    for (bool open = true; open; ++end) {
      const Transfer& x = m.transfers[end];
      // Padding keeps offsets in MOSI and MISO equal to the summed transfer lengths, which the
      // copy below relies on.
      if (x.tx.empty()) mosi.resize(mosi.size() + x.x.len, 0);
      else mosi.insert(mosi.end(), x.tx.begin(), x.tx.end());
      sent.insert(sent.end(), x.tx.begin(), x.tx.end());
      duration += transfer_time(x.x);
      open = end + 1 < m.transfers.size() && !(x.x.flags & ORV_BRIDGE_SPI_CS_CHANGE);
    }
    std::vector<std::uint8_t> miso(mosi.size(), 0xff);
    const hw::SpiFrame frame{mosi, miso, static_cast<std::uint16_t>(m.mode), t, t + duration};
    // Advanced before the target runs, so a failed period still takes its time.
    t += duration;
    if (target && target->frame(frame) == hw::SpiOutcome::Failed) {
      result = -EIO;
      break;
    }
    std::size_t offset = 0;
    for (; first < end; ++first) {
      const Transfer& x = m.transfers[first];
      if (x.x.flags & ORV_BRIDGE_SPI_RX) {
        std::copy_n(miso.begin() + offset, x.x.len, rx.begin() + x.rx_at);
        received.insert(received.end(), miso.begin() + offset, miso.begin() + offset + x.x.len);
      }
      offset += x.x.len;
    }
    // Only periods that succeeded count here; a transfer that both sends and receives counts its
    // length once.
    head.actual_length += static_cast<std::uint32_t>(offset);
    head.completed = static_cast<std::uint32_t>(end);
  }
  // The capture is the simulator's transcript: the camera's numbers. The
  // guest's kernel gets its own.
  capture_.append_spi(start, request.head.bus, m.chip_select, sent, received,
                      static_cast<int>(orv_errno::result_to_target(result)));

  // The receive area has its full size even after a failure, with zeros where nothing was
  // delivered.
  BridgeMessage answer{request.head, payload_starting(head)};
  answer.payload.insert(answer.payload.end(), rx.begin(), rx.end());
  answer.head.status = result;
  answer.head.time_ns = t.count();
  return answer;
}

}  // namespace responder
