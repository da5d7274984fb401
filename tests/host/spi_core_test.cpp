// The host's SPI core through the module-facing API: devices from board
// information, synchronous messages, chip-select periods, bus time, capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fixtures/host_fixture.h"
#include "hw/spi_target.h"
#include "host/time/clock.h"
#include "host/bus/spi_core.h"

extern "C" {
#include <linux/slab.h>
}

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// A target that records every chip-select period and drives a fixed reply.
class RecordingTarget : public hw::SpiTarget {
 public:
  // Owns a copy of the bytes sent, so a record stays valid after the frame it was taken from is
  // gone.
  struct Seen {
    Bytes mosi;
    std::uint16_t mode;
    hw::Time selected, released;
  };

  // One call stands for one chip-select period, whatever number of transfers it spans. The lock
  // covers the record list against a task reading it meanwhile; the tests set reply and fail
  // without it, so set them before sending a message.
  hw::SpiOutcome frame(const hw::SpiFrame& f) override {
    std::lock_guard g(lock_);
    seen_.push_back({Bytes(f.mosi.begin(), f.mosi.end()), f.mode, f.selected, f.released});
    // The reply is indexed from the start of the period, not of a transfer. If a one-byte request
    // comes first, the receiving transfer after it begins at reply[1]. Bytes past the end of the
    // reply are left as they came.
    for (std::size_t i = 0; i < f.miso.size() && i < reply.size(); ++i) f.miso[i] = reply[i];
    // The period is already recorded at this point, so a failed one counts in seen() too.
    return fail ? hw::SpiOutcome::Failed : hw::SpiOutcome::Ok;
  }
  // Returns a copy, so callers can walk it without holding the lock.
  std::vector<Seen> seen() const {
    std::lock_guard g(lock_);
    return seen_;
  }

  Bytes reply;
  bool fail = false;

 private:
  mutable std::mutex lock_;
  std::vector<Seen> seen_;
};

constexpr int kBus = 1;
constexpr std::uint32_t kMasterHz = 10000000;

// The test tables fill this by position, so the order of the fields matters: {{1}, false, 1, true}
// sets cs_change. A non-empty tx must hold at least len bytes, since the transfer gets a bare
// pointer and len.
struct Xfer {
  Bytes tx;  // empty: no transmit buffer
  bool rx = false;
  unsigned len = 0;
  bool cs_change = false;
  std::uint32_t speed_hz = 0;
  std::uint16_t delay_usecs = 0;
  std::uint8_t bits_per_word = 0;
};

// A message built the way a driver builds one, with its buffers.
struct Message {
  // The vectors get their full size before any pointer into them is taken. The message links the
  // elements of transfers, and each transfer points into tx and rx, so growing these vectors
  // later, or copying a Message, would leave pointers to the wrong storage.
  explicit Message(const std::vector<Xfer>& xfers) : transfers(xfers.size()), tx(xfers.size()), rx(xfers.size()) {
    spi_message_init(&msg);
    for (std::size_t i = 0; i < xfers.size(); ++i) {
      const Xfer& x = xfers[i];
      spi_transfer& t = transfers[i];
      tx[i] = x.tx;
      // The fill byte marks what was not received: it differs from the 0xff of an undriven line
      // and from the reply bytes the tests use.
      rx[i].assign(x.len, 0xee);
      // The bytes lie in the vectors' heap storage even when the Message is a local, so they do
      // not trip the check for buffers on the stack.
      t.tx_buf = x.tx.empty() ? nullptr : tx[i].data();
      t.rx_buf = x.rx ? rx[i].data() : nullptr;
      t.len = x.len;
      t.cs_change = x.cs_change;
      // Zero in speed_hz or bits_per_word leaves the choice to the core, which writes the values
      // it used back into the transfer.
      t.speed_hz = x.speed_hz;
      t.delay_usecs = x.delay_usecs;
      t.bits_per_word = x.bits_per_word;
      spi_message_add_tail(&t, &msg);
    }
  }
  spi_message msg{};
  std::vector<spi_transfer> transfers;
  std::vector<Bytes> tx, rx;
};

class SpiCoreTest : public orvtest::HostTest {
 protected:
  // The bus has two chip selects, but only number 0 gets a target. Number 1 stays free for tests
  // that need an undriven line or attach a target of their own.
  SpiCoreTest() {
    auto& core = host::spi_core();
    core.add_bus(kBus, {2, SPI_CPHA | SPI_CPOL, kMasterHz});
    core.attach(kBus, 0, target);
  }

  // Returns null when the core refuses the device. The master reference is dropped either way, so
  // devices made here do not disturb the reference counts that other tests check.
  spi_device* device(unsigned cs = 0, std::uint32_t hz = 5000000, std::uint16_t mode = SPI_MODE_0) {
    spi_board_info info{};
    std::snprintf(info.modalias, sizeof info.modalias, "test");
    info.max_speed_hz = hz;
    info.chip_select = static_cast<u16>(cs);
    info.mode = mode;
    spi_master* master = spi_busnum_to_master(kBus);
    spi_device* spi = spi_new_device(master, &info);
    spi_master_put(master);
    return spi;
  }

  RecordingTarget target;
};

// Device names are built from bus and chip select, so chip select 1 on bus 1 gives "spi1.1". The
// word size has no field set here and comes out as 8.
TEST_F(SpiCoreTest, NewDeviceCopiesTheBoardInformation) {
  int platform_data = 0, controller_data = 0;
  spi_board_info info{};
  std::snprintf(info.modalias, sizeof info.modalias, "spi_tilt");
  info.platform_data = &platform_data;
  info.controller_data = &controller_data;
  info.irq = 7;
  info.max_speed_hz = 0;  // the master's clock
  info.bus_num = kBus;
  info.chip_select = 1;
  info.mode = SPI_MODE_3;
  spi_master* master = spi_busnum_to_master(kBus);
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(master->bus_num, kBus);
  EXPECT_EQ(master->num_chipselect, 2);
  spi_device* spi = spi_new_device(master, &info);
  ASSERT_NE(spi, nullptr);
  EXPECT_STREQ(dev_name(&spi->dev), "spi1.1");
  EXPECT_STREQ(spi->modalias, "spi_tilt");
  EXPECT_EQ(spi->master, master);
  EXPECT_EQ(spi->dev.platform_data, &platform_data);
  EXPECT_EQ(spi->controller_data, &controller_data);
  EXPECT_EQ(spi->irq, 7);
  EXPECT_EQ(spi->max_speed_hz, kMasterHz);
  EXPECT_EQ(spi->chip_select, 1);
  EXPECT_EQ(spi->mode, SPI_MODE_3);
  EXPECT_EQ(spi->bits_per_word, 8);
  EXPECT_EQ(host::spi_core().find_device("spi1.1"), spi);
  spi_unregister_device(spi);
  EXPECT_EQ(host::spi_core().find_device("spi1.1"), nullptr);
}

// Each refusal leaves its own log line, except the failed allocation, which is silent. In the mode
// row only bit 4, SPI_CS_HIGH, is named, because the bus was added with SPI_CPHA among its modes.
TEST_F(SpiCoreTest, NewDeviceRefusesWhatTheMasterCannotDo) {
  // Occupies chip select 0 for the "in use" row, and is the one device that may remain after all
  // the refusals.
  spi_device* taken = device(0);
  ASSERT_NE(taken, nullptr);
  struct Case {
    const char* what;
    unsigned cs;
    std::uint16_t mode;
    bool fault;
    Lines log;
  };
  const Case cases[] = {
      {"chip select beyond the master's", 2, SPI_MODE_0, false, {"<3>spi_master spi1: cs2 >= max 2"}},
      {"chip select in use", 0, SPI_MODE_0, false, {"<3>spi_master spi1: chipselect 0 already in use"}},
      {"mode bits the master lacks", 1, SPI_CS_HIGH | SPI_CPHA, false,
       {"<3>spi spi1.1: setup: unsupported mode bits 4"}},
      {"allocation fails", 1, SPI_MODE_0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the log, so that the comparison below sees this row's lines alone.
    new_log();
    if (c.fault) host::spi_core().fail_next_new_device();
    EXPECT_EQ(device(c.cs, 5000000, c.mode), nullptr);
    EXPECT_EQ(new_log(), c.log);
  }
  EXPECT_EQ(host::spi_core().devices(), Lines{"spi1.0"});
  EXPECT_NE(device(1), nullptr);  // the fault was used up
}

// A number in use gives EBUSY and a bus with no chip selects gives EINVAL; neither adds a bus.
// Asking for -1 hands out numbers downwards from 32766, while buses() lists them in ascending
// order.
TEST_F(SpiCoreTest, BusesByNumber) {
  auto& core = host::spi_core();
  EXPECT_EQ(spi_busnum_to_master(2), nullptr);
  EXPECT_EQ(core.add_bus(kBus, {}), -TARGET_EBUSY);
  EXPECT_EQ(core.add_bus(2, {0, 0, 0}), -TARGET_EINVAL);
  EXPECT_EQ(core.add_bus(-1, {}), 32766);  // dynamic numbers, as the kernel gives them
  EXPECT_EQ(core.add_bus(-1, {}), 32765);
  EXPECT_STREQ(dev_name(&spi_busnum_to_master(32766)->dev), "spi32766");
  EXPECT_EQ(core.buses(), (std::vector<int>{kBus, 32765, 32766}));

  // Removing a bus takes the devices on it along.
  ASSERT_NE(device(0), nullptr);
  ASSERT_NE(device(1), nullptr);
  core.remove_bus(kBus);
  EXPECT_EQ(spi_busnum_to_master(kBus), nullptr);
  EXPECT_EQ(core.devices(), Lines{});
  // Devices that go with their bus are counted apart from those unregistered one by one, so the
  // second counter stays at 0.
  EXPECT_EQ(core.devices_removed_with_bus(), 2u);
  EXPECT_EQ(core.devices_unregistered(), 0u);
}

// The lookup takes a reference on the master for its caller, as the
// kernel's does on the controller's device; a put drops one. A bus removed
// while referenced stays until its last put.
TEST_F(SpiCoreTest, MasterReferencesAreCountedUntilTheirPut) {
  // Two lookups return the same pointer and bring the count to 2, and two puts bring it back to 0.
  // One put more is reported.
  auto& core = host::spi_core();
  spi_master* master = spi_busnum_to_master(kBus);
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(spi_busnum_to_master(kBus), master);
  EXPECT_EQ(core.master_refs(kBus), 2);
  spi_master_put(master);
  spi_master_put(nullptr);  // nothing, as in the kernel
  EXPECT_EQ(core.master_refs(kBus), 1);
  spi_master_put(master);
  EXPECT_EQ(core.master_refs(kBus), 0);
  expect_no_reports();
  spi_master_put(master);
  expect_report("spi_master_put of spi1 without a reference");

  // After the removal the number no longer finds a master, but the pointer obtained before it can
  // still be put without a report.
  master = spi_busnum_to_master(kBus);
  core.remove_bus(kBus);
  EXPECT_EQ(spi_busnum_to_master(kBus), nullptr);
  spi_master_put(master);  // the removed bus's last reference
  expect_no_reports();
}

// At unload, every master reference the module still holds is reported (on
// the camera, kmemleak finds the controller, its name and its device) and
// dropped; the bus itself is its controller's.
TEST_F(SpiCoreTest, UnloadReportsTheMasterReferencesAModuleLeft) {
  // The two lookups drop their pointers on purpose, to leave two references behind for the unload
  // to report.
  auto& core = host::spi_core();
  ASSERT_NE(spi_busnum_to_master(kBus), nullptr);
  ASSERT_NE(spi_busnum_to_master(kBus), nullptr);
  EXPECT_EQ(unload_fake_module(),
            Lines{"module fake left 2 reference(s) on SPI master spi1 (spi_busnum_to_master without spi_master_put)"});
  EXPECT_EQ(core.master_refs(kBus), 0);
  EXPECT_EQ(core.buses(), std::vector<int>{kBus});

  // Also when the bus went first, as the driver's own master goes at its stop.
  ASSERT_NE(spi_busnum_to_master(kBus), nullptr);
  core.remove_bus(kBus);
  EXPECT_EQ(unload_fake_module(),
            Lines{"module fake left 1 reference(s) on SPI master spi1 (spi_busnum_to_master without spi_master_put)"});
  // The unload before this one dropped the reference as well as reporting it, so a second finds
  // nothing.
  EXPECT_EQ(unload_fake_module(), Lines{});
}

// Time is bytes times 8 divided by the clock, plus the delay. Five bytes at 5 MHz are 40 bits of
// 200 ns, so 8 us, or 18 us with a delay of 10. One byte at 3 MHz takes 2666.67 ns and is rounded
// up to 2667. A 20 MHz device is held to the master's 10 MHz.
TEST_F(SpiCoreTest, BusTimeIsEightBitsPerByteAtTheTransferClock) {
  struct Case {
    const char* what;
    std::uint32_t device_hz;
    Xfer xfer;
    std::uint32_t used_hz;
    hw::Time time;
  };
  const Case cases[] = {
      {"5 bytes at 5 MHz", 5000000, {{1, 2, 3, 4, 5}, false, 5}, 5000000, 8us},
      {"rounded up to the nanosecond", 3000000, {{1}, false, 1}, 3000000, 2667ns},
      {"the transfer's own clock", 5000000, {{1, 2, 3, 4, 5}, false, 5, false, 1000000}, 1000000, 40us},
      {"never above the master's clock", 20000000, {{1, 2, 3, 4}, false, 4}, kMasterHz, 3200ns},
      {"delay after the transfer", 5000000, {{1, 2, 3, 4, 5}, false, 5, false, 0, 10}, 5000000, 18us},
      {"no bytes", 5000000, {{}, false, 0}, 5000000, 0ns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spi_device* spi = device(0, c.device_hz);
    ASSERT_NE(spi, nullptr);
    Message m({c.xfer});
    // The host's clock moves by the modelled bus time, so the differences can be compared exactly,
    // without a tolerance.
    const hw::Time before = host.now();
    EXPECT_EQ(spi_sync(spi, &m.msg), 0);
    EXPECT_EQ(host.now() - before, c.time);
    EXPECT_EQ(m.transfers[0].speed_hz, c.used_hz);
    EXPECT_EQ(m.transfers[0].bits_per_word, 8);
    const auto seen = target.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().selected, before);
    EXPECT_EQ(seen.back().released, before + c.time);
    // Frees chip select 0, which the next row needs for a device with another clock.
    spi_unregister_device(spi);
  }
}

// Periods are compared by their bytes: transfers that share a period are joined into one entry,
// and a cs_change between two transfers splits them.
TEST_F(SpiCoreTest, ChipSelectPeriodsFollowMessagesAndCsChange) {
  struct Case {
    const char* what;
    std::vector<std::vector<Xfer>> messages;
    std::vector<Bytes> periods;  // MOSI of each chip-select period
  };
  const Case cases[] = {
      {"one period per message", {{{{1, 2}, false, 2}}, {{{3}, false, 1}}}, {{1, 2}, {3}}},
      {"transfers of a message share the period", {{{{1, 2}, false, 2}, {{3}, false, 1}}}, {{1, 2, 3}}},
      {"cs_change ends a period", {{{{1, 2}, false, 2, true}, {{3}, false, 1}}}, {{1, 2}, {3}}},
      {"cs_change on the last transfer is a hint", {{{{1}, false, 1, true}}, {{{2}, false, 1}}}, {{1}, {2}}},
      {"no transmit buffer shifts out zeros", {{{{}, true, 3}}}, {{0, 0, 0}}},
  };
  spi_device* spi = device();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The target keeps its records from earlier rows, so this marks where the current row's
    // periods begin.
    const std::size_t before = target.seen().size();
    for (const auto& xfers : c.messages) {
      Message m(xfers);
      EXPECT_EQ(spi_sync(spi, &m.msg), 0);
    }
    const auto seen = target.seen();
    std::vector<Bytes> periods;
    for (std::size_t i = before; i < seen.size(); ++i) {
      periods.push_back(seen[i].mosi);
      if (i > before) {
        EXPECT_EQ(seen[i].selected, seen[i - 1].released);  // no gap, no setup time
      }
    }
    EXPECT_EQ(periods, c.periods);
  }
}

// The captured line lists the bytes sent, then those received, then the result; a transfer without
// buffers adds no bytes to it. In the request row, a0 passes while the request goes out and is
// lost, so the receive buffer starts at a1.
TEST_F(SpiCoreTest, BuffersCaptureAndResult) {
  target.reply = {0xa0, 0xa1, 0xa2, 0xa3};
  struct Case {
    const char* what;
    std::vector<Xfer> xfers;
    std::vector<Bytes> rx;  // receive buffers afterwards
    std::string line;
  };
  const Case cases[] = {
      {"transmit only", {{{1, 2, 3}, false, 3}}, {{0xee, 0xee, 0xee}}, "spi1.0 tx 01 02 03 = 0"},
      {"receive only", {{{}, true, 3}}, {{0xa0, 0xa1, 0xa2}}, "spi1.0 rx a0 a1 a2 = 0"},
      {"full duplex", {{{1, 2}, true, 2}}, {{0xa0, 0xa1}}, "spi1.0 tx 01 02 rx a0 a1 = 0"},
      {"request then reply in one period",
       {{{1}, false, 1}, {{}, true, 3}},
       {{0xee}, {0xa1, 0xa2, 0xa3}},
       "spi1.0 tx 01 rx a1 a2 a3 = 0"},
      {"bytes past what the target drives read all ones", {{{}, true, 5}}, {{0xa0, 0xa1, 0xa2, 0xa3, 0xff}},
       "spi1.0 rx a0 a1 a2 a3 ff = 0"},
      {"neither buffer", {{{}, false, 2}}, {{0xee, 0xee}}, "spi1.0 = 0"},
  };
  spi_device* spi = device();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Message m(c.xfers);
    EXPECT_EQ(spi_sync(spi, &m.msg), 0);
    EXPECT_EQ(m.msg.status, 0);
    EXPECT_EQ(m.msg.spi, spi);
    unsigned total = 0;
    // The length counts the bytes clocked in all transfers, including those with neither buffer.
    for (const Xfer& x : c.xfers) total += x.len;
    EXPECT_EQ(m.msg.actual_length, total);
    EXPECT_EQ(m.rx, c.rx);
    EXPECT_EQ(new_bus(), Lines{c.line});
  }
}

// An empty chip select is not an error: the transfer succeeds and reads 0xff, as a line that
// nothing drives.
TEST_F(SpiCoreTest, NoTargetOnTheChipSelectReadsAllOnes) {
  spi_device* spi = device(1);
  Message m({{{7, 0}, true, 2}});
  EXPECT_EQ(spi_sync(spi, &m.msg), 0);
  EXPECT_EQ(m.rx[0], (Bytes{0xff, 0xff}));
  EXPECT_EQ(new_bus(), Lines{"spi1.1 tx 07 00 rx ff ff = 0"});
  EXPECT_TRUE(target.seen().empty());
}

// The cs_change on the first transfer splits the message into two periods, so that the failure of
// the first can be seen to stop the second. Two bytes at 5 MHz are 16 bits of 200 ns, the 3200 ns
// expected below.
TEST_F(SpiCoreTest, AFailedPeriodEndsTheMessage) {
  spi_device* spi = device();
  target.fail = true;
  Message m({{{1, 2}, true, 2, true}, {{3}, true, 1}});
  const hw::Time before = host.now();
  EXPECT_EQ(spi_sync(spi, &m.msg), -TARGET_EIO);
  EXPECT_EQ(m.msg.status, -TARGET_EIO);
  EXPECT_EQ(m.msg.actual_length, 0u);
  EXPECT_EQ(m.rx, (std::vector<Bytes>{{0xee, 0xee}, {0xee}}));  // nothing received
  EXPECT_EQ(target.seen().size(), 1u);                        // the second period never ran
  EXPECT_EQ(host.now() - before, 3200ns);                     // the failed period took its time
  EXPECT_EQ(new_bus(), Lines{"spi1.0 tx 01 02 = -5"});
}

// A refused message leaves no trace: the clock stands still, the target sees no period and nothing
// is captured.
TEST_F(SpiCoreTest, InvalidMessagesNeverReachTheWire) {
  spi_device* spi = device();
  struct Case {
    const char* what;
    std::vector<Xfer> xfers;
  };
  const Case cases[] = {
      {"no transfers", {}},
      {"16-bit words", {{{1, 2}, false, 2, false, 0, 0, 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Message m(c.xfers);
    const hw::Time before = host.now();
    EXPECT_EQ(spi_sync(spi, &m.msg), -TARGET_EINVAL);
    EXPECT_EQ(host.now(), before);
  }
  EXPECT_TRUE(target.seen().empty());
  EXPECT_EQ(new_bus(), Lines{});
}

// Two tasks each send three messages of 8 us to different chip selects of one bus. If they are
// serialised without gaps, the last period ends 48 us after the start.
TEST_F(SpiCoreTest, MessagesOnOneBusDoNotInterleave) {
  spi_device* a = device(0);
  spi_device* b = device(1);
  RecordingTarget other;
  host::spi_core().attach(kBus, 1, other);
  constexpr int kMessages = 3;
  auto send = [](spi_device* spi) {
    for (int i = 0; i < kMessages; ++i) {
      Message m({{{1, 2, 3, 4, 5}, true, 5}});
      EXPECT_EQ(spi_sync(spi, &m.msg), 0);
    }
  };
  const hw::Time start = host.now();
  orvtest::HelperTask helper("helper", [&] { send(b); });
  send(a);
  helper.join();

  std::vector<RecordingTarget::Seen> all = target.seen();
  for (const auto& s : other.seen()) all.push_back(s);
  ASSERT_EQ(all.size(), 2u * kMessages);
  // Each target holds only its own periods, so the two lists are merged by start time before
  // neighbours are compared.
  std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.selected < y.selected; });
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i].selected, all[i - 1].released);
  // The order check above would allow idle time between periods; this exact end time rules it out.
  EXPECT_EQ(all.back().released, start + 2 * kMessages * 8us);
}

// The kernel's DMA debugging rules: no buffer on the calling task's stack,
// none inside a module's image. Reported; the transfer still runs.
TEST_F(SpiCoreTest, BuffersThatAreNotDmaSafeAreReported) {
  ASSERT_EQ(load_module(), 0);
  // Discards what loading the module put on the bus, so the size check below counts only the
  // message of its own row.
  new_bus();
  spi_device* spi = device();
  // This has to stay a plain local array: in a vector the bytes would be on the heap and the stack
  // rows would report nothing.
  std::uint8_t on_stack[2] = {0x51, 0x52};
  const auto* in_module = static_cast<const std::uint8_t*>(mod().symbol("tilt_gpio_data"));
  auto* from_kmalloc = static_cast<std::uint8_t*>(kmalloc(2, GFP_KERNEL));
  from_kmalloc[0] = 0x61;
  from_kmalloc[1] = 0x62;
  struct Case {
    const char* what;
    const void* tx;
    void* rx;  // of a second transfer of the message, if not null
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {"transmit buffer on the stack", on_stack, nullptr,
       {"spi1.0: DMA-API: device driver maps memory from stack (tx_buf of transfer 1)"}},
      {"receive buffer on the stack", from_kmalloc, on_stack,
       {"spi1.0: DMA-API: device driver maps memory from stack (rx_buf of transfer 2)"}},
      {"transmit buffer in the module's image", in_module, nullptr,
       {"spi1.0: DMA-API: device driver maps memory from module orv's image (tx_buf of transfer 1)"}},
      {"kmalloc memory", from_kmalloc, from_kmalloc, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built by hand, since Message would copy the bytes into its own buffers and the address is
    // what is being tested.
    spi_transfer t[2]{};
    spi_message m{};
    spi_message_init(&m);
    t[0].tx_buf = c.tx;
    t[0].len = 2;
    spi_message_add_tail(&t[0], &m);
    // The receive buffer goes into a second transfer, which the expected reports call transfer 2,
    // as they count from 1.
    if (c.rx) {
      t[1].rx_buf = c.rx;
      t[1].len = 2;
      spi_message_add_tail(&t[1], &m);
    }
    EXPECT_EQ(spi_sync(spi, &m), 0);
    expect_reports(c.reports);
    EXPECT_EQ(new_bus().size(), 1u) << "the message still went out";
  }
  kfree(from_kmalloc);
}

// The pointer is used after its device was unregistered. The host recognises this, refuses the
// message with ESHUTDOWN and reports it, and reports the second unregister as well; nothing
// reaches the target.
TEST_F(SpiCoreTest, UseOfADeviceThatIsGoneIsReported) {
  spi_device* spi = device();
  spi_unregister_device(spi);
  Message m({{{1}, false, 1}});
  EXPECT_EQ(spi_sync(spi, &m.msg), -TARGET_ESHUTDOWN);
  spi_unregister_device(spi);
  // Copied before the clear, so both texts can be compared in the order they were reported.
  const auto reports = host::reports();
  host::clear_reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].text, "spi_sync on a device that is not registered");
  EXPECT_EQ(reports[1].text, "spi_unregister_device of a device that is not registered (unregistered twice?)");
  EXPECT_TRUE(target.seen().empty());
}

}  // namespace
