// Each benchmark's labels in the store's one order, their medians and the
// ratio to the label before. Every interval comes from the seeded
// bootstrap, so the same runs and seed always give the same history.
#include "runner/compare/history.hpp"

#include <algorithm>
#include <cmath>

#include "runner/stats/verdict.hpp"

namespace ixo::bench {
namespace {

constexpr std::string_view kBlocks[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

}  // namespace

double threshold_of(const HistoryOptions& options) {
  return metric_info(options.metric).count ? options.exact_threshold_percent
                                           : options.threshold_percent;
}

std::size_t resamples_of(const HistoryOptions& options) {
  return static_cast<std::size_t>(std::max(options.resamples, kMinResamples));
}

const Bootstraps& bootstraps_of(const HistoryOptions& options) {
  return options.bootstraps != nullptr ? *options.bootstraps : drawn_bootstraps();
}

std::string on_machine(const BenchmarkOnMachine& key, bool several_machines) {
  if (!several_machines) return key.benchmark;
  return key.benchmark + " on " + (key.machine.empty() ? "(machine not recorded)" : key.machine);
}

std::vector<BenchmarkHistory> build_history(const LabelsByBenchmark& grouped,
                                            const HistoryOptions& options) {
  std::vector<BenchmarkHistory> history;
  for (const auto& [key, labels] : grouped) {
    BenchmarkHistory benchmark{key.benchmark, key.machine, {}, {}};
    const LabelRuns* previous = nullptr;
    std::vector<std::optional<double>> medians;
    for (const LabelRuns& entry : labels) {
      LabelSummary summary;
      summary.label = entry.label;
      summary.module_sha256 = entry.module_sha256;
      summary.first_time = entry.first_time;
      summary.runs = entry.values.size();
      summary.failed = entry.failed;
      if (!entry.values.empty()) {
        summary.median =
            bootstraps_of(options).median(entry.values, options.seed, resamples_of(options));
        if (previous != nullptr) {
          summary.ratio_to_previous = bootstraps_of(options).ratio_of_medians(
              entry.values, previous->values, options.seed, resamples_of(options));
          summary.verdict =
              verdict_for(*summary.ratio_to_previous, threshold_of(options),
                          std::min(entry.values.size(), previous->values.size()),
                          min_samples(metric_info(options.metric).count));
        }
        previous = &entry;
      }
      medians.push_back(summary.median ? std::optional(summary.median->estimate) : std::nullopt);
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
  // The full height stands for at least kTrendLeastSpan of the middle
  // median, so a move of a percent, which no verdict calls a change, is a
  // step of a block or so and not the whole height; equal medians sit in
  // the middle.
  const double middle = (low + high) / 2;
  const double span = std::max(high - low, kTrendLeastSpan * std::abs(middle));
  std::string line;
  for (const auto& median : medians) {
    if (!median) {
      line += ' ';
      continue;
    }
    const double fraction = span > 0 ? (*median - (middle - span / 2)) / span : 0.5;
    const auto level = static_cast<std::size_t>(std::lround(fraction * 7));
    line += kBlocks[std::min<std::size_t>(level, 7)];
  }
  return line;
}

}  // namespace ixo::bench
