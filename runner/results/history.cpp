// The stored runs grouped by benchmark, machine and label, each label's
// runs in time order and the labels in the history's one order.
#include "runner/results/history.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

namespace ixo::results {
namespace {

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

// Each benchmark's labels in the one order of label_ranks.
std::map<BenchmarkOnMachine, std::vector<LabelRuns>> group_by_label(std::span<const StoredRun> runs,
                                                                    bench::Metric metric) {
  std::vector<const StoredRun*> ordered;
  ordered.reserve(runs.size());
  for (const StoredRun& run : runs) ordered.push_back(&run);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const StoredRun* a, const StoredRun* b) { return a->time < b->time; });
  std::map<BenchmarkOnMachine, std::vector<LabelRuns>> grouped;
  // Where each label's entry is among its benchmark's: a history of
  // thousands of labels looked up by scanning them took minutes.
  std::map<BenchmarkOnMachine, std::unordered_map<std::string, std::size_t>> places;
  for (const StoredRun* run : ordered) {
    const BenchmarkOnMachine key{run->benchmark, run->machine};
    auto& labels = grouped[key];
    const auto [place, added] = places[key].try_emplace(run->label, labels.size());
    if (added) labels.push_back({run->label, run->module_sha256, run->time, {}, {}, 0, {}, {}});
    const auto found = labels.begin() + static_cast<std::ptrdiff_t>(place->second);
    // A run without the metric (a native run of a simulation metric, or the
    // reverse) is neither a value nor a failure. A failed warm-up is a
    // failed run like any other; a warm-up that succeeded is never a value.
    if (!run->ok) {
      if (found->failed++ == 0) found->first_failure = run->failure.value_or("failed");
      continue;
    }
    if (run->measured.warmup) continue;
    if (!run->output_hash.empty()) found->output_hashes.insert(run->output_hash);
    if (auto value = stored_value(*run, metric)) found->values.push_back(*value);
    if (!run->measured.simulated) found->overheads.push_back(run->measured.overhead_ms);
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

}  // namespace ixo::results
