// Fuzz target: the control device's ioctl (the driver's orv_dev.cpp, its I2C
// register link and tilt SPI link, compiled as the module compiles them)
// against the MCU models of hw/, with a fuzzed command word, record bytes
// and user address, over a fake user address space (user_memory.h) whose
// two pages around the record are each unmapped, read-only or read-write,
// at the bottom of the user range, at the programs' usual 0x00400000 or
// just below 0x80000000, at any offset; or at any 32-bit address.
//
// The oracle is the control device's contract, written out here, in the
// target's errno numbers:
// - a command other than the two: -ENOTTY and its log line, nothing else;
// - a record that cannot be copied in (not fully mapped, or not passing the
//   segment check): -EACCES, no bus traffic, nothing written;
// - a refused or absent device: -1 and no bus traffic;
// - the cached-position read: the last sampled position, no bus traffic,
//   no tracker; -EACCES when the record is not writable;
// - a bus access: 0, the transaction's -EIO (both MCUs) or -EBADMSG (pan),
//   or -EACCES for a read whose record is not writable;
// - a successful read returns a value the model's MCU held (pan: the
//   leading bytes of the reply stream the MCU sends for that register;
//   tilt: the register's value when both status bytes are 0), copies back
//   exactly the record with value (tilt: and status) replaced, and writes
//   nothing else; a successful write writes nothing to user memory;
// - every success calls the tracker once for its motor and updates the
//   motion state as the motion-register table says; every failure leaves
//   user memory (but for the writable start of a record whose copy-out
//   faulted, which the kernel's copy_to_user fills), the motion state and
//   the tracker alone;
// - the speed compensation factor becomes the record's for devid 1 or 2,
//   which a target speed write afterwards shows;
// - one lock at a time, none held at the end.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <optional>
#include <string>

#include "control_device_shim.h"
#include "hw/crc8.h"
#include "hw/pan_mcu.h"
#include "hw/tilt_mcu.h"
#include "kernel_print.h"
#include "model_bus.h"
#include "user_memory.h"

// Kernel headers last: their macros clash with the C++ library.
extern "C" {
#include <linux/errno.h>
}
#include "orv.h"

namespace {

using fuzzshim::MotorState;
using fuzzshim::PageProt;
using fuzzshim::UserMemory;

// A broken rule is a finding: say which, and stop with the sanitizers' stack.
void require_at(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_ioctl: rule at line %d broken\n", line);
  __builtin_trap();
}
#define require(ok) require_at((ok), __LINE__)

constexpr std::uint32_t kPage = UserMemory::kPageSize;
// Where the target's own setup records live, away from the fuzzed pages.
constexpr std::uint32_t kSetupPage = 0x10000000;
// The fuzzed pair of pages starts at one of these.
constexpr std::array<std::uint32_t, 3> kBases = {0x00000000, 0x00400000, UserMemory::kUserTop - 2 * kPage};
constexpr std::uint16_t kCachedPosition = ORV_REG_CACHED_POSITION;

// Registers the command word names most often: those of both maps and the
// special ones; any other comes from the fuzzer.
constexpr std::array<std::uint16_t, 24> kRegisters = {
    0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1014, 0x1202, 0x1205, 0x9000, 0x1420,
    0x1421, 0x1422, 0x1427, 0x142D, 0x1435, 0x146F, 0x14A1, 0x0010, 0x0081, 0x0020, 0x0027, 0x1499};

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The record as user memory holds it now; unmapped bytes read 0.
std::array<std::uint8_t, 12> load(std::uint32_t addr, std::size_t n) {
  std::array<std::uint8_t, 12> r{};
  const UserMemory& mem = fuzzshim::user_memory();
  for (std::size_t i = 0; i < n; ++i) r[i] = mem.byte(static_cast<std::uint32_t>(addr + i)).value_or(0);
  return r;
}

long ioctl_at(std::uint32_t addr, unsigned int cmd, const void* record, std::size_t n) {
  const auto* bytes = static_cast<const std::uint8_t*>(record);
  for (std::size_t i = 0; i < n; ++i) fuzzshim::user_memory().store(addr + static_cast<std::uint32_t>(i), bytes[i]);
  return fuzzshim::control_ioctl(cmd, addr);
}

void set_factor(std::uint32_t devid, std::uint32_t factor) {
  const std::uint32_t req[2] = {devid, factor};
  require(ioctl_at(kSetupPage, ORV_IOC_SET_SPEED_COMP, req, sizeof req) == 0);
}

// The bytes the pan MCU clocks out for a read request of a register it
// knows: its value in its own width MSB first, the check byte over those,
// then the idle level. What a successful read may return is the leading
// size bytes of it (the check byte alone for size 0), at most four.
std::optional<std::uint32_t> pan_read_value(hw::PanMcu& pan, std::uint16_t reg, unsigned size) {
  for (const hw::RegisterInfo& info : hw::PanMcu::register_map()) {
    if (info.number != reg) continue;
    const std::uint32_t v = *pan.get_register(reg, hw::Time{});
    std::array<std::uint8_t, 16> stream;
    stream.fill(hw::kI2cIdle);
    for (unsigned i = 0; i < info.size; ++i) stream[i] = static_cast<std::uint8_t>(v >> (8 * (info.size - 1 - i)));
    stream[info.size] = hw::crc8_smbus(std::span<const std::uint8_t>(stream.data(), info.size));
    if (size == 0) return stream[0];
    std::uint32_t value = 0;
    for (unsigned i = 0; i < (size < 4 ? size : 4); ++i) value = value << 8 | stream[i];
    return value;
  }
  return std::nullopt;  // an unknown register never answers
}

// The motion-register table: the update a successful access makes.
MotorState after_access(MotorState m, bool read, std::uint16_t reg, std::uint32_t value) {
  if (!read) {
    if (reg == 0x1420) m.mode = value;
    if (reg == 0x1427) {
      const std::uint32_t s = (value * m.speed_comp) >> 12;
      if (s != m.target_speed) m.speed_reached = 0;
      m.target_speed = s;
    }
    if (reg == 0x142D) m.target_pos = static_cast<std::int32_t>(value);
  } else {
    if (reg == 0x1435) m.speed_reached = value >> 8 & 1;
    if (reg == 0x146F) m.moving = (value >> 31 & 1) ? 0 : 1;
  }
  return m;
}

std::uint64_t writes_of(const hw::PanMcuCounters& c, std::uint16_t reg) {
  const auto it = c.writes.find(reg);
  return it == c.writes.end() ? 0 : it->second;
}

MotorState without_factor(MotorState m) {
  m.speed_comp = 0;
  return m;
}

struct Setup {
  hw::PanMcu pan;
  hw::TiltMcu tilt;
  bool pan_bound = false, pan_usable = false, tilt_started = false;
  MotorState pan_state{}, tilt_state{};
};

void set_up_models(FuzzedDataProvider& in, Setup& s) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 2: s.pan.set_firmware(hw::PanMcu::kDefaultFirmwareVersion, false); break;
    case 3: s.pan.set_absent(); break;
    default: break;
  }
  s.pan_usable = s.pan.firmware() == hw::PanFirmware::Application;
  const unsigned naks = in.ConsumeIntegralInRange(0, 3), after = in.ConsumeIntegralInRange(0, 3);
  s.pan.nak_next(naks, after);
  s.pan.corrupt_next_replies(in.ConsumeIntegralInRange(0, 2));
  s.pan.set_register(kRegisters[in.ConsumeIntegralInRange<std::size_t>(0, kRegisters.size() - 1)],
                     in.ConsumeIntegral<std::uint32_t>());
  s.tilt.fail_frame(in.ConsumeIntegralInRange(0, 5));
  const auto tilt_reg = static_cast<std::uint8_t>(in.ConsumeIntegralInRange(0, 127));
  s.tilt.set_register(tilt_reg, in.ConsumeIntegral<std::uint32_t>());
  s.pan_bound = in.ConsumeBool();
  s.tilt_started = in.ConsumeBool();
  for (MotorState* m : {&s.pan_state, &s.tilt_state}) {
    m->mode = in.ConsumeIntegral<std::uint32_t>();
    m->target_speed = in.ConsumeIntegral<std::uint32_t>();
    m->speed_reached = in.ConsumeIntegralInRange(0, 1);
    m->moving = in.ConsumeIntegralInRange(0, 1);
    m->target_pos = in.ConsumeIntegral<std::int32_t>();
    m->last_pos = in.ConsumeIntegral<std::int32_t>();
    m->speed_comp = in.ConsumeIntegral<std::uint32_t>();
  }
}

// The call's command: mostly one of the two, else one with a bit flipped
// (direction, size, type or number), else any.
unsigned int pick_command(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: case 1: case 2: return ORV_IOC_ACCESS_REG;
    case 3: return ORV_IOC_SET_SPEED_COMP;
    case 4: {
      const unsigned int base = in.ConsumeBool() ? ORV_IOC_ACCESS_REG : ORV_IOC_SET_SPEED_COMP;
      return base ^ (1u << in.ConsumeIntegralInRange(0, 31));
    }
    default: return in.ConsumeIntegral<unsigned int>();
  }
}

PageProt pick_prot(FuzzedDataProvider& in) {
  return static_cast<PageProt>(in.ConsumeIntegralInRange(0, 2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Setup s;
  set_up_models(in, s);
  fuzzshim::reset_model_bus(&s.pan, hw::PanMcu::kDefaultAddress, &s.tilt);
  fuzzshim::reset_control_device(s.pan_bound, hw::PanMcu::kDefaultAddress, s.tilt_started);
  fuzzshim::set_pan_state(s.pan_state);
  fuzzshim::set_tilt_state(s.tilt_state);

  UserMemory& mem = fuzzshim::user_memory();
  mem.clear();
  mem.map_page(kSetupPage, PageProt::ReadWrite);
  set_factor(ORV_DEVID_PAN, s.pan_state.speed_comp);
  set_factor(ORV_DEVID_TILT, s.tilt_state.speed_comp);

  // The record's place, its command and its bytes.
  const unsigned int cmd = pick_command(in);
  const std::uint32_t base = kBases[in.ConsumeIntegralInRange<std::size_t>(0, kBases.size() - 1)];
  mem.map_page(base, pick_prot(in));
  mem.map_page(base + kPage, pick_prot(in));
  std::uint32_t addr = base + in.ConsumeIntegralInRange<std::uint32_t>(0, 2 * kPage + 16);
  if (in.ConsumeIntegralInRange(0, 15) == 0) addr = in.ConsumeIntegral<std::uint32_t>();
  std::array<std::uint8_t, 12> record{};
  const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(record.size());
  std::copy(bytes.begin(), bytes.end(), record.begin());
  if (cmd == ORV_IOC_ACCESS_REG && in.ConsumeBool()) {
    const std::uint16_t reg = kRegisters[in.ConsumeIntegralInRange<std::size_t>(0, kRegisters.size() - 1)];
    put_le32(record.data(), orv_cmd(in.ConsumeIntegralInRange(0, 1), in.ConsumeIntegralInRange(0, 3),
                                    in.ConsumeIntegralInRange(0, 7), reg) |
                                (le32(record.data()) & 0xff000000u));
  }
  const std::size_t record_size = cmd == ORV_IOC_SET_SPEED_COMP ? 8 : 12;
  for (std::size_t i = 0; i < record.size(); ++i) mem.store(addr + static_cast<std::uint32_t>(i), record[i]);
  const std::array<std::uint8_t, 12> in_record = load(addr, record_size);
  const bool readable = mem.accessible(addr, record_size, false);
  const bool writable = mem.accessible(addr, record_size, true);

  const auto memory_before = mem.snapshot();
  const MotorState pan_before = fuzzshim::pan_state(), tilt_before = fuzzshim::tilt_state();
  const hw::PanMcuCounters pan_counters = s.pan.counters();
  const std::uint32_t word = le32(in_record.data());
  const bool read = (word & 1) != 0;
  const std::uint16_t reg = static_cast<std::uint16_t>(word >> 8);
  const unsigned devid = word >> 1 & 0xf, access_size = word >> 5 & 7;
  std::optional<std::uint32_t> pan_value;
  if (readable && cmd == ORV_IOC_ACCESS_REG && devid == ORV_DEVID_PAN && read)
    pan_value = pan_read_value(s.pan, reg, access_size);
  const std::optional<std::uint32_t> tilt_value =
      s.tilt.get_register(static_cast<std::uint8_t>(reg & 0x7f), hw::Time{});
  const unsigned transfers_before = fuzzshim::model_bus().i2c_transfers;
  const unsigned frames_before = fuzzshim::model_bus().spi_frames;

  fuzzshim::KernelLogCapture log;
  const long ret = fuzzshim::control_ioctl(cmd, addr);

  const bool bus_used = fuzzshim::model_bus().i2c_transfers != transfers_before ||
                        fuzzshim::model_bus().spi_frames != frames_before;
  const fuzzshim::TrackerCalls tracker = fuzzshim::tracker_calls();
  const std::array<std::uint8_t, 12> out_record = load(addr, record_size);
  const MotorState pan_after = fuzzshim::pan_state(), tilt_after = fuzzshim::tilt_state();
  require(fuzzshim::locks_held() == 0 && !fuzzshim::locking_broken());
  require(!tracker.unlocked && tracker.other == 0);

  auto nothing_happened = [&] {
    require(mem.snapshot() == memory_before);
    require(!bus_used && tracker.pan == 0 && tracker.tilt == 0);
    require(without_factor(pan_after) == without_factor(pan_before));
    require(without_factor(tilt_after) == without_factor(tilt_before));
  };

  if (cmd != ORV_IOC_ACCESS_REG && cmd != ORV_IOC_SET_SPEED_COMP) {
    require(ret == -TARGET_ENOTTY);
    nothing_happened();
    const std::string line = "<3>orv: orv_dev_ioctl() unknown cmd " + std::to_string(static_cast<int>(cmd));
    require(log.lines.size() == 1 && log.lines[0] == line);
    return 0;
  }
  if (!readable) {
    require(ret == -TARGET_EACCES);
    nothing_happened();
    return 0;
  }

  if (cmd == ORV_IOC_SET_SPEED_COMP) {
    const std::uint32_t req_devid = le32(in_record.data()), factor = le32(in_record.data() + 4);
    const bool taken = req_devid == ORV_DEVID_PAN || req_devid == ORV_DEVID_TILT;
    require(ret == (taken ? 0 : -1));
    nothing_happened();
    // The factor in force now, shown by a target speed write to each MCU
    // that takes writes once its faults are cleared.
    std::uint32_t pan_factor = s.pan_state.speed_comp, tilt_factor = s.tilt_state.speed_comp;
    if (req_devid == ORV_DEVID_PAN) pan_factor = factor;
    if (req_devid == ORV_DEVID_TILT) tilt_factor = factor;
    const std::uint32_t speed = in.ConsumeIntegral<std::uint32_t>();
    const std::uint32_t probe[3] = {orv_cmd(ORV_CMD_WRITE, ORV_DEVID_PAN, 4, 0x1427), speed, 0};
    if (s.pan_bound && s.pan_usable) {
      s.pan.nak_next(0);
      require(ioctl_at(kSetupPage, ORV_IOC_ACCESS_REG, probe, sizeof probe) == 0);
      require(fuzzshim::pan_state().target_speed == (speed * pan_factor) >> 12);
    }
    const std::uint32_t tilt_probe[3] = {orv_cmd(ORV_CMD_WRITE, ORV_DEVID_TILT, 4, 0x1427), speed, 0};
    if (s.tilt_started) {
      s.tilt.fail_frame(0);
      require(ioctl_at(kSetupPage, ORV_IOC_ACCESS_REG, tilt_probe, sizeof tilt_probe) == 0);
      require(fuzzshim::tilt_state().target_speed == (speed * tilt_factor) >> 12);
    }
    return 0;
  }

  // The access command.
  const bool is_pan = devid == ORV_DEVID_PAN, is_tilt = devid == ORV_DEVID_TILT;
  if ((!is_pan && !is_tilt) || (is_pan && !s.pan_bound) || (is_tilt && !s.tilt_started)) {
    require(ret == -1);
    nothing_happened();
    return 0;
  }
  MotorState before = is_pan ? pan_before : tilt_before;
  before.speed_comp = is_pan ? s.pan_state.speed_comp : s.tilt_state.speed_comp;
  const MotorState after = is_pan ? pan_after : tilt_after;
  require(without_factor(is_pan ? tilt_after : pan_after) == without_factor(is_pan ? tilt_before : pan_before));

  // What a read copies back: the record with its value (and the tilt's status).
  std::uint32_t value = le32(out_record.data() + 4);
  std::array<std::uint8_t, 12> expected = in_record;
  put_le32(expected.data() + 4, value);
  if (is_tilt && read) expected[8] = out_record[8];

  if (read && reg == kCachedPosition) {
    require(!bus_used && tracker.pan == 0 && tracker.tilt == 0);
    require(without_factor(after) == without_factor(before));
    put_le32(expected.data() + 4, static_cast<std::uint32_t>(before.last_pos));
    if (is_tilt) expected[8] = in_record[8];
    if (writable) {
      require(ret == 0 && out_record == expected);
      return 0;
    }
    require(ret == -TARGET_EACCES);
  } else if (ret != 0) {
    require(ret == -TARGET_EIO || (is_pan && ret == -TARGET_EBADMSG) || (read && !writable && ret == -TARGET_EACCES));
    require(tracker.pan == 0 && tracker.tilt == 0);
    require(without_factor(after) == without_factor(before));
    if (ret != -TARGET_EACCES) {
      require(mem.snapshot() == memory_before);
      return 0;
    }
    // The value of the read is lost with the copy: only its place is known.
    put_le32(expected.data() + 4, le32(out_record.data() + 4));
  } else {
    require(!read || writable);
    require(tracker.pan == (is_pan ? 1u : 0u) && tracker.tilt == (is_tilt ? 1u : 0u));
    if (!read) {
      require(mem.snapshot() == memory_before);
      if (is_pan && access_size != 0) require(writes_of(s.pan.counters(), reg) > writes_of(pan_counters, reg));
    } else if (is_pan) {
      require(pan_value && value == *pan_value);
      require(out_record == expected);
    } else {
      const std::uint8_t status = out_record[8];
      if (status == 0) require(tilt_value && value == *tilt_value);
      require(out_record == expected);
    }
    MotorState want = after_access(before, read, reg, read ? value : le32(in_record.data() + 4));
    require(without_factor(after) == without_factor(want));
    return 0;
  }

  // A copy-out that faulted: the bytes before the first unwritable one may
  // hold the record's (a lost read's value: any), nothing else changed.
  std::size_t prefix = 0;
  while (prefix < record_size && mem.accessible(addr + static_cast<std::uint32_t>(prefix), 1, true)) ++prefix;
  const bool value_known = reg == kCachedPosition;
  for (std::size_t i = 0; i < record_size; ++i) {
    const bool free_byte = !value_known && ((i >= 4 && i < 8) || (is_tilt && i == 8));
    if (i >= prefix) require(out_record[i] == in_record[i]);
    else if (!free_byte) require(out_record[i] == expected[i]);
  }
  for (std::size_t i = 0; i < record_size; ++i) mem.store(addr + static_cast<std::uint32_t>(i), in_record[i]);
  require(mem.snapshot() == memory_before);
  return 0;
}
