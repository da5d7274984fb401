// The bus capture: text lines, reader cursors, the bounded ring, and the pcap
// export as Wireshark's tshark decodes it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "hw/capture.h"
#include "tests/fixtures/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using hw::Capture;
using hw::I2cOutcome;
using hw::I2cStop;

// Appends one I2C transfer: a write message (unless only r is given), then a read message when r is not empty.
void add_i2c(Capture& cap, hw::Time t, Bytes w, Bytes r, I2cOutcome out, int result, unsigned bus = 0,
             std::uint16_t addr = 0x64) {
  std::vector<hw::I2cMessage> msgs;
  // With w and r both empty this still adds one write of no bytes, so a transfer has at least one
  // message. The write is left out just when w is empty and r is not.
  if (!w.empty() || r.empty()) msgs.push_back({addr, false, w});
  if (!r.empty()) msgs.push_back({addr, true, r});
  cap.append_i2c(t, bus, msgs, out, result);
}

// Keeps the order of the records, so a test can compare a whole transcript, its length included,
// in one expectation.
std::vector<std::string> lines(const std::vector<hw::CaptureRecord>& recs) {
  std::vector<std::string> out;
  for (const auto& r : recs) out.push_back(hw::to_text(r));
  return out;
}

TEST(HwCapture, RendersTransfersAsTranscriptLines) {
  Bytes long_record(40);
  for (std::size_t i = 0; i < long_record.size(); ++i) long_record[i] = static_cast<std::uint8_t>(0x86 + i);
  // The expected text is built from the same bytes. The last value is 0x86 + 39 = 0xad, so the 40
  // values stay within a byte.
  std::string long_text = "i2c-0 0x64 w";
  for (std::uint8_t b : long_record) {
    // A space, two hex digits and the terminating zero fill the buffer exactly.
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", b);
    long_text += hex;
  }
  long_text += " = 1";

  struct Case {
    const char* what;
    Bytes w, r;
    I2cOutcome out;
    int result;
    std::string text;
  };
  // The outcome decides how much is printed. {AddressNak, 1, 0} refuses message 1, so the write is
  // whole and the read is a bare "r". {AddressNak, 0, 0} leaves a bare "w" and no read. {DataNak,
  // 0, 2} prints up to and including byte index 2, so 0x34 is missing.
  const Case cases[] = {
      {"register read", {0x14, 0x21, 0x38}, {0xff, 0xff, 0xf8, 0x30, 0xd6}, {}, 2,
       "i2c-0 0x64 w 14 21 38 r ff ff f8 30 d6 = 2"},
      {"presence check", {0x00}, {}, {}, 1, "i2c-0 0x64 w 00 = 1"},
      {"reply address not acknowledged", {0x14, 0x21, 0x39}, {0xee, 0xee}, {I2cStop::AddressNak, 1, 0}, -6,
       "i2c-0 0x64 w 14 21 39 r = -6"},
      {"request address not acknowledged", {0x14, 0x21, 0x38}, {0xee}, {I2cStop::AddressNak, 0, 0}, -6,
       "i2c-0 0x64 w = -6"},
      {"data byte not acknowledged", {0x90, 0x00, 0x12, 0x34}, {0xee}, {I2cStop::DataNak, 0, 2}, -5,
       "i2c-0 0x64 w 90 00 12 = -5"},
      {"long write spills out of the record", long_record, {}, {}, 1, long_text},
  };
  Capture cap;
  for (const Case& c : cases) add_i2c(cap, 1ms, c.w, c.r, c.out, c.result);
  // The cases fill records 0 to 5. This one, on another bus and address, becomes record 6, and the
  // three SPI transfers follow as 7 to 9. The fixed indexes below rely on that order.
  add_i2c(cap, 1ms, {0x01}, {}, {}, 1, 3, 0x1b);
  const Bytes tx = {0xa7, 0x12, 0x34, 0x56, 0x78}, rx = {0x00, 0xff, 0xff, 0xf8, 0x30};
  cap.append_spi(2ms, 0, 0, tx, {}, 0);
  cap.append_spi(2ms, 0, 1, {}, rx, 0);
  cap.append_spi(2ms, 1, 0, tx, rx, -5);

  const std::vector<std::string> got = lines(cap.snapshot());
  // Ends the test on a wrong count, because the indexes up to 9 below would otherwise read past
  // the end.
  ASSERT_EQ(got.size(), std::size(cases) + 4);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].text) << cases[i].what;
  EXPECT_EQ(got[6], "i2c-3 0x1b w 01 = 1");
  EXPECT_EQ(got[7], "spi0.0 tx a7 12 34 56 78 = 0");
  EXPECT_EQ(got[8], "spi0.1 rx 00 ff ff f8 30 = 0");
  EXPECT_EQ(got[9], "spi1.0 tx a7 12 34 56 78 rx 00 ff ff f8 30 = -5");

  // Record 2 is the case with the refused reply address. Both messages stay in the record,
  // although the read moved no byte.
  const hw::CaptureRecord rec = cap.snapshot()[2];
  EXPECT_EQ(rec.kind, hw::BusKind::I2c);
  EXPECT_EQ(rec.time, 1ms);
  EXPECT_EQ(rec.outcome, (I2cOutcome{I2cStop::AddressNak, 1, 0}));
  EXPECT_EQ(rec.message_count(), 2u);
}

// A transfer to several devices: a message names its address when it is
// not that of the message before it; a stop counts from the whole transfer.
TEST(HwCapture, NamesTheAddressOfEachMessageToAnotherDevice) {
  Bytes reg{0x00, 0x10}, data{0x12, 0x34}, req{0x10, 0x01, 0x8c}, cause{0x05, 0x1b};
  const std::vector<hw::I2cMessage> msgs{
      {0x50, false, reg}, {0x50, true, data}, {0x64, false, req}, {0x64, true, cause}, {0x50, false, reg}};
  Capture cap;
  cap.append_i2c(1ms, 0, msgs, {}, 5);
  // The stop index counts from 0 over the messages to both devices, so 2 is the write to 0x64. Its
  // address and a bare "w" are printed, and messages 3 and 4 are not.
  cap.append_i2c(2ms, 0, msgs, {I2cStop::AddressNak, 2, 0}, -6);
  EXPECT_EQ(lines(cap.snapshot()),
            (std::vector<std::string>{"i2c-0 0x50 w 00 10 r 12 34 0x64 w 10 01 8c r 05 1b 0x50 w 00 10 = 5",
                                      "i2c-0 0x50 w 00 10 r 12 34 0x64 w = -6"}));
  // The record's own address is that of its first message. For the later messages the address has
  // to be taken from the message itself.
  const hw::CaptureRecord rec = cap.snapshot()[0];
  EXPECT_EQ(rec.address, 0x50);
  EXPECT_EQ(rec.message(2).address, 0x64);
  EXPECT_EQ(rec.message(4).address, 0x50);
}

TEST(HwCapture, CursorsSeeOnlyWhatCameAfterThem) {
  Capture cap;
  add_i2c(cap, 1ms, {0x00}, {}, {}, 1);
  Capture::Cursor a = cap.cursor();
  EXPECT_TRUE(cap.read_new(a).records.empty());
  add_i2c(cap, 2ms, {0x01}, {}, {}, 1);
  // This cursor starts one record later than a, so the reads below give a two records and b one.
  // Reading through a does not move b.
  Capture::Cursor b = cap.cursor();
  add_i2c(cap, 3ms, {0x02}, {}, {}, 1);

  const hw::CaptureBatch first = cap.read_new(a);
  EXPECT_EQ(lines(first.records), (std::vector<std::string>{"i2c-0 0x64 w 01 = 1", "i2c-0 0x64 w 02 = 1"}));
  EXPECT_EQ(first.missed, 0u);
  // read_new moves the cursor it is given past what it returned, so a second read without an
  // append in between is empty.
  EXPECT_TRUE(cap.read_new(a).records.empty());
  EXPECT_EQ(lines(cap.read_new(b).records), std::vector<std::string>{"i2c-0 0x64 w 02 = 1"});
  // Nothing has been dropped yet, so the oldest kept record is the first one appended, and records
  // already read through other cursors come back too.
  Capture::Cursor all = cap.oldest();
  EXPECT_EQ(cap.read_new(all).records.size(), 3u);
}

TEST(HwCapture, KeepsTheNewestRecordsAndCountsTheDropped) {
  Capture cap(4);
  // Taken before the first append, so this cursor falls behind once the ring of 4 is full and has
  // to report the loss.
  Capture::Cursor early = cap.cursor();
  Bytes long_record(30, 0x86);
  for (std::uint8_t i = 0; i < 10; ++i) {
    // Long and short records alternate through the same slots.
    Bytes w = i % 2 ? long_record : Bytes{i};
    // The first byte and the time both carry i, which identifies the survivors. Odd records have
    // 30 bytes and even ones 1, so bytes left over from a slot's former record would show in the
    // size.
    w[0] = i;
    add_i2c(cap, std::chrono::milliseconds(i), w, {}, {}, 1);
  }
  EXPECT_EQ(cap.size(), 4u);
  EXPECT_EQ(cap.appended(), 10u);
  EXPECT_EQ(cap.dropped(), 6u);
  const hw::CaptureBatch batch = cap.read_new(early);
  // 10 appended less 4 kept leaves 6 overwritten before this cursor read them, so its batch begins
  // at record 6.
  EXPECT_EQ(batch.missed, 6u);
  ASSERT_EQ(batch.records.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    const hw::CaptureRecord& r = batch.records[k];
    EXPECT_EQ(r.time, std::chrono::milliseconds(6 + k));
    EXPECT_EQ(r.message(0).bytes.size(), (6 + k) % 2 ? 30u : 1u);
    EXPECT_EQ(r.message(0).bytes[0], 6 + k);
  }
  // This pushes record 6 out of the ring, but the cursor has already read it, so nothing counts as
  // missed.
  add_i2c(cap, 20ms, {0xaa}, {}, {}, 1);
  const hw::CaptureBatch next = cap.read_new(early);
  EXPECT_EQ(next.missed, 0u);
  EXPECT_EQ(lines(next.records), std::vector<std::string>{"i2c-0 0x64 w aa = 1"});
}

TEST(HwCapture, AppendsFromSeveralThreads) {
  Capture cap(1000);
  Capture::Cursor c = cap.cursor();
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t)
    threads.emplace_back([&cap, t] {
      for (unsigned i = 0; i < 500; ++i) {
        // i runs to 499 and wraps in its byte. The test counts records and does not look at their
        // contents.
        Bytes w = {static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i)};
        std::array<hw::I2cMessage, 1> m{{{0x64, false, w}}};
        cap.append_i2c(std::chrono::microseconds(i), t, m, {}, 1);
      }
    });
  std::size_t seen = 0;
  // Reads while the writers run. How much one pass finds depends on scheduling, so records and
  // missed ones are summed together.
  for (int i = 0; i < 50; ++i) {
    const hw::CaptureBatch batch = cap.read_new(c);
    seen += batch.records.size() + batch.missed;
  }
  // The join has to come before the last read, since an append after that read would be absent
  // from the sum.
  for (auto& th : threads) th.join();
  const hw::CaptureBatch rest = cap.read_new(c);
  EXPECT_EQ(seen + rest.records.size() + rest.missed, 2000u);
  EXPECT_EQ(cap.appended(), 2000u);
  EXPECT_EQ(cap.dropped(), 1000u);
}

// Runs a command and returns its standard output.
std::string run(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  // A failed start gives an empty string. The command's exit status is not looked at either, so a
  // failure shows up as a mismatch in the caller's expected text.
  if (!pipe) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe.get())) out += buf;
  return out;
}

TEST(HwCapture, PcapDecodesInTshark) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  Capture cap;
  add_i2c(cap, 1500us, {0x14, 0x21, 0x38}, {0xff, 0xff, 0xf8, 0x30, 0xd6}, {}, 2);
  cap.append_spi(1600us, 0, 0, Bytes{0xa7, 0, 0, 0, 0}, {}, 0);  // not I2C: left out
  // The 250 ns show that the export keeps nanoseconds. The refused read still gets a packet,
  // holding its address byte 0x37 alone: 0x1b shifted left, plus 1 for a read.
  add_i2c(cap, 2s + 250ns, {0x14, 0x21, 0x39}, {0xee}, {I2cStop::AddressNak, 1, 0}, -6, 2, 0x1b);
  add_i2c(cap, 3s, {0x00}, {}, {}, 1);
  Bytes reg{0x10}, data{0x42};
  const std::vector<hw::I2cMessage> two_devices{{0x50, false, reg}, {0x64, true, data}};
  cap.append_i2c(4s, 0, two_devices, {}, 2);

  const orvtest::ScratchDir scratch("hw_capture_test");
  const auto& dir = scratch.path();
  const auto all = dir / "all.pcap", part = dir / "part.pcap";
  ASSERT_TRUE(cap.write_pcap(all));
  // Both ends of the range are included: the record at exactly 2 s + 250 ns is exported, those at
  // 1.5 ms, 3 s and 4 s are not.
  ASSERT_TRUE(cap.write_pcap(part, {1s, 2s + 250ns}));

  const std::string fields =
      " -T fields -e frame.time_epoch -e i2c.bus -e i2c.addr -e i2c.flags -e data.data 2>/dev/null";
  // One packet per message, so the two messages of a transfer share a time. The data starts with
  // the address byte: 0x64 becomes 0xc8 for a write and 0xc9 for a read.
  EXPECT_EQ(run("tshark -r " + all.string() + fields),
            "0.001500000\t0\t0x64\t0x00000000\tc8142138\n"
            "0.001500000\t0\t0x64\t0x00000001\tc9fffff830d6\n"
            "2.000000250\t2\t0x1b\t0x00000000\t36142139\n"
            "2.000000250\t2\t0x1b\t0x00000001\t37\n"
            "3.000000000\t0\t0x64\t0x00000000\tc800\n"
            "4.000000000\t0\t0x50\t0x00000000\ta010\n"
            "4.000000000\t0\t0x64\t0x00000001\tc942\n");
  EXPECT_EQ(run("tshark -r " + part.string() + fields),
            "2.000000250\t2\t0x1b\t0x00000000\t36142139\n"
            "2.000000250\t2\t0x1b\t0x00000001\t37\n");
  const std::string verbose = run("tshark -r " + all.string() + " -V 2>/dev/null");
  EXPECT_NE(verbose.find("Inter-Integrated Circuit"), std::string::npos) << verbose;
  EXPECT_NE(verbose.find("Target address: 0x64"), std::string::npos) << verbose;

  // The address-only read that was not acknowledged is marked as such; a
  // filter finds it, and only it.
  EXPECT_EQ(run("tshark -r " + all.string() + " -Y 'frame.comment contains \"NAK\"' -T fields -e i2c.addr "
                "-e frame.comment 2>/dev/null"),
            "0x1b\tNAK: address 0x1b (read) not acknowledged, no byte moved; transfer result -6\n");
}

// A write stopped at a data byte not acknowledged: its packet ends with that
// byte and says so.
TEST(HwCapture, PcapMarksADataByteNotAcknowledged) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  Capture cap;
  // Byte index 2 counts from 0 and without the address byte, so the packet is c8 followed by 14 27
  // 00, and the fourth byte is left out.
  add_i2c(cap, 1ms, {0x14, 0x27, 0x00, 0x00}, {}, {I2cStop::DataNak, 0, 2}, -5);
  const orvtest::ScratchDir scratch("hw_capture_test");
  const auto file = scratch.path() / "nak.pcap";
  ASSERT_TRUE(cap.write_pcap(file));
  EXPECT_EQ(run("tshark -r " + file.string() + " -T fields -e data.data -e frame.comment 2>/dev/null"),
            "c8142700\tNAK: data byte 2 not acknowledged, the transfer stopped there; result -5\n");
}

}  // namespace
