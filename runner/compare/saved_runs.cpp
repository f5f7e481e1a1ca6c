// Saved runs read as labels: the same questions the history's gate asks of
// two labels of the store, asked of two files.
#include "runner/compare/saved_runs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

namespace ixo::bench {
namespace {

// "2026-01-01T12:00:00Z", as the reports write their start; the epoch for
// a report that does not say.
TimePoint started_at(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (end == nullptr || *end != '\0') return {};
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

void add_label_runs(LabelsByBenchmark& grouped, const Results& report, const std::string& label,
                    Metric metric) {
  const std::string& machine = report.environment.machine;
  const TimePoint started = started_at(report.started_utc);
  for (const BenchmarkResult& b : report.benchmarks) {
    auto& labels = grouped[{b.benchmark.name, machine}];
    labels.push_back({label, b.module_sha256, started, {}, {}, 0, {}, {}});
  }
  for (const Run& run : report.runs) {
    if (run.benchmark >= report.benchmarks.size()) continue;
    const BenchmarkResult& b = report.benchmarks[run.benchmark];
    auto& labels = grouped[{b.benchmark.name, machine}];
    auto found = std::find_if(labels.begin(), labels.end(),
                              [&](const LabelRuns& entry) { return entry.label == label; });
    LabelRuns& entry = *found;
    // As the store groups its runs: a failed warm-up fails like any run, a
    // warm-up that succeeded is never a value.
    if (run.outcome != Outcome::Ok) {
      if (entry.failed++ == 0) {
        entry.first_failure = b.failure ? failure_reason(*b.failure) : outcome_key(run.outcome);
      }
      continue;
    }
    if (run.warmup) continue;
    entry.output_hashes.insert(fmt::format("{:016x}", run.output_hash));
    if (auto value = run.value(metric)) entry.values.push_back(*value);
    if (!run.simulated) entry.overheads.push_back(run.overhead_ms);
  }
}

}  // namespace

SavedRuns saved_runs(const Results& baseline, const std::string& baseline_label,
                     const Results& against, const std::string& against_label, Metric metric) {
  SavedRuns runs;
  add_label_runs(runs.grouped, baseline, baseline_label, metric);
  add_label_runs(runs.grouped, against, against_label, metric);
  runs.outputs_unchecked = !baseline.options.output_check || !against.options.output_check;
  return runs;
}

GateResult gate_saved_runs(const SavedRuns& runs, const GateRequest& request,
                           const HistoryOptions& options) {
  auto gate = evaluate_gate(runs.grouped, request, options);
  if (gate) {
    gate->outputs_unchecked = runs.outputs_unchecked;
    return std::move(*gate);
  }
  // A report without a single benchmark: the gate compared nothing.
  GateResult nothing;
  nothing.request = request;
  return nothing;
}

}  // namespace ixo::bench
