/*
 * Parses a plan file into steps, one per line, split at white space; a malformed line or number
 * throws something other than StepFailure, which ends the whole run and not just one script.
 */
#include "plan.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvsim_guest {

std::uint64_t PlanStep::number(std::size_t i) const {
  if (i >= args.size()) throw std::runtime_error("plan line " + std::to_string(line) + ": argument missing");
  std::size_t end = 0;
  // Base 0 goes by the prefix: "0x10" is 16, "010" is 8 and "10" is 10. The check of end then
  // rejects trailing characters, as in "12x".
  const std::uint64_t v = std::stoull(args[i], &end, 0);
  if (end != args[i].size()) throw std::runtime_error("plan: not a number: " + args[i]);
  return v;
}

std::string PlanStep::rest(std::size_t from) const {
  std::string out;
  for (std::size_t i = from; i < args.size(); ++i) out += (out.empty() ? "" : " ") + args[i];
  return out;
}

std::vector<PlanStep> read_plan(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the plan " + path);
  std::vector<PlanStep> steps;
  for (std::string text; std::getline(in, text);) {
    std::istringstream words(text);
    PlanStep step;
    // A blank line fails here too, while a step without arguments passes.
    if (!(words >> step.line >> step.verb)) throw std::runtime_error("plan: not a step: " + text);
    for (std::string w; words >> w;) step.args.push_back(w);
    steps.push_back(std::move(step));
  }
  return steps;
}

}  // namespace orvsim_guest
