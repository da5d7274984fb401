// The soak (tests/soak/soak_run.h) as part of the suite: one run on the
// virtual clock, its exact replay, and one run on the real clock. Each run
// prints its seed and what it did; ORV_SOAK_SEED=N runs seed N instead of
// the fixed one, so a failure's seed replays as it failed:
//   ORV_SOAK_SEED=N build/tests/orv_soak_tests --gtest_filter='Soak.Virtual'
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/soak/soak_run.h"

namespace {

constexpr std::uint64_t kSeed = 20270102;

std::string failures_of(const soak::Result& r, std::uint64_t seed) {
  std::string text = "replay with ORV_SOAK_SEED=" + std::to_string(seed) + "\n";
  for (const std::string& f : r.failures) text += "  " + f + "\n";
  return text;
}

soak::Result run_and_report(const soak::Config& config) {
  soak::Result r = soak::run(config);
  std::printf("%s\n", r.summary(config.seed).c_str());
  return r;
}

TEST(Soak, Virtual) {
  const soak::Config config{.seed = soak::seed_from_env(kSeed)};
  const soak::Result r = run_and_report(config);
  EXPECT_TRUE(r.failures.empty()) << failures_of(r, config.seed);
  EXPECT_EQ(r.operations, std::uint64_t(config.rounds * config.programs * config.ops));
  EXPECT_GT(r.injected.size(), 4u) << "every kind of fault and event was drawn";
  EXPECT_GT(r.records, 1000u);
  EXPECT_GT(r.reads, 1000u);
}

// The same seed gives the same run to the nanosecond: the programs' calls
// and results, the kernel log, every record and every transfer on the
// buses; another seed another run.
TEST(Soak, Replay) {
  const std::uint64_t seed = soak::seed_from_env(kSeed) + 1;
  const soak::Config config{.seed = seed, .rounds = 4, .ops = 40};
  const soak::Result first = run_and_report(config);
  const soak::Result again = run_and_report(config);
  soak::Config other = config;
  other.seed = seed + 1;
  const soak::Result different = run_and_report(other);
  EXPECT_TRUE(first.failures.empty()) << failures_of(first, seed);
  EXPECT_TRUE(different.failures.empty()) << failures_of(different, other.seed);
  EXPECT_GT(first.trace.size(), 10000u);
  const std::size_t bus = first.trace.find("== bus\n");
  ASSERT_NE(bus, std::string::npos);
  EXPECT_GT(std::stoull(first.trace.substr(bus + 7)), 1000u) << "transfers in the digest";
  EXPECT_TRUE(first.trace == again.trace) << "seed " << seed << " ran differently the second time";
  EXPECT_NE(first.trace, different.trace);
}

// Threads truly overlap: the same checks, with the timing of the machine.
TEST(Soak, Real) {
  const soak::Config config{.seed = soak::seed_from_env(kSeed) + 3, .clock = host::ClockMode::Real,
                            .rounds = 8, .ops = 120, .upgrades = 1};
  const soak::Result r = run_and_report(config);
  EXPECT_TRUE(r.failures.empty()) << failures_of(r, config.seed);
}

}  // namespace
