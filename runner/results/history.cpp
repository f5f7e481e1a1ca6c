// Each benchmark's labels in one order, their medians and the ratio to the
// label before. Every interval comes from the seeded bootstrap, so the same
// database and seed always give the same history.
#include "runner/results/history.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "runner/stats/bootstrap.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::results {
namespace {

constexpr std::string_view kBlocks[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

}  // namespace

// Each benchmark's labels in the order of their first run (runs arrive in
// time order per benchmark; sorting again keeps that true for any input).
std::map<BenchmarkOnMachine, std::vector<LabelRuns>> group_by_label(
    std::span<const StoredRun> runs) {
  std::vector<const StoredRun*> ordered;
  ordered.reserve(runs.size());
  for (const StoredRun& run : runs) ordered.push_back(&run);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const StoredRun* a, const StoredRun* b) { return a->time < b->time; });
  std::map<BenchmarkOnMachine, std::vector<LabelRuns>> grouped;
  for (const StoredRun* run : ordered) {
    auto& labels = grouped[{run->benchmark, run->machine}];
    auto found = std::find_if(labels.begin(), labels.end(),
                              [&](const LabelRuns& entry) { return entry.label == run->label; });
    if (found == labels.end()) {
      labels.push_back({run->label, run->module_sha256, run->time, {}, 0});
      found = labels.end() - 1;
    }
    if (run->ok && run->runtime_ms) {
      found->runtimes.push_back(*run->runtime_ms);
    } else {
      ++found->failed;
    }
  }
  return grouped;
}

std::vector<std::string> machines_of(std::span<const StoredRun> runs) {
  std::vector<std::string> machines;
  for (const StoredRun& run : runs) machines.push_back(run.machine);
  std::sort(machines.begin(), machines.end());
  machines.erase(std::unique(machines.begin(), machines.end()), machines.end());
  return machines;
}

std::size_t resamples_of(const HistoryOptions& options) {
  return static_cast<std::size_t>(std::max(options.resamples, bench::kMinResamples));
}

std::vector<BenchmarkHistory> build_history(std::span<const StoredRun> runs,
                                            const HistoryOptions& options) {
  std::vector<BenchmarkHistory> history;
  for (const auto& [key, labels] : group_by_label(runs)) {
    BenchmarkHistory benchmark{key.benchmark, key.machine, {}, {}};
    const LabelRuns* previous = nullptr;
    std::vector<std::optional<double>> medians;
    for (const LabelRuns& entry : labels) {
      LabelSummary summary;
      summary.label = entry.label;
      summary.module_sha256 = entry.module_sha256;
      summary.first_time = entry.first_time;
      summary.runs = entry.runtimes.size();
      summary.failed = entry.failed;
      if (!entry.runtimes.empty()) {
        summary.runtime_ms =
            bench::bootstrap_median(entry.runtimes, options.seed, resamples_of(options));
        if (previous != nullptr) {
          summary.ratio_to_previous = bench::bootstrap_ratio_of_medians(
              entry.runtimes, previous->runtimes, options.seed, resamples_of(options));
          summary.verdict =
              bench::verdict_for(*summary.ratio_to_previous, options.threshold_percent);
        }
        previous = &entry;
      }
      medians.push_back(summary.runtime_ms ? std::optional(summary.runtime_ms->estimate)
                                           : std::nullopt);
      benchmark.labels.push_back(std::move(summary));
    }
    benchmark.trend = trend_line(medians);
    history.push_back(std::move(benchmark));
  }
  return history;
}

std::string trend_line(std::span<const std::optional<double>> medians) {
  double low = INFINITY, high = -INFINITY;
  for (const auto& median : medians) {
    if (!median) continue;
    low = std::min(low, *median);
    high = std::max(high, *median);
  }
  std::string line;
  for (const auto& median : medians) {
    if (!median) {
      line += ' ';
      continue;
    }
    // Equal medians sit in the middle: no height to compare them by.
    const double fraction = high > low ? (*median - low) / (high - low) : 0.5;
    const auto level = static_cast<std::size_t>(std::lround(fraction * 7));
    line += kBlocks[std::min<std::size_t>(level, 7)];
  }
  return line;
}

}  // namespace ixo::results
