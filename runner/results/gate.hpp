// The regression gate over the history: a label against a baseline label,
// failing where a benchmark got slower beyond the limit or crashed.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "runner/results/history.hpp"

namespace ixo::results {

struct GateRequest {
  std::string baseline;
  std::string against;
  double fail_above_percent = 0;
};

struct GateRow {
  std::string benchmark;  // with " on MACHINE" when the runs span machines
  std::string machine;
  bench::Interval ratio;  // against / baseline, of median runtimes
  bool fails = false;
  // Some of `against`'s runs failed: the gate fails on the benchmark
  // whatever the ratio of the runs that survived.
  bool runs_failed = false;

  // What the row's last cell says: FAIL, runs failed or ok.
  const char* mark() const { return fails ? "FAIL" : runs_failed ? "runs failed" : "ok"; }
  bool fails_the_gate() const { return fails || runs_failed; }
};

struct GateResult {
  GateRequest request;
  std::vector<GateRow> compared;
  // Benchmarks with failed runs under `against`: a build that crashes is
  // no faster for it.
  std::vector<std::string> failed_runs;
  // Benchmarks with fewer than kMinVerdictSamples successful runs under one
  // of the labels: not judged, and the gate fails, since it cannot pass
  // what it could not judge.
  std::vector<std::string> too_few_runs;
  // Benchmarks whose two labels printed different outputs (no run of one
  // printed what a run of the other did): no ratio is taken, and the gate
  // fails, since a build that gives another answer is no faster for it.
  std::vector<std::string> outputs_differ;
  // Benchmarks lacking a successful run under one of the two labels.
  std::vector<std::string> not_in_both;
  // Benchmarks whose two labels were measured on different machines only:
  // the ratio would be of the machines, so it is not taken.
  struct AcrossMachines {
    std::string benchmark;
    std::vector<std::string> baseline_machines, against_machines;
  };
  std::vector<AcrossMachines> across_machines;
  // A slower benchmark, failed runs or too few of them, or another output.
  bool regressed() const;
  // No benchmark compared: the gate cannot pass on nothing.
  bool compared_nothing() const { return compared.empty(); }
  bool failed() const { return regressed() || compared_nothing(); }
};

struct UnknownLabel {
  std::string label;
  std::vector<std::string> known;
};

// "fib on ci-7" where the runs span machines, else "fib"; a session
// recorded before machines were kept is "(machine not recorded)".
std::string on_machine(const BenchmarkOnMachine& key, bool several_machines);

std::expected<GateResult, UnknownLabel> evaluate_gate(std::span<const StoredRun> runs,
                                                      const GateRequest& request,
                                                      const HistoryOptions& options);

}  // namespace ixo::results
