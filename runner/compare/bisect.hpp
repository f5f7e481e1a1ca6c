// The search for the first bad build among ordered builds, and the verdict
// of one step: a candidate measured against the good end, judged by the
// gate's rule and no other. The search takes the step as a function, so it
// is tested on made-up verdicts and the command measures each step once.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runner/compare/gate.hpp"
#include "runner/model.hpp"

namespace ixo::bench {

// Bad: slower than the good end beyond the limit with its whole interval.
// Good: not slower so, every pair having its verdict or the rounds to see
// the change asked for. Undecided: anything else (failed runs, another
// output, too few runs, no verdict within the time).
enum class StepVerdict { Good, Bad, Undecided };

const char* step_verdict_name(StepVerdict verdict);

// One step's verdict and what it rests on: the gate of the candidate, the
// benchmark that was slowest (the least favourable interval's lower end),
// and the reasons a step is bad or undecided.
struct BisectJudgement {
  StepVerdict verdict = StepVerdict::Undecided;
  std::optional<GateRow> slowest;
  std::vector<std::string> reasons;
};

// The step of a judged two-suite session (after judge_pairs) whose first
// comparison is the candidate against the good end, under
// Options::fail_above_percent.
BisectJudgement judge_bisect_step(const Results& results);

struct BisectStep {
  std::size_t build = 0;  // the index of the candidate among the builds
  StepVerdict verdict = StepVerdict::Undecided;
};

// Where a search ended: the range that remains between the last build
// known good and the first known bad; found when they are neighbours.
struct BisectOutcome {
  std::vector<BisectStep> steps;  // in the order they were measured
  std::size_t last_good = 0;
  std::size_t first_bad = 0;
  bool bad_end_bad = false;  // the bad end, checked first, was slower
  bool found() const { return bad_end_bad && first_bad == last_good + 1; }
};

// The most compares a search over `builds` builds may take: ⌈log₂ N⌉ + 2.
std::size_t most_bisect_compares(std::size_t builds);

// The first bad build between `good` and `bad` (good < bad): the bad end
// checked first, then halves, each candidate judged by `judge`. A step
// that cannot decide ends the search with the range that remains.
BisectOutcome bisect_builds(std::size_t good, std::size_t bad,
                            const std::function<StepVerdict(std::size_t)>& judge);

}  // namespace ixo::bench
