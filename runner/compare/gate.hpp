// The regression gate: one build against a baseline, passing only on
// evidence. Every baseline benchmark must have been measured under the new
// build, with no failed run (warm-ups included), the same answer, a window
// that holds its work, enough runs for a ratio, and a ratio not beyond the
// limit. The paired compare (a session's rounds) and the unpaired history
// (two labels of the store) are judged by this one rule; every command and
// page that says "passed" takes it from here.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "runner/compare/history.hpp"
#include "runner/model.hpp"

namespace ixo::bench {

struct GateRequest {
  std::string baseline;  // a label, or the baseline suite's letter in a compare
  std::string against;
  double fail_above_percent = 0;
  // A baseline benchmark that `against` lacks is accepted, and the outcome
  // lists it as allowed.
  bool allow_missing = false;
};

struct GateRow {
  std::string benchmark;  // with " on MACHINE" when the runs span machines
  std::string machine;
  Interval ratio;  // against / baseline
  Verdict verdict = Verdict::NoDifference;  // of the ratio against the threshold
  bool fails = false;                       // the whole interval beyond the limit
  // Some of `against`'s runs failed: the gate fails on the benchmark
  // whatever the ratio of the runs that survived.
  bool runs_failed = false;

  // What the row's last cell says: FAIL, runs failed or ok.
  const char* mark() const { return fails ? "FAIL" : runs_failed ? "runs failed" : "ok"; }
  bool fails_the_gate() const { return fails || runs_failed; }
};

// A benchmark that fails the gate, once, with every reason it fails.
struct GateFailure {
  std::string benchmark;
  std::vector<std::string> reasons;  // "missing from B", "killed by SIGSEGV in warm-up", ...
};

struct GateResult {
  GateRequest request;
  bool paired = false;  // a session's rounds, not two labels of the history
  // Of the ratios' intervals: the paired ones are drawn at the level the
  // correction for their number set.
  double confidence = 0.95;
  std::vector<GateRow> compared;
  // Benchmarks with failed runs under `against`: a build that crashes is
  // no faster for it.
  std::vector<std::string> failed_runs;
  // Benchmarks with too few successful runs for a ratio: not judged, and
  // the gate fails, since it cannot pass what it could not judge.
  std::vector<std::string> too_few_runs;
  // Benchmarks whose builds printed different outputs: no ratio is taken,
  // since a build that gives another answer is no faster for it.
  std::vector<std::string> outputs_differ;
  // Benchmarks whose time outside the window grew far beyond the
  // baseline's: the runtime line may not time the work.
  std::vector<std::string> window_doubts;
  // Baseline benchmarks that `against` did not measure at all, and those
  // of them that GateRequest::allow_missing accepted.
  std::vector<std::string> missing;
  std::vector<std::string> allowed_missing;
  // Benchmarks measured under one of the labels only that are no baseline
  // benchmark (new under `against`): nothing to hold them against.
  std::vector<std::string> not_in_both;
  // Benchmarks whose two labels were measured on different machines only:
  // the ratio would be of the machines, so it is not taken, and the gate
  // fails on them.
  struct AcrossMachines {
    std::string benchmark;
    std::vector<std::string> baseline_machines, against_machines;
  };
  std::vector<AcrossMachines> across_machines;
  // The outputs were not compared at all (--no-output-check): said, since
  // the gate's "passed" then holds for the speed alone.
  bool outputs_unchecked = false;
  // Every benchmark that fails, once, with its reasons, in the order of
  // the baseline.
  std::vector<GateFailure> failures;

  // A benchmark failed the gate: slower, without evidence, or not judged.
  bool regressed() const { return !failures.empty(); }
  // No benchmark compared: the gate cannot pass on nothing.
  bool compared_nothing() const { return compared.empty(); }
  bool failed() const { return regressed() || compared_nothing(); }
};

struct UnknownLabel {
  std::string label;
  std::vector<std::string> known;
};

// Two labels of the history, unpaired: `against`'s medians against the
// baseline's per benchmark and machine.
std::expected<GateResult, UnknownLabel> evaluate_gate(const LabelsByBenchmark& grouped,
                                                      const GateRequest& request,
                                                      const HistoryOptions& options);

// One judged build of a compare (after judge_pairs), paired by round.
GateResult gate_comparison(const Results& results, const Comparison& comparison,
                           const GateRequest& request);

// Every judged build's gate under Options::fail_above_percent, in the
// order of Results::comparisons; none when the option is unset.
std::vector<GateResult> gate_results(const Results& results);

}  // namespace ixo::bench
