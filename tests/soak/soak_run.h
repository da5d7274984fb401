// One soak run: the simulated head with the module loaded, several programs
// making random valid and invalid calls on "pantilt" and the pan MCU's
// attributes while both motors move and the sampling cycle runs, a
// lifecycle task that removes and binds the pan MCU meanwhile, and between
// rounds a module reload or an upgrade cut by a power loss. Faults reach
// the models through their backends at random moments.
//
// Everything random comes from one seed: each program, the lifecycle task
// and the rounds draw from generators derived from it, and the run is
// bounded by counts of operations, never by time. On the virtual clock the
// same seed gives the same run, which the trace shows: every program's
// calls with their results and the time, the kernel log, every record
// written, and the count and a digest of every transfer on both buses.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/time/clock.h"

namespace soak {

struct Config {
  std::uint64_t seed = 1;
  host::ClockMode clock = host::ClockMode::Virtual;
  int rounds = 16;
  int programs = 4;
  int ops = 200;  // per program and round
  // Upgrades cut by a power loss between rounds, at most. From the
  // application firmware each waits seconds of the head's time first, so on
  // the real clock they start from the bootloader only (and still cost a
  // second or so: the records after the power loss are refused and retried).
  int upgrades = 8;
};

struct Result {
  std::vector<std::string> failures;  // expectations and the oracle's findings
  std::string trace;
  std::map<std::string, std::uint64_t> injected;  // faults and lifecycle events, by kind
  std::uint64_t operations = 0;                   // calls the programs made
  std::uint64_t records = 0, reads = 0;           // what the oracle checked
  double wall_seconds = 0;
  double head_seconds = 0;  // the head's time the run spanned

  // One line: seed, operations, wall time, rate, what was injected and checked.
  std::string summary(std::uint64_t seed) const;
};

Result run(const Config& config);

// The seed to run: ORV_SOAK_SEED (decimal or 0x hex) when set, else `fallback`.
std::uint64_t seed_from_env(std::uint64_t fallback);

}  // namespace soak
