// The history of each benchmark across labels: each label's median and its
// ratio to the label before, judged. Labels are measured at different
// times, so every ratio here is unpaired.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runner/label_runs.hpp"
#include "runner/model.hpp"
#include "runner/stats/bootstrap.hpp"
#include "runner/stats/bootstraps.hpp"
#include "runner/stats/summary.hpp"

namespace ixo::bench {

// Each benchmark's labels on each machine in the order of the history.
using LabelsByBenchmark = std::map<BenchmarkOnMachine, std::vector<LabelRuns>>;

struct HistoryOptions {
  double threshold_percent = 1.0;
  std::uint64_t seed = 1;
  int resamples = static_cast<int>(kBootstrapResamples);  // as compare's
  double exact_threshold_percent = 0.1;                   // of counts, such as instructions
  Metric metric = Metric::Runtime;  // what the medians, ratios and gate are of
  // Where the intervals are drawn: drawn_bootstraps() when null.
  const Bootstraps* bootstraps = nullptr;
};

struct LabelSummary {
  std::string label;
  std::string module_sha256;  // of the label's first run
  TimePoint first_time{};
  std::size_t runs = 0;            // successful runs with a value of the metric
  std::size_t failed = 0;          // failed runs, warm-ups included, never part of a number
  std::optional<Interval> median;  // of the metric, in its unit
  // Against the nearest earlier label that has a value.
  std::optional<Interval> ratio_to_previous;
  std::optional<Verdict> verdict;
};

struct BenchmarkHistory {
  std::string benchmark;
  std::string machine;  // one history per benchmark and machine, never two machines in one
  std::vector<LabelSummary> labels;  // in the order of their first run
  std::string trend;
};

std::vector<BenchmarkHistory> build_history(const LabelsByBenchmark& grouped,
                                            const HistoryOptions& options);

// One block character per label from "▁" (the lowest median) to "█" (the
// highest), the height standing for at least a tenth of the middle median;
// a space for a label with no runtime.
inline constexpr double kTrendLeastSpan = 0.10;
std::string trend_line(std::span<const std::optional<double>> medians);

// The threshold the history's verdicts of its metric are judged against.
double threshold_of(const HistoryOptions& options);

// The resamples every interval of the history is drawn from.
std::size_t resamples_of(const HistoryOptions& options);
// Where the history's and the gate's intervals are drawn.
const Bootstraps& bootstraps_of(const HistoryOptions& options);

// "fib on ci-7" where the runs span machines, else "fib"; a session
// recorded before machines were kept is "(machine not recorded)".
std::string on_machine(const BenchmarkOnMachine& key, bool several_machines);

}  // namespace ixo::bench
