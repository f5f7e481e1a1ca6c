// Each benchmark's labels in the store's one order, their medians and the
// ratio to the label before. Every interval comes from the seeded
// bootstrap, so the same runs and seed always give the same history.
#include "runner/compare/history.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "runner/stats/verdict.hpp"

namespace ixo::bench {
namespace {

constexpr std::string_view kBlocks[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

// One label's intervals: its median and its ratio to the label before it,
// both drawn with the history's seed.
struct Drawing {
  LabelSummary* summary;
  const LabelRuns* entry;
  const LabelRuns* previous;  // null for a benchmark's first label with values
};

// Every interval is a pure function of its values, seed and resamples, so
// the labels are drawn on as many threads as the machine has, each taking
// the next label left, and the history is the same on any machine. The
// bootstrap is nearly all of a long history's time: 37,000 labels of 30
// runs draw 3.3e10 indices.
void draw_all(std::span<const Drawing> drawings, const HistoryOptions& options) {
  const Bootstraps& bootstraps = bootstraps_of(options);
  const std::size_t resamples = resamples_of(options);
  std::atomic<std::size_t> next = 0;
  auto work = [&] {
    for (std::size_t i = next++; i < drawings.size(); i = next++) {
      const Drawing& d = drawings[i];
      d.summary->median = bootstraps.median(d.entry->values, options.seed, resamples);
      if (d.previous != nullptr) {
        d.summary->ratio_to_previous = bootstraps.ratio_of_medians(
            d.entry->values, d.previous->values, options.seed, resamples);
      }
    }
  };
  // A thread for each 16 labels at most: a short history is not worth one.
  const std::size_t threads =
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()),
                            (drawings.size() + 15) / 16);
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
}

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
  history.reserve(grouped.size());
  std::vector<Drawing> drawings;
  for (const auto& [key, labels] : grouped) {
    BenchmarkHistory& benchmark = history.emplace_back();
    benchmark.benchmark = key.benchmark;
    benchmark.machine = key.machine;
    benchmark.labels.reserve(labels.size());
    const LabelRuns* previous = nullptr;
    for (const LabelRuns& entry : labels) {
      LabelSummary& summary = benchmark.labels.emplace_back();
      summary.label = entry.label;
      summary.module_sha256 = entry.module_sha256;
      summary.first_time = entry.first_time;
      summary.runs = entry.values.size();
      summary.failed = entry.failed;
      if (!entry.values.empty()) {
        drawings.push_back({&summary, &entry, previous});
        previous = &entry;
      }
    }
  }
  draw_all(drawings, options);
  for (const Drawing& d : drawings) {
    if (d.previous == nullptr) continue;
    d.summary->verdict = verdict_for(*d.summary->ratio_to_previous, threshold_of(options),
                                     std::min(d.entry->values.size(), d.previous->values.size()),
                                     min_samples(metric_info(options.metric).count));
  }
  for (BenchmarkHistory& benchmark : history) {
    std::vector<std::optional<double>> medians;
    for (const LabelSummary& summary : benchmark.labels) {
      medians.push_back(summary.median ? std::optional(summary.median->estimate) : std::nullopt);
    }
    benchmark.trend = trend_line(medians);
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
