// The live-mount soak: `orvsim serve` driven by several client processes at
// once (tests/live/clients/soak_client.c) with valid and invalid ioctls,
// attribute reads and writes, record and log reads, fault lines and module
// reloads, while the motors move; between rounds the test itself cancels
// the faults and reloads the module. Bounded by operation counts, not by
// time. Judged, whatever the machine's load:
// - every result of every client lies in the set its operation may give;
// - every value read of the registers the clients follow is one that the
//   MCU model held at the start or that some client sent;
// - after each round the module reloads and the head comes up whole;
// - afterwards the server's threads and open files come back to their
//   counts from before the load;
// - the server then ends cleanly (no sanitizer report, no leak);
// - a SIGKILL of a server leaves no mount, and a new server at once mounts
//   the same folder and serves.
// The seed is printed; ORV_SOAK_SEED=N runs seed N instead of the fixed one
// (the draws replay; the interleaving of real processes does not):
//   ORV_SOAK_SEED=N build/tests/orv_live_tests --gtest_filter='LiveSoak*'
#include <dirent.h>

#include <chrono>
#include <cinttypes>
#include <map>
#include <set>

#include "tests/live/served_head.h"

namespace orvtest {
namespace {

constexpr std::uint64_t kSeed = 19;
constexpr int kClients = 4;
constexpr int kRounds = 3;
constexpr int kOpsPerRound = 150;  // per client

std::uint64_t seed_from_env() {
  const char* s = std::getenv("ORV_SOAK_SEED");
  return s && *s ? std::strtoull(s, nullptr, 0) : kSeed;
}

// Entries of /proc/PID/SUB (its threads, its open files), or -1.
int proc_entries(pid_t pid, const char* sub) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + sub;
  DIR* d = ::opendir(path.c_str());
  if (!d) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

struct Counts {
  int threads, fds;
  bool operator==(const Counts&) const = default;
};
Counts counts_of(pid_t pid) { return {proc_entries(pid, "task"), proc_entries(pid, "fd")}; }

// A register's value in a model's state file (`name=0x...`), or nullopt.
std::optional<std::uint32_t> state_value(const std::string& state, const std::string& name) {
  std::istringstream in(state);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(name + "=0x")) return static_cast<std::uint32_t>(std::stoul(line.substr(name.size() + 3), nullptr, 16));
  return std::nullopt;
}

// A client's output without the values it sent and read.
std::string verdicts(const std::string& output) {
  std::istringstream in(output);
  std::string line, out;
  while (std::getline(in, line))
    if (!line.starts_with("W ") && !line.starts_with("R ")) out += line + "\n";
  return out;
}

// One round's client, started at once; finish() waits for it.
class Client {
 public:
  Client(const std::filesystem::path& mount, std::uint64_t seed, int id, const std::filesystem::path& out)
      : out_(out) {
    const std::string seed_text = std::to_string(seed), id_text = std::to_string(id),
                      ops = std::to_string(kOpsPerRound), dir = mount.string();
    char* const argv[] = {const_cast<char*>(ORV_SOAK_CLIENT), const_cast<char*>(dir.c_str()),
                          const_cast<char*>(seed_text.c_str()), const_cast<char*>(id_text.c_str()),
                          const_cast<char*>(ops.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::posix_spawn(&pid_, ORV_SOAK_CLIENT, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Its exit status (-1: it did not start or did not exit) and its output.
  std::pair<int, std::string> finish() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return {-1, ""};
    std::ifstream in(out_);
    std::stringstream text;
    text << in.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
  }

 private:
  std::filesystem::path out_;
  pid_t pid_ = -1;
};

// What the clients of all rounds sent to and read from the followed
// registers, and what they counted.
struct Ledger {
  std::map<std::string, std::set<std::uint32_t>> held;  // per MCU: at the start, or sent by a client
  std::vector<std::pair<std::string, std::uint32_t>> reads;
  std::map<std::string, unsigned long> counts;

  void take(const std::string& output) {
    std::istringstream in(output);
    std::string kind, who;
    while (in >> kind) {
      if (kind == "W" || kind == "R") {
        std::int64_t value = 0;
        in >> who >> value;
        const auto v = static_cast<std::uint32_t>(value);
        if (kind == "W") held[who].insert(v);
        else reads.emplace_back(who, v);
      } else if (kind == "counts") {
        std::string rest;
        std::getline(in, rest);
        std::istringstream fields(rest);
        std::string field;
        while (fields >> field)
          if (const std::size_t eq = field.find('='); eq != std::string::npos)
            counts[field.substr(0, eq)] += std::stoul(field.substr(eq + 1));
      } else {
        std::string rest;
        std::getline(in, rest);
      }
    }
  }
  unsigned long total() const {
    unsigned long n = 0;
    for (const char* k : {"ioctls", "attr_reads", "attr_writes", "records", "logs", "faults", "reloads"})
      if (auto it = counts.find(k); it != counts.end()) n += it->second;
    return n;
  }
};

class LiveSoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: dev/pantilt and the attributes are root's";
    ORV_SKIP_WITHOUT_FUSE();
  }
  // Cancels every fault and reloads the module (a release of a client's
  // file may still be on its way: EAGAIN until it has arrived).
  static int settle_head(const ServedHead& head) {
    for (const auto& [file, line] : {std::pair{"hw/pan/fault", "nak 0\ncrc 0\n"}, {"hw/tilt/fault", "frame 0\n"}})
      if (write_file(head.at(file), line) < 0) return errno;
    int err = 0;
    wait_until([&] {
      err = write_file(head.at("module"), "reload\n") < 0 ? errno : 0;
      return err != EAGAIN;
    });
    return err;
  }
  ScratchDir logs_{"orv_soak_logs"};
};

TEST_F(LiveSoakTest, ClientsFaultsAndReloads) {
  const std::uint64_t seed = seed_from_env();
  std::printf("live soak seed %" PRIu64 " (ORV_SOAK_SEED=%" PRIu64 " replays its draws)\n", seed, seed);
  const std::string replay = "live soak seed " + std::to_string(seed);
  ScratchDir folder("orv_soak_mnt");
  ServedHead head(ServedHead::kAt, folder.path(), true);
  ASSERT_TRUE(head.ready()) << head.err();
  const Counts before = counts_of(head.pid());

  Ledger ledger;
  for (const char* mcu : {"pan", "tilt"}) {
    const std::string state = read_file(head.at(std::string("hw/") + mcu + "/state")).value_or("");
    const auto held = state_value(state, mcu == std::string("pan") ? "test" : "target_position");
    ASSERT_TRUE(held) << state;
    ledger.held[mcu].insert(*held);
  }

  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int id = 0; id < kClients; ++id)
      clients.push_back(std::make_unique<Client>(head.dir(), seed + static_cast<std::uint64_t>(round) * 1000, id,
                                                 logs_.path() / ("client" + std::to_string(id))));
    for (int id = 0; id < kClients; ++id) {
      auto [status, output] = clients[static_cast<std::size_t>(id)]->finish();
      EXPECT_EQ(status, 0) << replay << ", round " << round << ", client " << id << ":\n" << verdicts(output);
      ledger.take(output);
    }
    ASSERT_EQ(settle_head(head), 0) << replay << ": the reload after round " << round << " failed";
    EXPECT_TRUE(std::filesystem::exists(head.at("dev/pantilt"))) << replay << ": no pantilt after round " << round;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  int foreign = 0;
  for (const auto& [who, value] : ledger.reads)
    if (!ledger.held[who].count(value) && ++foreign <= 5)
      ADD_FAILURE() << replay << ": " << who << " read " << value << ", which the MCU never held";
  EXPECT_EQ(foreign, 0);
  EXPECT_EQ(ledger.total(), static_cast<unsigned long>(kRounds * kClients * kOpsPerRound));

  // The requests' tasks and files end once the load is over.
  Counts after{};
  EXPECT_TRUE(wait_until([&] { return (after = counts_of(head.pid())) == before; }, std::chrono::seconds(60)))
      << replay << ": threads " << before.threads << " -> " << after.threads << ", open files " << before.fds
      << " -> " << after.fds;
  std::printf("live soak: %lu operations in %.2f s of wall time (%.0f per second): %lu ioctls, %lu attribute reads, "
              "%lu attribute writes, %lu record reads, %lu log reads, %lu fault lines, %lu reloads (%lu done), "
              "%lu refused as allowed; %zu values read checked; threads %d -> %d, open files %d -> %d\n",
              ledger.total(), wall, static_cast<double>(ledger.total()) / wall, ledger.counts["ioctls"],
              ledger.counts["attr_reads"], ledger.counts["attr_writes"], ledger.counts["records"],
              ledger.counts["logs"], ledger.counts["faults"], ledger.counts["reloads"], ledger.counts["reloads_done"],
              ledger.counts["refused"], ledger.reads.size(), before.threads, after.threads, before.fds, after.fds);

  // Ended cleanly after the load: exit status 0 (no sanitizer report, no
  // leak), unmounted.
  EXPECT_EQ(head.stop(SIGTERM), 0) << head.err();
  EXPECT_FALSE(is_mount_point(folder.path()));

  // Killed: no mount stays, and the next server mounts the same folder at
  // once, waiting out the dead mount if it is still there.
  ServedHead killed(ServedHead::kAt, folder.path(), true);
  ASSERT_TRUE(killed.ready()) << killed.err();
  EXPECT_EQ(killed.stop(SIGKILL), 128 + SIGKILL);
  ServedHead again(ServedHead::kAt, folder.path(), true);
  ASSERT_TRUE(again.ready()) << again.err();
  EXPECT_EQ(read_file(again.at("module")), "loaded\n");
  EXPECT_TRUE(std::filesystem::exists(again.at("dev/pantilt")));
  EXPECT_EQ(again.stop(SIGTERM), 0) << again.err();
  EXPECT_FALSE(is_mount_point(folder.path()));
}

}  // namespace
}  // namespace orvtest
