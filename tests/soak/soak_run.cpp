/*
 * Runs the driver module against simulated pan and tilt MCUs, with several random programs and a
 * lifecycle task at once, and judges the outcome afterwards. `run` builds one Head, which owns the
 * models, the host and the logs; each round starts the tasks, joins them, clears their faults and
 * binds the pan MCU again, then may reload the module or cut the power during a firmware upgrade.
 * Hooks on the models, the bus capture and the datacache fill one event log, to which the programs
 * add what they sent and read. That log goes to `check` only after the final unload. The random
 * choices all derive from the config's seed.
 */
#include "tests/soak/soak_run.h"

#include <poll.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "host/datacache/datacache.h"
#include "host/fs/process.h"
#include "host/fs/sysfs_file.h"
#include "host/host.h"
#include "host/locking/report.h"
#include "host/module/module_loader.h"
#include "host/sched/service_thread.h"
#include "hw/motion.h"
#include "hw/pan_mcu.h"
#include "hw/tilt_mcu.h"
#include "include/orv.h"
#include "tests/fixtures/firmware_fixture.h"
#include "tests/soak/soak_oracle.h"
#include "tools/fwgen/fwgen.h"
// Last: kernel headers (the I2C records of the board).
#include "host/bus/i2c_core.h"
#include "host/bus/spi_tamrix_iop.h"
#include <linux/errno.h>

namespace soak {
namespace {

using namespace std::chrono_literals;
using hw::Time;

// In the kernel's naming of I2C devices this is adapter 0, address 0x64. It must name the client
// that load() finds and add_pan() makes, or the attribute calls would reach no device.
constexpr const char* kAttrDir = "bus/i2c/devices/0-0064/";
constexpr std::uint16_t kTiltClientAddress = 0x65;

// splitmix64: independent generators for the programs, the lifecycle task
// and the rounds, all from the one seed.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}
// Each input is mixed before the next is folded in, so swapping `a` and `b` gives another seed and
// consecutive rounds do not get related ones. `a` tells the users apart: programs pass id + 1, the
// lifecycle task and the rounds fixed large keys, and these must stay distinct or two of them
// would draw the same numbers.
std::uint64_t derive(std::uint64_t seed, std::uint64_t a, std::uint64_t b = 0) {
  return mix(mix(mix(seed) ^ a) ^ b);
}

class Random {
 public:
  explicit Random(std::uint64_t seed) : gen_(seed) {}
  // Uniform in [lo, hi]. Drawn by hand: the standard distributions differ
  // between libraries, and a seed must replay everywhere.
  std::int64_t in(std::int64_t lo, std::int64_t hi) {
    // The 1 makes `hi` inclusive: in(0, 99) has a span of 100 and gives 0 to 99. `lo` must not
    // exceed `hi`, and the full 64-bit range is not possible, since its span would wrap to 0 and
    // the remainder below would divide by it.
    const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
    return lo + static_cast<std::int64_t>(gen_() % span);
  }
  // chance(10) is true for the draws 0 to 9 of 0 to 99; 0 is never true and 100 always.
  bool chance(int percent) { return in(0, 99) < percent; }
  template <class T>
  const T& pick(std::initializer_list<T> items) {
    // The reference points into the caller's braced list, which lives only to the end of the full
    // expression, so callers copy the value at once. A value listed twice is drawn twice as often.
    // The list must not be empty.
    return items.begin()[in(0, static_cast<std::int64_t>(items.size()) - 1)];
  }

 private:
  // The standard fixes the output of this engine for a given seed, unlike that of the
  // distributions, so the same seed gives the same draws with any library.
  std::mt19937_64 gen_;
};

// The register widths of the pan MCU's map.
Widths pan_widths() {
  Widths w;
  for (const hw::RegisterInfo& r : hw::PanMcu::register_map()) w[r.number] = r.size;
  return w;
}

// The simulated head, the module and what the oracle and the trace see.
class Head {
 public:
  // The MCUs, the firmware directory and the read hooks are in place before any load(), so the
  // first probe already meets the models and its reads are logged. `config` is kept by reference
  // and must outlive the head.
  explicit Head(const Config& config)
      : config_(config), host_({.clock = config.clock, .serial = config.clock == host::ClockMode::Virtual}) {
    auto& i2c = host_.service<host::I2cCore>();
    adapter_ = i2c.add_adapter(0);
    i2c.attach(0, hw::PanMcu::kDefaultAddress, pan);
    host_.service<host::SpiTamrixIop>().attach(0, tilt);
    fw_.use(host_);
    serve_pan_reads();
    serve_tilt_reads();
  }

  host::Host& host() { return host_; }
  EventLog& log() { return log_; }
  const Config& config() const { return config_; }
  Time now() const { return host_.now(); }

  // insmod; the oracle starts the module's state from zero here.
  bool load() {
    // Logged before the load itself: a probe that runs within it may already read registers and
    // publish records, and these must be judged against the fresh state, not that of the module
    // before.
    log_.add({.kind = Event::Kind::Load, .at = now()});
    int ret = 0;
    module_ = host::Module::load(ORV_MODULE_PATH, ret);
    if (ret != 0 || !module_) return fail("module load: " + std::to_string(ret)), false;
    // The client is looked up, not created, here. remove_pan(), add_pan() and pan_bound() all
    // judge by this pointer, so it has to be set again after each load.
    client_ = host_.service<host::I2cCore>().client_at(0, hw::PanMcu::kDefaultAddress);
    return true;
  }
  bool unload() {
    // On a refusal module_ and client_ stay as they were. `run` then leaves its rounds and, if the
    // module still counts as loaded, tries the unload once more at the end.
    const int ret = module_->unload();
    if (ret != 0) return fail("module unload: " + std::to_string(ret)), false;
    module_.reset();
    client_ = nullptr;  // module stop removed it
    return true;
  }
  bool loaded() const { return module_ && module_->loaded(); }
  // rmmod while a file of "pantilt" is open: refused, nothing changes.
  int unload_in_use() { return module_->unload(); }

  // The pan MCU's client goes (its removal runs), or comes (its probe runs).
  // The lifecycle task's during a round, the main task's between rounds.
  void remove_pan() {
    // Null means that the client is already gone, so a second call does nothing. This lets callers
    // remove first without asking whether there is a client.
    if (!client_) return;
    host_.service<host::I2cCore>().remove_client(client_);
    client_ = nullptr;
  }
  void add_pan() {
    // A client whose probe failed still exists: client_ is set while pan_bound() is false. A retry
    // must therefore call remove_pan() first, or this return would skip the new probe.
    if (client_) return;
    i2c_board_info info{};
    std::snprintf(info.type, sizeof info.type, "pan_mcu");
    info.addr = hw::PanMcu::kDefaultAddress;
    client_ = host_.service<host::I2cCore>().new_client(adapter_, info);
  }
  // A tilt MCU on I2C: recorded only; its removal stops the tilt link until
  // the next probe of the pan MCU.
  void add_remove_tilt_client() {
    i2c_board_info info{};
    std::snprintf(info.type, sizeof info.type, "tilt_mcu");
    info.addr = kTiltClientAddress;
    auto& i2c = host_.service<host::I2cCore>();
    i2c_client* tilt_client = i2c.new_client(adapter_, info);
    // Both a missing client and a client without a driver are failures. The client is removed in
    // either case if it exists, so that its address is free for the next call.
    if (!tilt_client || !i2c.driver_of(tilt_client)) fail("a tilt MCU on I2C did not bind");
    if (tilt_client) i2c.remove_client(tilt_client);
  }
  bool pan_bound() {
    return client_ && host_.service<host::I2cCore>().driver_of(client_);
  }

  const orvtest::FirmwareDir& firmware() const { return fw_; }

  void fail(const std::string& what) {
    std::lock_guard g(lock_);
    failures_.push_back(what);
  }
  void line(const std::string& text) {
    // The time is read with the lock held, so the lines of the transcript stand in the order of
    // their times even when several tasks write at once.
    std::lock_guard g(lock_);
    transcript_ += std::to_string(now().count()) + " " + text + "\n";
  }
  void count(const std::string& kind) {
    std::lock_guard g(lock_);
    ++injected_[kind];
  }
  void operation() {
    std::lock_guard g(lock_);
    ++operations_;
  }

  std::string bus_digest() const { return bus_.text(); }

  // Copies only what the head gathered itself; `run` adds the oracle's verdict, the later parts of
  // the trace and the times. It has to follow the last unload, or a failure of that unload would
  // be missing from the result.
  Result finish() {
    Result r;
    std::lock_guard g(lock_);
    r.failures = failures_;
    r.injected = injected_;
    r.operations = operations_;
    r.trace = transcript_;
    return r;
  }

  // The models are the first members, so they are built before host_ and destroyed after it; the
  // host's buses hold them attached all that time.
  hw::PanMcu pan;
  hw::TiltMcu tilt;
  hw::PanMotion pan_motion{pan};
  hw::TiltMotion tilt_motion{tilt};

 private:
  // Every register read an MCU answers, with the value it served; the
  // motion registers as their binding computes them.
  void serve_pan_reads() {
    serve_reads(pan, hw::PanMcu::register_map(), pan_motion.axis(), hw::kPanMotionRegisters,
                Event::Kind::PanServed);
  }
  void serve_tilt_reads() {
    serve_reads(tilt, hw::TiltMcu::register_map(), tilt_motion.axis(), hw::kTiltMotionRegisters,
                Event::Kind::TiltServed);
  }
  template <class Mcu>
  void serve_reads(Mcu& mcu, std::span<const hw::RegisterInfo> map, hw::MotorAxis& motor,
                   const hw::MotionRegisters& motion, Event::Kind kind) {
    // The hooks run long after this call has returned, so they copy this pointer. The axis and the
    // MCU are both members of the head, so neither goes away while the host still runs.
    hw::MotorAxis* axis = &motor;
    for (const hw::RegisterInfo& r : map) {
      // A plain register answers the value stored in it. Position and speed are worked out by the
      // axis for the moment `t` of the read, whatever is stored; status and moving take the stored
      // value into account as well.
      std::function<std::uint32_t(Time, std::uint32_t)> value = [](Time, std::uint32_t stored) { return stored; };
      if (r.number == motion.position)
        value = [axis](Time t, std::uint32_t) { return axis->position_register(t); };
      else if (r.number == motion.speed)
        value = [axis](Time t, std::uint32_t) { return axis->speed_register(t); };
      else if (r.number == motion.status)
        value = [axis](Time t, std::uint32_t s) { return axis->status_register(t, s); };
      else if (r.number == motion.moving)
        value = [axis](Time t, std::uint32_t s) { return axis->moving_register(t, s); };
      const std::uint16_t reg = r.number;
      // The tilt MCU numbers its registers in 7 bits, the pan MCU in 16.
      using Number = std::conditional_t<std::is_same_v<Mcu, hw::TiltMcu>, std::uint8_t, std::uint16_t>;
      mcu.on_read(static_cast<Number>(reg),
                  [this, kind, reg, value](Time t, std::uint32_t stored) {
                    // Computed once for both uses: the log must hold the very value the MCU
                    // answers. If it were computed twice and differed, the oracle would report a
                    // correct read as one never served.
                    const std::uint32_t v = value(t, stored);
                    log_.add({.kind = kind, .pass = EventLog::in_pass(), .reg = reg, .value = v, .at = t});
                    return v;
                  });
    }
  }

  // Tilt reply frames that report a problem, as they came off the wire.
  class TiltWire : public hw::CaptureSink {
   public:
    explicit TiltWire(EventLog& log) : log_(log) {}
    void take(const hw::CaptureRecord& r) override {
      if (r.kind != hw::BusKind::Spi) return;
      for (std::size_t i = 0; i < r.message_count(); ++i) {
        const hw::CapturedMessage m = r.message(i);
        // Only whole reply frames with a non-zero status pass. The size is compared before
        // bytes[0] is looked at, so an empty message is skipped and not indexed.
        if (m.dir != hw::Direction::Read || m.bytes.size() != hw::kTiltFrameSize || m.bytes[0] == 0) continue;
        // The value follows the status byte, most significant byte first: the frame 01 00 00 8b 10
        // has status 1 and value 0x8b10, which is 35600. Each shifted byte is widened to unsigned
        // first, so a top bit shifted by 24 does not land in the sign of an int.
        const std::uint32_t v = std::uint32_t{m.bytes[1]} << 24 | std::uint32_t{m.bytes[2]} << 16 |
                                std::uint32_t{m.bytes[3]} << 8 | m.bytes[4];
        log_.add({.kind = Event::Kind::TiltWire, .pass = EventLog::in_pass(), .value = v, .status = m.bytes[0],
                  .at = r.time});
      }
    }

   private:
    EventLog& log_;
  };

  // Every transfer on both buses, as one count and digest (FNV-1a over the
  // capture's lines with their times): the whole traffic in a few bytes.
  class BusDigest : public hw::CaptureSink {
   public:
    void take(const hw::CaptureRecord& r) override {
      // The text is built before the lock is taken, so only the hashing waits. The time is part of
      // it: the same transfers at other moments, or in another order, give another digest.
      const std::string line = std::to_string(r.time.count()) + " " + hw::to_text(r) + "\n";
      std::lock_guard g(lock_);
      // The bytes are taken as unsigned, since a char above 0x7f could otherwise be sign-extended
      // and flip the upper bits of the hash, depending on the platform.
      for (unsigned char c : line) hash_ = (hash_ ^ c) * 0x100000001b3ull;
      ++transfers_;
    }
    std::string text() const {
      std::lock_guard g(lock_);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%" PRIu64 " transfers, digest %016" PRIx64, transfers_, hash_);
      return buf;
    }

   private:
    mutable std::mutex lock_;
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
    std::uint64_t transfers_ = 0;
  };

  class Records : public host::Datacache::Observer {
   public:
    explicit Records(EventLog& log) : log_(log) {}
    void written(const host::Datacache::Record& r) override {
      log_.add({.kind = Event::Kind::Record, .name = r.name, .words = r.last->words(), .at = r.last->at});
    }

   private:
    EventLog& log_;
  };

  const Config& config_;
  // Declared before host_ and the sinks, so it is destroyed after them: the sinks and the read
  // hooks refer to this log for as long as they can be called.
  EventLog log_;
  host::Host host_;
  TiltWire wire_{log_};
  // Each attachment is declared after its sink and so ends before it. Swapping the two would let
  // the capture hold on to a sink that is already destroyed; the same goes for bus_ and records_
  // below.
  hw::Capture::SinkAttachment wire_attachment_ = host_.capture().attach(wire_);
  BusDigest bus_;
  hw::Capture::SinkAttachment bus_attachment_ = host_.capture().attach(bus_);
  Records records_{log_};
  host::Datacache::Observation records_observation_ = host_.service<host::Datacache>().observe(records_);
  orvtest::FirmwareDir fw_;
  std::unique_ptr<host::Module> module_;
  i2c_adapter* adapter_ = nullptr;
  // The pan MCU's client: used by one task at a time (the lifecycle task
  // during a round, the main task between rounds), so without a lock; a
  // lock held across the probe would stop the serial clock.
  i2c_client* client_ = nullptr;

  // Guards the four members below, which the programs and the lifecycle task change at the same
  // time. The event log and the bus digest have locks of their own.
  std::mutex lock_;
  std::vector<std::string> failures_;
  std::string transcript_;
  std::map<std::string, std::uint64_t> injected_;
  std::uint64_t operations_ = 0;
};

// Results a call may give while faults are injected and the pan MCU may be
// removed meanwhile.
constexpr long kNotBound = -1;  // "not initialized": EPERM to the program
// An attribute of an MCU that is not bound, or whose removal has begun.
constexpr long kGone = -TARGET_ENOENT;
constexpr long kRemoving = -TARGET_ENODEV;
// What a program puts in the status byte of its record.
constexpr std::uint8_t kStatusGiven = 0xa5;

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%#x", v);
  return buf;
}

// One program: a process with "pantilt" open, making `ops` random calls.
class Program {
 public:
  Program(Head& head, int id, std::uint64_t seed) : head_(head), rnd_(seed), name_("user" + std::to_string(id)) {}

  void run(int ops) {
    host::Process proc(name_);
    // The process lives in this call's frame, so proc_, and with it rec_, ro_ and fd_, are valid
    // only until run() returns.
    proc_ = &proc;
    rec_ = proc.memory().map(sizeof(orv_access_reg_req), host::UserProt::ReadWrite);
    const orv_access_reg_req read_test{orv_cmd(ORV_CMD_READ, ORV_DEVID_PAN, 4, ORV_REG_TEST), 0, 0, {}};
    // Holds a complete and valid read request, so that bad_address() gets past the copy-in and
    // meets the read-only page only when the result is written back.
    ro_ = proc.memory().map(sizeof read_test, host::UserProt::ReadOnly, std::as_bytes(std::span(&read_test, 1)));
    fd_ = proc.open("pantilt");
    if (fd_ < 0) return head_.fail(name_ + ": open pantilt: " + std::to_string(fd_));
    for (int i = 0; i < ops; ++i) {
      one();
      head_.operation();
    }
    proc.close(fd_);
  }

 private:
  void one() {
    // The ranges are weights out of 100: pause() has 74 to 96, so 23 in 100, and poll() the 3 that
    // are left. They must not overlap. Any change here alters what an old seed replays, because
    // the later draws shift.
    switch (rnd_.in(0, 99)) {
      case 0 ... 13: return pan_read();
      case 14 ... 23: return tilt_read();
      case 24 ... 31: return command(ORV_DEVID_PAN);
      case 32 ... 39: return command(ORV_DEVID_TILT);
      case 40 ... 42: return speed_comp();
      case 43 ... 44: return bad_devid();
      case 45 ... 46: return bad_ioctl();
      case 47 ... 49: return bad_size();
      case 50 ... 51: return bad_register();
      case 52 ... 54: return bad_address();
      case 55 ... 62: return attr_read();
      case 63 ... 65: return attr_write();
      case 66 ... 67: return attr_bad_write();
      case 68 ... 73: return fault();
      case 74 ... 96: return pause();
      default: return poll();
    }
  }

  void expect(long ret, std::initializer_list<long> allowed, const std::string& what) {
    // Written before the check, so the transcript shows the call whether or not its result was
    // allowed.
    head_.line(name_ + " " + what + " = " + std::to_string(ret));
    for (long a : allowed)
      if (ret == a) return;
    head_.fail(name_ + " " + what + ": result " + std::to_string(ret));
  }

  // One access with the record in the program's memory. Only a read that
  // succeeds copies the record back: after anything else it is as given.
  long access(std::uint32_t cmd, std::uint32_t value, orv_access_reg_req* out = nullptr) {
    // The status and reserved bytes are given non-zero patterns, so that a driver that clears them
    // is noticed; with zeros such a write would leave no mark.
    const orv_access_reg_req given{cmd, value, kStatusGiven, {0x11, 0x22, 0x33}};
    proc_->memory().store_value(rec_, given);
    const long ret = proc_->ioctl(fd_, ORV_IOC_ACCESS_REG, rec_);
    // If the record cannot be read back, zeros take its place. They differ from the pattern given,
    // so one of the two checks below reports it.
    const orv_access_reg_req now = proc_->memory().get<orv_access_reg_req>(rec_).value_or(orv_access_reg_req{});
    const bool read = orv_cmd_rw(cmd) == ORV_CMD_READ;
    if (!(ret == 0 && read) && std::memcmp(&now, &given, sizeof now) != 0)
      head_.fail(name_ + " access " + hex(cmd) + " = " + std::to_string(ret) + " changed the record");
    // After a successful read the value may have changed, and the oracle judges it. The reserved
    // bytes must be as given, and for the pan MCU the status too; a tilt read may set the status,
    // as its reply frame carries one.
    if (ret == 0 && read && (std::memcmp(now.reserved, given.reserved, sizeof now.reserved) != 0 ||
                             (orv_cmd_devid(cmd) == ORV_DEVID_PAN && now.status != kStatusGiven)))
      head_.fail(name_ + " read " + hex(cmd) + " changed bytes it does not own");
    if (out) *out = now;
    return ret;
  }

  // A read that reported success: for the oracle.
  void read_ok(std::uint32_t devid, std::uint16_t reg, unsigned size, const orv_access_reg_req& r,
               const std::string& what) {
    head_.log().add({.kind = Event::Kind::ReadOk, .devid = devid, .reg = reg, .size = static_cast<std::uint8_t>(size),
                     .value = r.value, .status = r.status, .name = name_ + " " + what, .at = head_.now()});
  }

  void read(std::uint32_t devid, std::uint16_t reg, unsigned size, const char* kind) {
    orv_access_reg_req r{};
    const long ret = access(orv_cmd(ORV_CMD_READ, devid, size, reg), 0, &r);
    const std::string what = std::string(kind) + " " + std::to_string(devid) + " " + hex(reg) + "/" +
                             std::to_string(size);
    // The read is logged after the call has returned, so the MCU's answer is already in the log
    // ahead of it, as the oracle requires. A failed read claims no value and adds no event.
    if (ret == 0) {
      read_ok(devid, reg, size, r, what);
      head_.line(name_ + " " + what + " value " + hex(r.value) + " status " + hex(r.status));
    }
    // A bad message is allowed for the pan MCU alone, whose replies carry a check byte that a
    // fault can spoil. From a tilt read the same result is a failure.
    if (devid == ORV_DEVID_PAN)
      expect(ret, {0, -TARGET_EIO, -TARGET_EBADMSG, kNotBound}, what);
    else
      expect(ret, {0, -TARGET_EIO, kNotBound}, what);
  }

  void pan_read() {
    const auto reg = rnd_.pick<std::uint16_t>({ORV_REG_POSITION, ORV_REG_SPEED, ORV_REG_STATUS, ORV_REG_MOVING,
                                               ORV_REG_CACHED_POSITION, ORV_REG_TEST, ORV_REG_FREE_HEAP,
                                               ORV_REG_ERROR, ORV_REG_FW_VERSION, ORV_REG_FW_CRC,
                                               ORV_REG_GPIO_STATE_A, ORV_REG_TARGET_POSITION});
    read(ORV_DEVID_PAN, reg, width(reg), "read");
  }
  void tilt_read() {
    const auto reg = rnd_.pick<std::uint16_t>({ORV_REG_POSITION, ORV_REG_SPEED, ORV_REG_STATUS, ORV_REG_MOVING,
                                               ORV_REG_CACHED_POSITION, ORV_REG_TARGET_POSITION,
                                               ORV_REG_TARGET_SPEED, 0x0021});
    read(ORV_DEVID_TILT, reg, 4, "read");
  }
  static unsigned width(std::uint16_t reg) {
    // Built once at the first call and shared by all programs. C++ lets a single thread do the
    // building, and the map is only read afterwards, so it needs no lock.
    static const Widths widths = pan_widths();
    const auto w = widths.find(reg);
    return w == widths.end() ? 4 : w->second;
  }

  // A motion command: mode, target position or target speed.
  void command(std::uint32_t devid) {
    std::uint16_t reg = 0;
    std::uint32_t value = 0;
    // Mode 0 is listed twice and so makes up half of the mode commands. Negative targets are sent
    // in two's complement: -4 goes out as 0xfffffffc. One speed command in ten is 0.
    switch (rnd_.in(0, 2)) {
      case 0: reg = ORV_REG_MODE, value = rnd_.pick<std::uint32_t>({0, 0, 1, 2}); break;
      case 1: reg = ORV_REG_TARGET_POSITION, value = static_cast<std::uint32_t>(rnd_.in(-300000, 300000)); break;
      default: reg = ORV_REG_TARGET_SPEED, value = static_cast<std::uint32_t>(rnd_.chance(10) ? 0 : rnd_.in(1, 4000));
    }
    // Logged before the call, because the driver may publish a "move" made from this value before
    // the ioctl returns. It is logged even if the call then fails: the oracle takes it as a value
    // that may appear, not one that must.
    head_.log().add({.kind = Event::Kind::Command, .devid = devid, .reg = reg, .value = value, .at = head_.now()});
    const long ret = access(orv_cmd(ORV_CMD_WRITE, devid, 4, reg), value);
    const std::string what = "write " + std::to_string(devid) + " " + hex(reg) + " " + hex(value);
    if (devid == ORV_DEVID_PAN)
      expect(ret, {0, -TARGET_EIO, -TARGET_EBADMSG, kNotBound}, what);
    else
      expect(ret, {0, -TARGET_EIO, kNotBound}, what);
  }

  void speed_comp() {
    const bool valid = rnd_.chance(80);
    // Of the refused devids, 0x101 has a 1 in its low byte, so a driver that looked only at that
    // byte would take it for a valid one. Only valid requests are logged, so a factor that shows
    // up in "move" after a refusal is reported.
    const std::uint32_t devid = valid ? static_cast<std::uint32_t>(rnd_.in(1, 2))
                                      : rnd_.pick<std::uint32_t>({0, 3, 0x101, 0xffffffff});
    const auto factor = rnd_.pick<std::uint32_t>({ORV_SPEED_COMP_ONE, 2048, 6144, 8192, 0});
    if (valid) head_.log().add({.kind = Event::Kind::Factor, .devid = devid, .value = factor, .at = head_.now()});
    proc_->memory().store_value(rec_, orv_speed_comp_req{devid, factor});
    const long ret = proc_->ioctl(fd_, ORV_IOC_SET_SPEED_COMP, rec_);
    // One result is allowed in each case and no bus error: neither an injected fault nor a removed
    // pan MCU may change the outcome of this call.
    expect(ret, {valid ? 0 : -1}, "speedcomp " + hex(devid) + " " + std::to_string(factor));
  }

  void bad_devid() {
    const auto devid = static_cast<std::uint32_t>(rnd_.pick<int>({0, 3, 4, 7, 15}));
    const auto rw = static_cast<std::uint32_t>(rnd_.in(0, 1));
    // Only -1 is allowed, so an unknown devid must be refused whether or not faults are armed,
    // with no bus error coming through.
    expect(access(orv_cmd(rw, devid, 4, ORV_REG_POSITION), 7), {-1}, "devid " + std::to_string(devid));
  }

  void bad_ioctl() {
    const auto size = static_cast<unsigned>(rnd_.pick<int>({0, 4, 8, 12, 16}));
    // Numbers from 3 up miss ours, which are 1 and 2, whatever the size. In the other branch the
    // number is ours and the size is 1, 5, 9, 13 or 17, which is the size of neither record.
    const auto nr = static_cast<unsigned>(rnd_.in(3, 200));
    // Type 'L' with another number, or one of ours with another record size.
    const unsigned cmd = rnd_.chance(50) ? _IOC(_IOC_READ | _IOC_WRITE, 'L', nr, size)
                                         : _IOC(_IOC_READ | _IOC_WRITE, 'L', rnd_.in(1, 2), size + 1);
    expect(proc_->ioctl(fd_, cmd, rec_), {-TARGET_ENOTTY}, "ioctl " + hex(cmd));
  }

  // A register read of a size its register does not have.
  void bad_size() {
    const auto reg = rnd_.pick<std::uint16_t>({ORV_REG_POSITION, ORV_REG_TEST, ORV_REG_ERROR, ORV_REG_FW_VERSION,
                                               ORV_REG_BOOTLOADER_VERSION, ORV_REG_POE_STATUS});
    unsigned size = static_cast<unsigned>(rnd_.in(0, 7));
    // If the draw hits the register's own width, the next size is taken: 4 becomes 5, and 7 would
    // wrap to 0. A wrong size need not fail: read() accepts a success, and the oracle works out
    // what the reply stream gives a read of that size.
    if (size == width(reg)) size = (size + 1) % 8;
    read(ORV_DEVID_PAN, reg, size, "read size");
  }

  // A register the pan MCU lacks, or a write of a read-only one: refused by
  // the MCU, never a success.
  void bad_register() {
    const bool write = rnd_.chance(50);
    const auto reg = write ? rnd_.pick<std::uint16_t>({0x1234, ORV_REG_FREE_HEAP, ORV_REG_FW_VERSION})
                           : rnd_.pick<std::uint16_t>({0x1234, 0x7777, 0x14ff});
    const long ret = access(orv_cmd(write ? ORV_CMD_WRITE : ORV_CMD_READ, ORV_DEVID_PAN, 4, reg), 5);
    expect(ret, {-TARGET_EIO, -TARGET_EBADMSG, kNotBound},
           std::string(write ? "write" : "read") + " bad reg " + hex(reg));
  }

  // Records the program does not own: none, unmapped, past the end of its
  // mapping, or read-only for a read.
  void bad_address() {
    // In case 2 only the first 4 bytes of the record lie within the page, enough for the command
    // word and no more, so a copy of the whole record has to fail.
    switch (rnd_.in(0, 3)) {
      case 0:
        return expect(proc_->ioctl(fd_, ORV_IOC_ACCESS_REG, 0), {-TARGET_EACCES}, "access at 0");
      case 1:
        return expect(proc_->ioctl(fd_, ORV_IOC_SET_SPEED_COMP, 0x7ff00000), {-TARGET_EACCES}, "speedcomp unmapped");
      case 2:
        return expect(proc_->ioctl(fd_, ORV_IOC_ACCESS_REG, rec_ + host::AddressSpace::kPageSize - 4), {-TARGET_EACCES},
                      "access past the mapping");
      default:
        // A read whose record cannot take the value: the bus read happens,
        // the copy-out fails.
        return expect(proc_->ioctl(fd_, ORV_IOC_ACCESS_REG, ro_),
                      {-TARGET_EACCES, -TARGET_EIO, -TARGET_EBADMSG, kNotBound},
                      "read into a read-only record");
    }
  }

  struct Attr {
    const char* name;
    std::uint16_t reg;
    std::uint8_t size;
  };
  static constexpr Attr kAttrs[] = {
      {"fw", ORV_REG_FW_VERSION, 4},   {"fw_crc", ORV_REG_FW_CRC, 4},  {"free_heap", ORV_REG_FREE_HEAP, 4},
      {"test", ORV_REG_TEST, 4},       {"error", ORV_REG_ERROR, 1},    {"reset", ORV_REG_RESET, 1},
      {"bootloader_version", ORV_REG_BOOTLOADER_VERSION, 2},           {"poe_status", ORV_REG_POE_STATUS, 1}};

  void attr_read() {
    const Attr& a = kAttrs[rnd_.in(0, std::size(kAttrs) - 1)];
    const host::SysfsRead r = host::sysfs_read(std::string(kAttrDir) + a.name);
    const std::string what = std::string("attr read ") + a.name;
    if (r.ret > 0) {
      head_.line(name_ + " " + what + " text " + r.text.substr(0, r.text.size() - 1));
      // The number is parsed and printed again, and the text must match exactly: a signed 32-bit
      // decimal and one newline. A register value of 0xfffffff9 has to show as "-7" and the
      // newline; leading zeros or a missing newline fail.
      char* end = nullptr;
      const long long v = std::strtoll(r.text.c_str(), &end, 10);
      const auto shown = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
      if (r.text != std::to_string(static_cast<std::int32_t>(shown)) + "\n")
        head_.fail(name_ + " " + what + ": text '" + r.text + "'");
      head_.log().add({.kind = Event::Kind::AttrOk, .reg = a.reg, .size = a.size, .value = shown,
                       .name = name_ + " " + what, .at = head_.now()});
      return expect(static_cast<long>(r.ret), {static_cast<long>(r.text.size())}, what);
    }
    // A result of 0 also ends up here and is a failure, since an attribute that shows nothing is
    // not among the allowed outcomes.
    expect(r.ret, {-TARGET_EIO, -TARGET_EBADMSG, kGone, kRemoving}, what);
  }

  void attr_write() {
    const bool test = rnd_.chance(70);
    std::string text;
    if (test) {
      const auto v = static_cast<std::int32_t>(rnd_.in(INT32_MIN, INT32_MAX));
      // Both number formats are tried, with and without the final newline. The hexadecimal one
      // drops the top bit, so its value stays within the signed 32-bit range the attribute takes.
      text = rnd_.chance(50) ? std::to_string(v) + "\n" : hex(static_cast<std::uint32_t>(v) & 0x7fffffff);
    } else {
      text = std::to_string(rnd_.in(0, 255));
    }
    const char* name = test ? "test" : "error";
    const ssize_t ret = host::sysfs_write(std::string(kAttrDir) + name, text);
    expect(ret, {static_cast<long>(text.size()), -TARGET_EIO, -TARGET_EBADMSG, kGone, kRemoving},
           std::string("attr write ") + name + " " + text.substr(0, text.find('\n')));
  }

  void attr_bad_write() {
    // Trailing letters, numbers outside the signed 32-bit range at either end, texts without a
    // number, and one newline too many. No bus error is allowed below, so the text must be refused
    // before anything is sent.
    const auto text = rnd_.pick<std::string>({"12abc", "4294967295", "\n", "1\n\n", "0x", "-2147483649"});
    const ssize_t ret = host::sysfs_write(std::string(kAttrDir) + "test", text);
    expect(ret, {-TARGET_EINVAL, kGone, kRemoving}, "attr bad write");
  }

  void fault() {
    const bool virt = head_.config().clock == host::ClockMode::Virtual;
    const Time now = head_.now();
    // These calls only arm a fault. It strikes whichever task's transfer meets it, so a program
    // may see an error that another one caused, and a probe by the lifecycle task may fail from
    // it. Silences last 1 to 20 ms in virtual time and 0.1 to 2 ms on the real clock.
    switch (rnd_.in(0, 4)) {
      case 0: {
        const auto n = static_cast<unsigned>(rnd_.in(1, 3)), after = static_cast<unsigned>(rnd_.in(0, 8));
        head_.pan.nak_next(n, after);
        head_.count("pan nak");
        return head_.line(name_ + " fault pan nak " + std::to_string(n) + " after " + std::to_string(after));
      }
      case 1: {
        const auto n = static_cast<unsigned>(rnd_.in(1, 2));
        head_.pan.corrupt_next_replies(n);
        head_.count("pan check byte");
        return head_.line(name_ + " fault pan corrupt " + std::to_string(n));
      }
      case 2: {
        const Time d = virt ? Time(rnd_.in(1, 20) * 1000000) : Time(rnd_.in(100, 2000) * 1000);
        head_.pan.silence_until(now + d);
        head_.count("pan silence");
        return head_.line(name_ + " fault pan silence " + std::to_string(d.count()));
      }
      case 3: {
        const auto nth = static_cast<unsigned>(rnd_.in(1, 8));
        head_.tilt.fail_frame(nth);
        head_.count("spi frame failure");
        return head_.line(name_ + " fault tilt frame " + std::to_string(nth));
      }
      default: {
        const Time d = virt ? Time(rnd_.in(1, 20) * 1000000) : Time(rnd_.in(100, 2000) * 1000);
        head_.tilt.silence_until(now + d);
        head_.count("tilt silence");
        return head_.line(name_ + " fault tilt silence " + std::to_string(d.count()));
      }
    }
  }

  // Time passes: the sampling cycle runs meanwhile.
  void pause() {
    const bool virt = head_.config().clock == host::ClockMode::Virtual;
    // 1 to 40 ms in virtual time, where waiting costs nothing, but only 0.05 to 1.5 ms on the real
    // clock.
    const Time d = virt ? Time(rnd_.in(1, 40) * 1000000) : Time(rnd_.in(50, 1500) * 1000);
    host::sleep_until(head_.now() + d, "soak pause");
  }

  void poll() {
    // A zero timeout means the call does not wait. Either nothing is reported or POLLERR and
    // POLLHUP together; POLLIN, or one of the two alone, is a failure.
    const int ev = proc_->poll(fd_, POLLIN, Time::zero());
    expect(ev, {0, POLLERR | POLLHUP}, "poll");
  }

  Head& head_;
  Random rnd_;
  std::string name_;
  host::Process* proc_ = nullptr;
  unsigned long rec_ = 0, ro_ = 0;
  int fd_ = -1;
};

constexpr int kProbeAttempts = 4;
// Longer than any silence a program injects.
constexpr Time kFaultsOver = 25ms;

// Meanwhile, at random moments: the pan MCU removed and bound again, a tilt
// MCU bound on I2C and removed, or an rmmod refused while this task holds
// "pantilt" open.
void lifecycle(Head& head, Random rnd, int events) {
  const bool virt = head.config().clock == host::ClockMode::Virtual;
  host::Process proc("lifecycle");
  const int fd = proc.open("pantilt");
  if (fd < 0) return head.fail("lifecycle: open pantilt: " + std::to_string(fd));
  for (int i = 0; i < events; ++i) {
    const Time d = virt ? Time(rnd.in(1, 60) * 1000000) : Time(rnd.in(200, 4000) * 1000);
    host::sleep_until(head.now() + d, "soak lifecycle");
    // Out of 100 draws, 15 try an rmmod, 15 bind a tilt MCU on I2C and the other 70 remove the pan
    // MCU and bring it back.
    const std::int64_t what = rnd.in(0, 99);
    if (what < 15) {
      const int ret = head.unload_in_use();
      head.count("rmmod refused");
      head.line("lifecycle rmmod = " + std::to_string(ret));
      if (ret != -TARGET_EAGAIN) head.fail("rmmod with pantilt open: " + std::to_string(ret));
      continue;
    }
    if (what < 30) {
      head.add_remove_tilt_client();
      head.count("tilt_mcu on I2C removed");
      head.line("lifecycle tilt_mcu bound and removed");
      continue;
    }
    head.remove_pan();
    head.line("lifecycle pan removed");
    // For half of the drawn time the pan MCU stays away while the programs go on. Their calls then
    // give the "not bound" results that the allowed lists contain.
    host::sleep_until(head.now() + d / 2, "soak lifecycle");
    head.count("pan removal");
    // A fault armed for the programs' calls may fail a probe: try again
    // once it may have passed (the round's end makes sure of a binding).
    for (int attempt = 0; attempt < kProbeAttempts && !head.pan_bound(); ++attempt) {
      // The first attempt starts at once; later ones wait out any silence armed before. After the
      // last attempt the MCU may still be unbound, and the programs carry on without it until the
      // round ends.
      if (attempt) host::sleep_until(head.now() + kFaultsOver, "soak lifecycle");
      head.remove_pan();
      head.add_pan();
      head.line(std::string("lifecycle pan added, bound ") + (head.pan_bound() ? "yes" : "no"));
      if (!head.pan_bound()) head.count("probe failed by a fault");
    }
  }
  // Held open through the whole loop, as the refused rmmod depends on it, and closed before the
  // task ends, since the module cannot be unloaded between rounds while a file is open.
  proc.close(fd);
}

// The programs' faults end with their round: a probe without any binds.
void clear_faults(Head& head) {
  // A count of 0 leaves nothing armed, and a silence until the earliest possible time is already
  // over.
  head.pan.nak_next(0);
  head.pan.corrupt_next_replies(0);
  head.pan.silence_until(Time::min());
  head.tilt.fail_frame(0);
  head.tilt.silence_until(Time::min());
}
void bind_without_faults(Head& head) {
  // The faults go even if the MCU is bound, because one left armed would strike the reload or the
  // upgrade that may follow.
  clear_faults(head);
  if (head.pan_bound()) return;
  head.remove_pan();
  head.add_pan();
  head.line(std::string("pan added without faults, bound ") + (head.pan_bound() ? "yes" : "no"));
  if (!head.pan_bound()) head.fail("a probe without faults did not bind the pan MCU");
}

// A probe finds a newer firmware file and the power fails during the
// transfer: the probe fails; with power back the next probe completes the
// upgrade, and the flash holds the image.
// From the application firmware the upgrade first waits 5 s of the head's
// time; from the bootloader (an MCU left there) it starts writing at once.
void upgrade_with_power_loss(Head& head, Random& rnd, std::uint16_t version, bool from_bootloader) {
  const fwgen::Image image = fwgen::generate({.data_bytes = static_cast<std::size_t>(rnd.in(16, 160)),
                                              .version = version});
  // The client goes first, so that the new file is met by the probe in add_pan() below, with the
  // power loss already armed.
  head.remove_pan();
  if (from_bootloader) head.pan.set_bootloader(hw::PanBootloader::kDefaultVersion);
  head.firmware().put("pan_mcu.hex", image.text);
  // Any record from the first to the last may be the one after which the power fails. Even after
  // the last one the probe must fail, as the check below demands.
  const auto k = static_cast<unsigned>(rnd.in(1, static_cast<std::int64_t>(image.record_lines)));
  head.pan.power_loss_after(k);
  head.count(from_bootloader ? "power loss in upgrade from the bootloader" : "power loss in upgrade");
  head.add_pan();
  head.line("upgrade to " + std::to_string(version) + (from_bootloader ? " from the bootloader" : "") +
            " with power loss after record " + std::to_string(k) + ": bound " + (head.pan_bound() ? "yes" : "no"));
  if (head.pan_bound()) head.fail("the probe succeeded through a power loss after record " + std::to_string(k));
  head.pan.power_on();
  head.remove_pan();
  head.add_pan();
  const hw::PanState s = head.pan.state();
  head.line("upgrade again: bound " + std::string(head.pan_bound() ? "yes" : "no") + " version " +
            std::to_string(s.version));
  // A bound client alone does not prove the recovery: the MCU must run its application again, with
  // the new version and with the checksum of the whole image.
  if (!head.pan_bound() || s.mode != hw::PanMode::Application || s.version != version || s.crc != image.crc())
    head.fail("no recovery after a power loss at record " + std::to_string(k) + ": version " +
              std::to_string(s.version) + " mode " + hw::mode_name(s.mode));
}

}  // namespace

std::string Result::summary(std::uint64_t seed) const {
  std::ostringstream os;
  // The rate is given as 0 when no wall time was measured, which avoids a division by zero.
  os << "soak seed " << seed << ": " << operations << " operations in " << wall_seconds << " s wall ("
     << static_cast<std::uint64_t>(wall_seconds > 0 ? operations / wall_seconds : 0) << " per second, "
     << head_seconds << " s of the head's time); injected:";
  for (const auto& [kind, n] : injected) os << " " << kind << " " << n << ",";
  os << " checked " << records << " records and " << reads << " reads; failures " << failures.size();
  return os.str();
}

std::uint64_t seed_from_env(std::uint64_t fallback) {
  const char* s = std::getenv("ORV_SOAK_SEED");
  if (!s || !*s) return fallback;
  // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so "010" is seed 8. A
  // text without a number gives seed 0, not the fallback.
  return std::strtoull(s, nullptr, 0);
}

Result run(const Config& config) {
  const auto wall_start = std::chrono::steady_clock::now();
  Head head(config);
  Random rounds(derive(config.seed, 0x726f756e64));
  // Without a module there is nothing to soak: the result then holds only the failure of the load,
  // with no verdict and no further trace.
  if (!head.load()) return head.finish();
  std::uint16_t version = hw::PanMcu::kDefaultFirmwareVersion;
  int upgrades = 0;
  for (int round = 0; round < config.rounds; ++round) {
    head.line("round " + std::to_string(round));
    {
      std::vector<std::unique_ptr<host::ServiceThread>> tasks;
      for (int id = 0; id < config.programs; ++id)
        tasks.push_back(std::make_unique<host::ServiceThread>(
            "user" + std::to_string(id), [&head, &config, id, round](host::Task&) {
              // The id is raised by 1 so that the key of the first program is not 0. The round is
              // mixed in too, so a program makes other calls in each round.
              const auto key = static_cast<std::uint64_t>(id) + 1;
              Program(head, id, derive(config.seed, key, static_cast<std::uint64_t>(round))).run(config.ops);
            }));
      tasks.push_back(std::make_unique<host::ServiceThread>(
          "lifecycle", [&head, &config, round](host::Task&) {
            lifecycle(head, Random(derive(config.seed, 0x6c696665, static_cast<std::uint64_t>(round))), 3);
          }));
      // The tasks must have ended before the code below touches the pan MCU's client, which has no
      // lock, and before the module can be unloaded, as each task holds "pantilt" open.
      for (auto& t : tasks) t->join();
    }
    bind_without_faults(head);
    // Between rounds: nobody has "pantilt" open.
    const std::int64_t event = rounds.in(0, 99);
    if (event < 30) {
      head.count("module reload");
      head.line("module reload");
      if (!head.unload() || !head.load()) break;
    } else if (event < 55 && upgrades < config.upgrades) {
      ++upgrades;
      // On the real clock the upgrade always starts from the bootloader, which spares a real wait
      // of 5 s. In virtual time half of the upgrades start from the application.
      const bool from_bootloader = config.clock == host::ClockMode::Real || rounds.chance(50);
      // The version rises with each upgrade, because the probe has to find a file newer than the
      // firmware the MCU holds from the upgrade before.
      upgrade_with_power_loss(head, rounds, ++version, from_bootloader);
    }
  }
  // The module goes before the logs are read, so its removal is still part of them and no sampling
  // pass adds to them afterwards. After a failed reload there may be nothing left to unload.
  if (head.loaded()) head.unload();
  Result result = head.finish();
  for (const auto& r : host::reports())
    result.failures.push_back(std::string("host report (") + host::report_kind_name(r.kind) + "): " + r.text);
  // The reports belong to the process, not to this head; left in place, they would count as
  // failures of the next run too.
  host::clear_reports();
  const std::vector<Event> events = head.log().events();
  Verdict verdict = check(events, pan_widths());
  for (std::string& f : verdict.failures) result.failures.push_back("oracle: " + std::move(f));
  result.records = verdict.records;
  result.reads = verdict.reads;
  // The trace: the programs' calls, the kernel log and the records written.
  std::string log;
  for (const host::LogRecord& l : head.host().log().all())
    log += std::to_string(l.time.count()) + " " + l.render() + "\n";
  std::string records;
  for (const Event& e : events) {
    if (e.kind != Event::Kind::Record) continue;
    records += std::to_string(e.at.count()) + " " + e.name;
    for (std::int32_t w : e.words) records += " " + std::to_string(w);
    records += "\n";
  }
  // The wall time is kept out of the trace, since it differs from run to run even with the same
  // seed. The bus traffic is present only as its count and digest.
  result.trace += "== kernel log\n" + log + "== records\n" + records + "== bus\n" + head.bus_digest() + "\n";
  result.head_seconds = std::chrono::duration<double>(head.now()).count();
  result.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  return result;
}

}  // namespace soak
