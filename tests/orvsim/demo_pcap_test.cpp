// The streaming pcap sink of the bus capture: every transfer lands in the
// file as it happens, however many the capture's bounded ring has dropped,
// and the file decodes in tshark as Linux I2C.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "hw/capture.h"
#include "hw/pcap.h"
#include "tests/orvsim/demo_shell.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

class PcapStream : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("orvsim_demo_pcap_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path file(const char* name) const { return dir_ / name; }

  // One I2C transfer to 0x64: a write message, then a read message when r is not empty.
  static void add_i2c(hw::Capture& cap, hw::Time t, Bytes w, Bytes r, hw::I2cOutcome out, int result) {
    std::vector<hw::I2cMessage> msgs{{0x64, false, w}};
    if (!r.empty()) msgs.push_back({0x64, true, r});
    cap.append_i2c(t, 0, msgs, out, result);
  }

  std::filesystem::path dir_;
};

TEST_F(PcapStream, KeepsEveryTransferThatTheRingDrops) {
  if (!orvtest::tshark_installed()) GTEST_SKIP() << "tshark is not installed";
  hw::Capture cap(4);
  hw::PcapFileSink sink(file("stream.pcap"));
  ASSERT_TRUE(sink.ok());
  std::string expected;
  {
    auto attachment = cap.attach(sink);
    // Twenty register reads of registers 0x1400 + k, each with a reply.
    for (std::uint8_t k = 0; k < 20; ++k) {
      add_i2c(cap, std::chrono::milliseconds(k) * 100, {0x14, k, 0x38}, {0x00, 0x00, 0x01, k, 0xd6}, {}, 2);
      char line[128];
      std::snprintf(line, sizeof line, "%d.%03d000000\t0x64\t0x00000000\tc814%02x38\n", k / 10, (k % 10) * 100, k);
      expected += line;
      std::snprintf(line, sizeof line, "%d.%03d000000\t0x64\t0x00000001\tc9000001%02xd6\n", k / 10, (k % 10) * 100, k);
      expected += line;
    }
    cap.append_spi(2500ms, 0, 0, Bytes{0xa7, 1, 2, 3, 4}, {}, 0);  // not I2C: no packet
    // Refused at the read's address byte: the write as sent, the read's address byte alone.
    add_i2c(cap, 3s, {0x14, 0x21, 0x38}, {0xee, 0xee}, {hw::I2cStop::AddressNak, 1, 0}, -6);
    expected += "3.000000000\t0x64\t0x00000000\tc8142138\n3.000000000\t0x64\t0x00000001\tc9\n";
    // A record write refused at its third byte: the bytes up to that one.
    add_i2c(cap, 4s, {0x86, 0x10, 0x00, 0x40, 0x00}, {}, {hw::I2cStop::DataNak, 0, 2}, -5);
    expected += "4.000000000\t0x64\t0x00000000\tc8861000\n";
  }
  add_i2c(cap, 5s, {0x14, 0x21, 0x38}, {}, {}, 1);  // after the attachment went: not streamed
  EXPECT_TRUE(sink.close());
  EXPECT_GT(cap.dropped(), 0u);  // the ring kept only the last four
  EXPECT_EQ(sink.packets(), 43u);

  const std::string fields = " -T fields -e frame.time_epoch -e i2c.addr -e i2c.flags -e data.data";
  EXPECT_EQ(orvtest::shell_output("tshark -r " + file("stream.pcap").string() + fields), expected);
  const std::string verbose = orvtest::shell_output("tshark -r " + file("stream.pcap").string() + " -V -c 1");
  EXPECT_NE(verbose.find("Inter-Integrated Circuit"), std::string::npos) << verbose;
}

// Transfers from several threads all reach the file, whole, and a flush puts
// them there before the file is closed: each packet of a 3-byte write is an
// enhanced packet block of 32 bytes besides its data, the 5-byte
// pseudo-header, the address byte and the 3 bytes padded to 12, after the
// section header (28 bytes) and the interface (32: its time resolution).
TEST_F(PcapStream, TakesTransfersFromSeveralThreadsWhole) {
  constexpr int kThreads = 4, kEach = 500;
  hw::Capture cap(16);
  hw::PcapFileSink sink(file("threads.pcap"));
  {
    auto attachment = cap.attach(sink);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&cap, t] {
        for (int i = 0; i < kEach; ++i)
          add_i2c(cap, std::chrono::microseconds(i), {0x90, 0x00, static_cast<std::uint8_t>(t)}, {}, {}, 1);
      });
    for (auto& th : threads) th.join();
  }
  constexpr std::uintmax_t kSize = 28u + 32u + kThreads * kEach * (32u + 12u);
  sink.flush();  // in the file while it is still open
  EXPECT_EQ(std::filesystem::file_size(file("threads.pcap")), kSize);
  ASSERT_TRUE(sink.close());
  EXPECT_EQ(sink.packets(), std::uint64_t{kThreads * kEach});
  EXPECT_EQ(std::filesystem::file_size(file("threads.pcap")), kSize);
}

TEST_F(PcapStream, AFileThatCannotBeCreatedIsNotOk) {
  hw::PcapFileSink sink(file("no-such-dir") / "x.pcap");
  EXPECT_FALSE(sink.ok());
  hw::Capture cap;
  {
    auto attachment = cap.attach(sink);
    add_i2c(cap, 1s, {0x14, 0x21, 0x38}, {}, {}, 1);
  }
  EXPECT_FALSE(sink.close());
}

}  // namespace
