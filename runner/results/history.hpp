// The stored runs as the history and the gate read them: grouped by
// benchmark, machine and label in the one order of the history. Pure
// functions over the runs the store returns; judging them is compare/'s.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "runner/label_runs.hpp"
#include "runner/model.hpp"
#include "runner/results/noise.hpp"
#include "runner/results/store.hpp"

namespace ixo::results {

using bench::BenchmarkOnMachine;
using bench::LabelRuns;

// Each benchmark's labels on each machine in the order of their first run
// (runs arrive in time order per benchmark; sorting again keeps that true
// for any input).
std::map<BenchmarkOnMachine, std::vector<LabelRuns>> group_by_label(
    std::span<const StoredRun> runs, bench::Metric metric = bench::Metric::Runtime);

// What group_by_label and benchmark_noise make of the runs, gathered one
// run at a time in the order of Store::each_run_by_benchmark. A history of
// ten million runs held as runs took over a gigabyte; this holds each
// label's values and, for the noise, four numbers a run.
class HistoryGatherer {
 public:
  explicit HistoryGatherer(bench::Metric metric) : metric_(metric) {}
  void add(const StoredRun& run);
  // group_by_label's grouping of the runs added.
  std::map<BenchmarkOnMachine, std::vector<LabelRuns>> grouped();
  // benchmark_noise of the runs added.
  std::vector<BenchmarkNoise> noise(double threshold_percent) const;

 private:
  // A label's first run in runs()'s order: by time, session, then the
  // place of runs() (by benchmark name, then as the database gave them).
  struct First {
    TimePoint time;
    std::int64_t session;
    std::string benchmark;
    std::size_t seen;
  };
  // A successful run as the noise reads it.
  struct NoiseRun {
    std::int64_t session;
    std::uint32_t key;     // in keys_
    std::uint32_t module;  // in modules_
    double runtime_ms;
  };
  bench::Metric metric_;
  std::map<BenchmarkOnMachine, std::vector<LabelRuns>> grouped_;
  std::map<BenchmarkOnMachine, std::unordered_map<std::string, std::size_t>> places_;
  std::map<std::string, First> firsts_;
  std::vector<NoiseRun> noise_runs_;
  std::vector<BenchmarkOnMachine> keys_;
  std::map<BenchmarkOnMachine, std::uint32_t> key_ids_;
  std::vector<std::string> modules_;  // module and input SHA-256, one after the other
  std::unordered_map<std::string, std::uint32_t> module_ids_;
  std::size_t seen_ = 0;
};

// The same grouping gathered run by run (from Store::each_run, in any
// order), for several metrics at once and holding only what a series of
// values needs: each label's name, module, first run, failed runs and
// values, not its runs, overheads or output hashes. What the alerts of a
// whole store read, which no reader could hold as runs.
class SeriesGatherer {
 public:
  // `first_seen`: the place of the first run added in the store's order of
  // all runs, so gatherers of successive ranges of sessions merge into the
  // one order.
  explicit SeriesGatherer(std::vector<bench::Metric> metrics, std::size_t first_seen = 0)
      : metrics_(std::move(metrics)), seen_(first_seen) {}
  void add(const StoredRun& run);
  // Takes in the runs another gatherer of the same metrics was given, as if
  // they had been added here.
  // Returns the series whose labels it changed: those the other had runs
  // of, and those holding a label whose first run it moved earlier (the
  // one order of labels may have changed there).
  std::set<BenchmarkOnMachine> merge(SeriesGatherer&& other);
  // finish() of these series alone.
  std::vector<std::map<BenchmarkOnMachine, std::vector<LabelRuns>>> finish(
      const std::set<BenchmarkOnMachine>& only) const;
  // The latest first run of a label on any series: what find_alerts's
  // "new" is measured back from.
  TimePoint latest_first_time() const;
  // Every series it holds.
  std::set<BenchmarkOnMachine> series() const;
  // How many runs it was given, merged ones included.
  std::size_t added() const { return added_; }
  // For each metric of the constructor's, in its order: what group_by_label
  // gives of the same runs, but for the overheads and output hashes.
  std::vector<std::map<BenchmarkOnMachine, std::vector<LabelRuns>>> finish() const;

 private:
  struct Value {
    TimePoint time;
    std::size_t seen;
    double value;
  };
  struct Entry {
    std::string module_sha256;
    TimePoint first_time{};
    std::size_t first_seen = 0;
    std::size_t failed = 0;
    std::string first_failure;
    TimePoint failure_time{};
    std::size_t failure_seen = 0;
    std::vector<std::vector<Value>> values;  // per metric
  };
  struct First {
    TimePoint time;
    std::int64_t session;
    std::size_t seen;
  };
  std::vector<bench::Metric> metrics_;
  std::map<BenchmarkOnMachine, std::map<std::string, Entry>> series_;
  std::map<std::string, First> labels_;  // each label's place in the one order
  std::size_t seen_ = 0;
  std::size_t added_ = 0;
};

// What SeriesGatherer::finish gives of the runs `filter` keeps, read on up
// to `connections` connections at once (each a range of sessions; `open`
// opens another of the same database): reading the rows is most of the
// cost of a whole store's alerts.
// As many as pay: past about this many the database's reading no longer
// shortens, and a server's requests still need CPUs.
inline constexpr unsigned kReadingConnections = 6;
using OpenStore = std::function<std::expected<Store, StoreFailure>()>;
std::expected<std::vector<std::map<BenchmarkOnMachine, std::vector<LabelRuns>>>, StoreFailure>
gather_series(const Store& store, const OpenStore& open, const RunFilter& filter,
              std::vector<bench::Metric> metrics, unsigned connections);
// The gatherer itself, its places in the store's order from `first_seen`
// on (a later reading of later sessions merges after an earlier one).
std::expected<SeriesGatherer, StoreFailure> gather_runs(const Store& store, const OpenStore& open,
                                                        const RunFilter& filter,
                                                        std::vector<bench::Metric> metrics,
                                                        unsigned connections,
                                                        std::size_t first_seen = 0);

// A stored run's value of a metric, when it has one: the native metrics of
// native runs, the simulated ones of simulated runs.
std::optional<double> stored_value(const StoredRun& run, bench::Metric metric);

// The machines the runs were made on, in name order ("" for runs recorded
// before machines were kept).
std::vector<std::string> machines_of(std::span<const StoredRun> runs);

}  // namespace ixo::results
