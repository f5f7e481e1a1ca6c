// A step is judged by the gate: bad only when every benchmark that fails it
// fails for its slowdown alone, since a build that crashes or answers
// otherwise says nothing of its speed; good only when the gate passes and
// every pair saw what it was asked to. The search is a plain binary search
// over indices, the bad end checked before any half.
#include "runner/compare/bisect.hpp"

#include <algorithm>
#include <bit>

#include "runner/compare/judge.hpp"
#include "runner/results.hpp"

namespace ixo::bench {
namespace {

bool slower_alone(const GateResult& gate, const GateFailure& failure) {
  if (failure.reasons.size() != 1) return false;
  return std::any_of(gate.compared.begin(), gate.compared.end(), [&](const GateRow& row) {
    return row.benchmark == failure.benchmark && row.fails && !row.runs_failed;
  });
}

std::optional<GateRow> slowest_row(const GateResult& gate) {
  const auto slowest = std::max_element(
      gate.compared.begin(), gate.compared.end(),
      [](const GateRow& x, const GateRow& y) { return x.ratio.low < y.ratio.low; });
  if (slowest == gate.compared.end()) return std::nullopt;
  return *slowest;
}

// The pairs that neither have a verdict nor could have seen the change
// asked for when the time ran out.
std::vector<std::string> unsettled_pairs(const Results& results) {
  std::vector<std::string> names;
  if (!results.options.detect_percent) return names;
  for (const Sighting& s : detect_sightings(results)) {
    if (s.comparison == 0 && !s.settled) names.push_back(results.comparisons[0].pairs[s.pair].name);
  }
  return names;
}

}  // namespace

const char* step_verdict_name(StepVerdict verdict) {
  constexpr struct {
    StepVerdict verdict;
    const char* name;
  } kNames[] = {{StepVerdict::Good, "good"},
                {StepVerdict::Bad, "bad"},
                {StepVerdict::Undecided, "cannot tell"}};
  for (const auto& row : kNames) {
    if (row.verdict == verdict) return row.name;
  }
  return "cannot tell";
}

BisectJudgement judge_bisect_step(const Results& results) {
  BisectJudgement judged;
  if (results.comparisons.empty()) {
    judged.reasons.push_back("no benchmark compared");
    return judged;
  }
  const Comparison& comparison = results.comparisons.front();
  const GateResult gate = gate_comparison(
      results, comparison,
      {"the good build", "the candidate", results.options.fail_above_percent.value_or(0),
       results.options.allow_missing});
  judged.slowest = slowest_row(gate);
  bool undecided = gate.compared_nothing();
  for (const GateFailure& f : gate.failures) {
    undecided = undecided || !slower_alone(gate, f);
    for (const std::string& r : f.reasons) judged.reasons.push_back(f.benchmark + ": " + r);
  }
  if (undecided && judged.reasons.empty()) judged.reasons.push_back("no benchmark compared");
  if (!judged.reasons.empty()) {
    judged.verdict = undecided ? StepVerdict::Undecided : StepVerdict::Bad;
    return judged;
  }
  for (const std::string& name : unsettled_pairs(results)) {
    judged.reasons.push_back(name + ": no verdict within the time");
  }
  judged.verdict = judged.reasons.empty() ? StepVerdict::Good : StepVerdict::Undecided;
  return judged;
}

std::size_t most_bisect_compares(std::size_t builds) {
  return builds <= 1 ? 2 : static_cast<std::size_t>(std::bit_width(builds - 1)) + 2;
}

BisectOutcome bisect_builds(std::size_t good, std::size_t bad,
                            const std::function<StepVerdict(std::size_t)>& judge) {
  BisectOutcome outcome;
  outcome.last_good = good;
  outcome.first_bad = bad;
  const StepVerdict end = judge(bad);
  outcome.steps.push_back({bad, end});
  outcome.bad_end_bad = end == StepVerdict::Bad;
  if (!outcome.bad_end_bad) return outcome;
  while (outcome.first_bad - outcome.last_good > 1) {
    const std::size_t middle = outcome.last_good + (outcome.first_bad - outcome.last_good) / 2;
    const StepVerdict verdict = judge(middle);
    outcome.steps.push_back({middle, verdict});
    if (verdict == StepVerdict::Undecided) break;
    (verdict == StepVerdict::Bad ? outcome.first_bad : outcome.last_good) = middle;
  }
  return outcome;
}

}  // namespace ixo::bench
