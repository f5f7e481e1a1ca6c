// Each benchmark's labels in one order, their medians and the ratio to the
// label before. Every interval comes from the seeded bootstrap, so the same
// database and seed always give the same history.
#include "runner/results/history.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "runner/stats/bootstrap.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::results {
namespace {

constexpr std::string_view kBlocks[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

// Each label's place in the one order of the whole history: by its first
// run, then by session, then as that session appended it (a comparison's A
// before its B). Every benchmark lists its labels in this order, so the
// ratio to the previous label points the same way on every one of them.
std::map<std::string, std::size_t> label_ranks(std::span<const StoredRun> runs) {
  struct First {
    TimePoint time;
    std::int64_t session;
    std::size_t seen;  // the row's place in the store's order
  };
  std::map<std::string, First> first;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const StoredRun& run = runs[i];
    const First here{run.time, run.session_id, i};
    auto [at, inserted] = first.try_emplace(run.label, here);
    if (!inserted &&
        std::tie(here.time, here.session) < std::tie(at->second.time, at->second.session)) {
      at->second = here;
    }
  }
  std::vector<std::pair<First, std::string>> ordered;
  for (const auto& [label, when] : first) ordered.emplace_back(when, label);
  std::sort(ordered.begin(), ordered.end(), [](const auto& x, const auto& y) {
    return std::tie(x.first.time, x.first.session, x.first.seen) <
           std::tie(y.first.time, y.first.session, y.first.seen);
  });
  std::map<std::string, std::size_t> ranks;
  for (std::size_t i = 0; i < ordered.size(); ++i) ranks[ordered[i].second] = i;
  return ranks;
}

}  // namespace

std::optional<double> stored_value(const StoredRun& run, bench::Metric metric) {
  const bench::MetricInfo& row = bench::metric_info(metric);
  const bool simulated_metric = row.source == bench::MetricSource::Simulation;
  if (run.measured.simulated != simulated_metric) return std::nullopt;
  if (!stored_metric(run, row)) return std::nullopt;
  return run.measured.value(metric);
}

double threshold_of(const HistoryOptions& options) {
  return bench::metric_info(options.metric).count ? options.exact_threshold_percent
                                                  : options.threshold_percent;
}

// Each benchmark's labels in the one order of label_ranks.
std::map<BenchmarkOnMachine, std::vector<LabelRuns>> group_by_label(std::span<const StoredRun> runs,
                                                                    bench::Metric metric) {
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
      labels.push_back({run->label, run->module_sha256, run->time, {}, 0, {}});
      found = labels.end() - 1;
    }
    // A run without the metric (a native run of a simulation metric, or the
    // reverse) is neither a value nor a failure. A failed warm-up is a
    // failed run like any other; a warm-up that succeeded is never a value.
    if (!run->ok) {
      ++found->failed;
      continue;
    }
    if (run->measured.warmup) continue;
    if (!run->output_hash.empty()) found->output_hashes.insert(run->output_hash);
    if (auto value = stored_value(*run, metric)) found->values.push_back(*value);
  }
  const auto ranks = label_ranks(runs);
  for (auto& [key, labels] : grouped) {
    std::stable_sort(labels.begin(), labels.end(), [&](const LabelRuns& x, const LabelRuns& y) {
      return ranks.at(x.label) < ranks.at(y.label);
    });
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

const Bootstraps& bootstraps_of(const HistoryOptions& options) {
  return options.bootstraps != nullptr ? *options.bootstraps : drawn_bootstraps();
}

std::vector<BenchmarkHistory> build_history(std::span<const StoredRun> runs,
                                            const HistoryOptions& options) {
  std::vector<BenchmarkHistory> history;
  for (const auto& [key, labels] : group_by_label(runs, options.metric)) {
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
              bench::verdict_for(*summary.ratio_to_previous, threshold_of(options),
                                 std::min(entry.values.size(), previous->values.size()),
                                 bench::min_samples(bench::metric_info(options.metric).count));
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

}  // namespace ixo::results
