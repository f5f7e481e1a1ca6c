// Two saved run reports judged against each other. Their runs are of two
// sessions, so nothing pairs them by round: each benchmark's runs become a
// label's, as the history keeps them, and the unpaired gate judges them.
#pragma once

#include <string>

#include "runner/compare/gate.hpp"
#include "runner/compare/history.hpp"
#include "runner/results.hpp"

namespace ixo::bench {

// Two run reports' runs as two labels, `baseline` and `against`.
struct SavedRuns {
  LabelsByBenchmark grouped;
  bool outputs_unchecked = false;  // either report was measured with --no-output-check
};

// Each benchmark's runs in the two reports under the two labels, on the
// machine each report names: its successful measured values of `metric`,
// its failed runs (warm-ups included), the hashes of its outputs and its
// native runs' time outside the window. A benchmark with no run is there
// all the same, so the label of a report that holds benchmarks is known.
SavedRuns saved_runs(const Results& baseline, const std::string& baseline_label,
                     const Results& against, const std::string& against_label, Metric metric);

// `against`'s runs judged against `baseline`'s by the gate's unpaired rule,
// the two labels named by request.baseline and request.against.
GateResult gate_saved_runs(const SavedRuns& runs, const GateRequest& request,
                           const HistoryOptions& options);

}  // namespace ixo::bench
