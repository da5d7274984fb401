/*
 * Answers I2C transfers as a bootloader that takes Intel HEX records, programs them into a flash
 * image and tracks whether that image is a complete application. A transfer passes from transfer()
 * through take(), which applies injected faults and the busy time, to serve(), which walks the
 * messages, and to serve_write(), which picks the command. serve_record() checks a record whole
 * before apply_record() acts on it, so a refused or shortened one leaves flash and application as
 * they were. enter() must precede each new session, because it resets the erase flag and the base
 * address that successive records share.
 */
#include "hw/pan_bootloader.h"

#include <algorithm>
#include <utility>

#include "hw/crc8.h"

namespace hw {
namespace {

// Record types of the Intel HEX format.
constexpr std::uint8_t kData = 0x00;
constexpr std::uint8_t kEndOfFile = 0x01;
constexpr std::uint8_t kSegmentAddress = 0x02;
constexpr std::uint8_t kStartSegment = 0x03;
constexpr std::uint8_t kLinearAddress = 0x04;
constexpr std::uint8_t kStartLinear = 0x05;

// Record bytes after the command: count, address high, low, type, data, checksum.
constexpr std::size_t kCount = 0, kAddressHigh = 1, kAddressLow = 2, kType = 3, kRecordData = 4;

}  // namespace

PanBootloader::PanBootloader(std::uint16_t version) : version_(version) {}

// Leaves flash_, app_, the counters and the fault settings alone: the old application stays
// complete until a record is accepted, so entering without programming loses nothing.
void PanBootloader::enter() {
  session_erased_ = false;
  base_ = 0;
  busy_until_ = Time::min();
  start_requested_ = false;
}

bool PanBootloader::take_start_request() { return std::exchange(start_requested_, false); }

void PanBootloader::set_application(std::uint32_t version, std::uint32_t crc) {
  app_ = PanApplication{true, version, crc, false};
}

PanApplication PanBootloader::application() const {
  if (app_.complete) return app_;
  // Computed afresh on each call, so the values follow the data records as they arrive.
  return PanApplication{false, flash_version(), flash_.crc32(), true};
}

std::uint32_t PanBootloader::flash_version() const {
  return flash_.empty() ? 0xFFFFFFFFu : flash_.read_word_le(flash_.lowest());
}

void PanBootloader::record_nak(unsigned n, unsigned at) {
  nak_seen_ = 0;
  // With n = 2 and at = 3 the writes 3 and 4 are refused. An at of 0 counts as 1. With n = 0 the
  // first is 0, which take() tests before it looks at nak_last_, so the wrapped last value has no
  // effect.
  nak_first_ = n ? std::max(at, 1u) : 0;
  nak_last_ = nak_first_ + n - 1;
}

void PanBootloader::power_loss_after(unsigned k) {
  power_seen_ = 0;
  power_at_ = k;
}

bool PanBootloader::is_record_write(std::span<const I2cMessage> msgs) {
  return msgs.size() == 1 && !msgs[0].read && (msgs[0].buf.empty() || msgs[0].buf[0] == kCmdRecord);
}

I2cOutcome PanBootloader::transfer(std::span<I2cMessage> msgs, Time now) {
  const std::uint64_t taken_before = counters_.records;
  const I2cOutcome out = take(msgs, now);
  if (observer_ && is_record_write(msgs))
    observer_->record_write({now, msgs[0].buf.size(), counters_.records != taken_before});
  return out;
}

I2cOutcome PanBootloader::take(std::span<I2cMessage> msgs, Time now) {
  const bool record = is_record_write(msgs);
  // Tested before the busy time, so a record write that arrives while the bootloader is busy still
  // uses up a place in the record_nak count.
  if (record && nak_first_ && ++nak_seen_ >= nak_first_ && nak_seen_ <= nak_last_) {
    ++counters_.faulted;
    return {I2cStop::AddressNak, 0, 0};
  }
  if (now < busy_until_) {
    ++counters_.faulted;
    return {I2cStop::AddressNak, 0, 0};
  }
  const I2cOutcome out = serve(msgs, now);
  // Counts what was acknowledged, not what was programmed: an empty or shortened record write
  // advances the count too, a refused one does not.
  if (record && out.stop == I2cStop::None && power_at_ && ++power_seen_ == power_at_) power_lost_ = true;
  return out;
}

I2cOutcome PanBootloader::serve(std::span<I2cMessage> msgs, Time now) {
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    if (msgs[i].read) return {I2cStop::AddressNak, i, 0};  // no request in front of it
    const bool version_request = msgs[i].buf.size() == 1 && msgs[i].buf[0] == kCmdVersion;
    if (i + 1 < msgs.size() && msgs[i + 1].read) {
      // The request is taken byte by byte like any write; only the version
      // command has a reply to fetch.
      if (!version_request) {
        // The write takes effect even though the read behind it fails: 0x81 0x01 followed by a
        // read still requests the start.
        const I2cOutcome w = serve_write(msgs[i], i, now);
        if (w.stop != I2cStop::None) return w;
        return {I2cStop::AddressNak, i + 1, 0};
      }
      fill_version(msgs[i + 1].buf);
      ++counters_.version_reads;
      ++i;
      continue;
    }
    const I2cOutcome w = serve_write(msgs[i], i, now);
    if (w.stop != I2cStop::None) return w;
  }
  return {};
}

I2cOutcome PanBootloader::serve_write(const I2cMessage& msg, std::size_t index, Time now) {
  const std::span<const std::uint8_t> b = msg.buf;
  if (b.empty()) {
    ++counters_.empty_writes;
    return {};
  }
  switch (b[0]) {
    case kCmdVersion:
      if (b.size() > 1) return {I2cStop::DataNak, index, 1};
      return {};
    case kCmdStartApp:
      if (b.size() > 2) return {I2cStop::DataNak, index, 2};
      // A lone 0x81, or a value other than 1, is acknowledged without any effect.
      if (b.size() == 2 && b[1] == 1) {
        start_requested_ = true;
        ++counters_.start_requests;
      }
      return {};
    case kCmdRecord:
      return serve_record(b.subspan(1), index, now);
    default:
      return {I2cStop::DataNak, index, 0};
  }
}

// rec: the bytes after the command byte; byte k of rec is byte k + 1 of the message.
I2cOutcome PanBootloader::serve_record(std::span<const std::uint8_t> rec, std::size_t index, Time now) {
  auto refuse = [&](std::size_t at) {
    ++counters_.refused;
    return I2cOutcome{I2cStop::DataNak, index, at + 1};
  };
  if (rec.empty()) {
    ++counters_.discarded;
    return {};
  }
  const std::size_t count = rec[kCount];
  if (count > kRecordDataMax) return refuse(kCount);
  // An end-of-file record 00 00 00 01 FF has count 0, so its checksum is at 4 and its bytes add up
  // to 0x100, which is 0 in eight bits. With the full 16 data bytes the checksum is at 20.
  const std::size_t checksum_at = kRecordData + count;
  if (rec.size() <= checksum_at) {
    ++counters_.discarded;  // cut short: every byte was taken, the record is not
    return {};
  }
  std::uint8_t sum = 0;
  for (std::size_t k = 0; k <= checksum_at; ++k) sum = static_cast<std::uint8_t>(sum + rec[k]);
  // Comes before the surplus test so that the earliest bad byte on the wire is the one reported.
  if (sum != 0 || !record_fits(rec)) return refuse(checksum_at);
  if (rec.size() > checksum_at + 1) return refuse(checksum_at + 1);
  // Programmed once the write has ended, which a surplus byte would have refused.
  apply_record(rec);
  ++counters_.records;
  if (busy_after_write_ > Time::zero()) busy_until_ = now + busy_after_write_;
  return {};
}

bool PanBootloader::record_fits(std::span<const std::uint8_t> rec) {
  const std::size_t count = rec[kCount];
  switch (rec[kType]) {
    case kData: return true;
    case kEndOfFile: return count == 0;
    case kSegmentAddress:
    case kLinearAddress: return count == 2;
    case kStartSegment:
    case kStartLinear: return count == 4;
    default: return false;
  }
}

void PanBootloader::apply_record(std::span<const std::uint8_t> rec) {
  const std::size_t count = rec[kCount];
  const std::uint8_t type = rec[kType];
  const auto data = rec.subspan(kRecordData, count);

  // The session's first record clears the old application away.
  if (!session_erased_) {
    flash_.erase();
    session_erased_ = true;
  }
  // Cleared by every record, even one after an end-of-file record, so only a session that ends
  // with end-of-file leaves a complete application.
  app_.complete = false;
  const std::uint32_t value16 = count == 2 ? std::uint32_t(data[0] << 8 | data[1]) : 0;
  switch (type) {
    case kData:
      // After a type 04 record with 0x0800 the base is 0x08000000, and a record address of 0x0100
      // programs at 0x08000100. A later address record replaces the base instead of adding to it.
      flash_.program(base_ + (std::uint32_t(rec[kAddressHigh]) << 8 | rec[kAddressLow]), data);
      break;
    case kEndOfFile:
      app_ = PanApplication{true, flash_version(), flash_.crc32(), true};
      break;
    case kSegmentAddress:
      base_ = value16 << 4;
      break;
    case kLinearAddress:
      base_ = value16 << 16;
      break;
    default:
      break;  // start addresses: nothing to program
  }
}

void PanBootloader::fill_version(std::span<std::uint8_t> reply) const {
  const std::uint8_t data[] = {static_cast<std::uint8_t>(version_ >> 8), static_cast<std::uint8_t>(version_)};
  // Version 7 gives 00 07 and the check byte 15.
  const std::uint8_t stream[] = {data[0], data[1], crc8_smbus(data)};
  clock_out(stream, reply);
}

}  // namespace hw
