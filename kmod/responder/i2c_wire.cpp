/*
 * Stands in for the wire, one bridge request at a time. serve decodes the request into messages
 * with buffers of their own, route passes them to the attached targets, and the outcome is
 * captured and packed into the answer. A request that does not decode reaches neither targets nor
 * capture. route and bus_time both count with message_bits, so the start times given to targets
 * agree with the end time in the answer.
 */
#include "i2c_wire.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "port/include/errno_translation.h"
#include "wire_time.h"

namespace responder {
namespace {

// START, address byte with its ACK, then nine bits a data byte: 3 bytes make 37 bits, 5 bytes make
// 55.
constexpr std::uint64_t message_bits(std::size_t bytes) { return 1 + 9 + 9 * std::uint64_t{bytes}; }

// A request as the bus will carry it: messages over buffers of their own.
struct Transfer {
  // The messages are spans over these buffers, so a buffer must not be resized once its message
  // exists.
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<hw::I2cMessage> msgs;
};

// The payload is the fixed struct, `count` message descriptors, then the data of the write
// messages back to back. A 3-byte write and a 5-byte read thus carry 3 data bytes.
bool decode(const BridgeMessage& request, Transfer& t) {
  const auto& p = request.payload;
  orv_bridge_i2c_req req{};
  if (p.size() < sizeof req) return false;
  std::memcpy(&req, p.data(), sizeof req);
  std::size_t at = sizeof req + std::size_t{req.count} * sizeof(orv_bridge_i2c_msg);
  // Checks that the whole descriptor table is present before the loop copies from it.
  if (req.count == 0 || at > p.size()) return false;
  t.buffers.resize(req.count);
  for (std::size_t i = 0; i < req.count; ++i) {
    orv_bridge_i2c_msg m{};
    std::memcpy(&m, p.data() + sizeof req + i * sizeof m, sizeof m);
    const bool read = m.flags & ORV_BRIDGE_I2C_READ;
    auto& buf = t.buffers[i];
    if (read) {
      // Reads have no data in the request; their buffer starts as zeros for the target to fill.
      buf.assign(m.len, 0);
    } else {
      if (at + m.len > p.size()) return false;
      buf.assign(p.begin() + at, p.begin() + at + m.len);
      at += m.len;
    }
    t.msgs.push_back(hw::I2cMessage{m.addr, read, std::span<std::uint8_t>(buf)});
  }
  // Leftover bytes also make the request undecodable.
  return at == p.size();
}

}  // namespace

hw::Time I2cWire::bus_time(std::span<const hw::I2cMessage> msgs, const hw::I2cOutcome& outcome,
                           unsigned hz) {
  std::uint64_t bits = 1;  // STOP
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    const bool last = outcome.stop != hw::I2cStop::None && i == outcome.message;
    std::size_t bytes = msgs[i].buf.size();
    // The refused byte was itself clocked out, so it counts: a 3-byte write stopped at byte 1
    // costs 28 bits, 29 with STOP.
    if (last) bytes = outcome.stop == hw::I2cStop::AddressNak ? 0 : outcome.byte + 1;
    bits += message_bits(bytes);
    if (last) break;
  }
  return bits_time(bits, hz);
}

hw::I2cOutcome I2cWire::route(std::span<hw::I2cMessage> msgs, hw::Time start) const {
  std::uint64_t bits = 0;  // of the messages before the current run
  for (std::size_t first = 0; first < msgs.size();) {
    std::size_t end = first + 1;
    while (end < msgs.size() && msgs[end].addr == msgs[first].addr) ++end;
    const auto t = targets_.find(msgs[first].addr);
    // Earlier runs have already taken effect by then; later ones are never reached.
    if (t == targets_.end()) return {hw::I2cStop::AddressNak, first, 0};
    // Starts when the earlier runs' bits have passed: after one 3-byte message at 400 kHz, 37 bits
    // or 92.5 us.
    hw::I2cOutcome out = t->second->transfer(msgs.subspan(first, end - first), start + bits_time(bits, hz_));
    if (out.stop != hw::I2cStop::None) {
      // The target counts from its own run; message 1 of a run that begins at 2 is message 3 of
      // the transfer.
      out.message += first;
      return out;
    }
    for (; first < end; ++first) bits += message_bits(msgs[first].buf.size());
  }
  return {};
}

BridgeMessage I2cWire::serve(const BridgeMessage& request) {
  Transfer t;
  if (!decode(request, t)) return undecodable(request);
  const hw::Time start{request.head.time_ns};
  const hw::I2cOutcome outcome = route(t.msgs, start);
  const int result = outcome.stop == hw::I2cStop::None         ? static_cast<int>(t.msgs.size())
                     : outcome.stop == hw::I2cStop::AddressNak ? -ENXIO
                                                               : -EIO;
  // The capture is the simulator's transcript: the camera's numbers. The
  // guest's kernel gets its own.
  capture_.append_i2c(start, request.head.bus, t.msgs, outcome,
                      static_cast<int>(orv_errno::result_to_target(result)));

  // On a stop, the index of the failing message equals the number completed before it.
  const orv_bridge_i2c_ans head{
      static_cast<std::uint32_t>(outcome.stop == hw::I2cStop::None ? t.msgs.size() : outcome.message), 0};
  BridgeMessage answer{request.head, payload_starting(head)};
  // Read buffers go back in message order and at full length, even after a stop.
  for (const auto& m : t.msgs)
    if (m.read) answer.payload.insert(answer.payload.end(), m.buf.begin(), m.buf.end());
  answer.head.status = result;
  // The request's time was the start; the answer's is when the bus is done.
  answer.head.time_ns = (start + bus_time(t.msgs, outcome, hz_)).count();
  return answer;
}

}  // namespace responder
