// The history of each benchmark across labels, as pure functions over the
// runs the store returns. Labels are measured at different times, so every
// ratio here is unpaired.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "runner/model.hpp"
#include "runner/results/bootstraps.hpp"
#include "runner/results/store.hpp"
#include "runner/stats/bootstrap.hpp"
#include "runner/stats/summary.hpp"

namespace ixo::results {

// A median or a ratio (new / old) is an Interval, its bootstrap interval
// around it; a verdict is faster or slower only when the whole interval
// lies beyond the threshold.
using bench::Interval;
using bench::kMinResamples;
using bench::Verdict;

struct HistoryOptions {
  double threshold_percent = 1.0;
  std::uint64_t seed = 1;
  int resamples = static_cast<int>(bench::kBootstrapResamples);  // as compare's
  double exact_threshold_percent = 0.1;                          // of counts, such as instructions
  bench::Metric metric = bench::Metric::Runtime;  // what the medians, ratios and gate are of
  // Where the intervals are drawn: drawn_bootstraps() when null.
  const Bootstraps* bootstraps = nullptr;
};

struct LabelSummary {
  std::string label;
  std::string module_sha256;  // of the label's first run
  TimePoint first_time{};
  std::size_t runs = 0;                   // successful runs with a value of the metric
  std::size_t failed = 0;                 // failed runs, warm-ups included, never part of a number
  std::optional<bench::Interval> median;  // of the metric, in its unit
  // Against the nearest earlier label that has a value.
  std::optional<bench::Interval> ratio_to_previous;
  std::optional<Verdict> verdict;
};

struct BenchmarkHistory {
  std::string benchmark;
  std::string machine;  // one history per benchmark and machine, never two machines in one
  std::vector<LabelSummary> labels;  // in the order of their first run
  std::string trend;
};

std::vector<BenchmarkHistory> build_history(std::span<const StoredRun> runs,
                                            const HistoryOptions& options);

// One block character per label from "▁" (the lowest median) to "█" (the
// highest), the height standing for at least a tenth of the middle median;
// a space for a label with no runtime.
inline constexpr double kTrendLeastSpan = 0.10;
std::string trend_line(std::span<const std::optional<double>> medians);

// The runs of one benchmark under one label, in time order.
struct LabelRuns {
  std::string label;
  std::string module_sha256;
  TimePoint first_time{};
  std::vector<double> values;           // of HistoryOptions::metric
  std::size_t failed = 0;               // warm-ups included
  std::set<std::string> output_hashes;  // of its successful runs
};

// A benchmark on one machine: what a history and the gate judge. Runs of
// two machines are never pooled: a faster machine is not a faster build.
struct BenchmarkOnMachine {
  std::string benchmark;
  std::string machine;
  auto operator<=>(const BenchmarkOnMachine&) const = default;
};

// Each benchmark's labels on each machine in the order of their first run
// (runs arrive in time order per benchmark; sorting again keeps that true
// for any input).
std::map<BenchmarkOnMachine, std::vector<LabelRuns>> group_by_label(
    std::span<const StoredRun> runs, bench::Metric metric = bench::Metric::Runtime);

// A stored run's value of a metric, when it has one: the native metrics of
// native runs, the simulated ones of simulated runs.
std::optional<double> stored_value(const StoredRun& run, bench::Metric metric);

// The threshold the history's verdicts of its metric are judged against.
double threshold_of(const HistoryOptions& options);

// The machines the runs were made on, in name order ("" for runs recorded
// before machines were kept).
std::vector<std::string> machines_of(std::span<const StoredRun> runs);

// The resamples every interval of the history is drawn from.
std::size_t resamples_of(const HistoryOptions& options);
// Where the history's and the gate's intervals are drawn.
const Bootstraps& bootstraps_of(const HistoryOptions& options);

}  // namespace ixo::results
