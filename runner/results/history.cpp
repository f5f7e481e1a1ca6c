// The stored runs grouped by benchmark, machine and label, each label's
// runs in time order and the labels in the history's one order.
#include "runner/results/history.hpp"

#include <algorithm>
#include <map>
#include <thread>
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
  // The map holds one candidate per label. A later row replaces it only when its time and session
  // are strictly earlier, so on a full tie the row with the smaller place stays without comparing
  // `seen`.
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
  // A map iterates by label name, so the labels are copied out to be sorted by first run. No two
  // share a `seen`, since a row carries one label, so the order has no ties and a plain sort gives
  // the same result each time.
  std::vector<std::pair<First, std::string>> ordered;
  for (const auto& [label, when] : first) ordered.emplace_back(when, label);
  std::sort(ordered.begin(), ordered.end(), [](const auto& x, const auto& y) {
    return std::tie(x.first.time, x.first.session, x.first.seen) <
           std::tie(y.first.time, y.first.session, y.first.seen);
  });
  std::map<std::string, std::size_t> ranks;
  // Rank 0 is the label whose first run is earliest. With first runs at times 5 for "b" and 8 for
  // "a", "b" gets 0 and "a" gets 1, whatever their names.
  for (std::size_t i = 0; i < ordered.size(); ++i) ranks[ordered[i].second] = i;
  return ranks;
}

}  // namespace

std::optional<double> stored_value(const StoredRun& run, bench::Metric metric) {
  const bench::MetricInfo& row = bench::metric_info(metric);
  const bool simulated_metric = row.source == bench::MetricSource::Simulation;
  // Comparing the two flags rejects both mismatches at once: a native run asked for a simulation
  // metric, and a simulated run asked for a native one.
  if (run.measured.simulated != simulated_metric) return std::nullopt;
  if (!stored_metric(run, row)) return std::nullopt;
  return run.measured.value(metric);
}

// Each benchmark's labels in the one order of label_ranks.
std::map<BenchmarkOnMachine, std::vector<LabelRuns>> group_by_label(std::span<const StoredRun> runs,
                                                                    bench::Metric metric) {
  // Pointers into the caller's span are sorted, so no run is copied and the caller's order is left
  // alone. They are used only within this call.
  std::vector<const StoredRun*> ordered;
  ordered.reserve(runs.size());
  for (const StoredRun& run : runs) ordered.push_back(&run);
  // Stability matters where runs share a time: they keep the order they were passed in, which
  // decides whose module and whose failure text a label records as its first.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const StoredRun* a, const StoredRun* b) { return a->time < b->time; });
  std::map<BenchmarkOnMachine, std::vector<LabelRuns>> grouped;
  // Where each label's entry is among its benchmark's: a history of
  // thousands of labels looked up by scanning them took minutes.
  std::map<BenchmarkOnMachine, std::unordered_map<std::string, std::size_t>> places;
  for (const StoredRun* run : ordered) {
    const BenchmarkOnMachine key{run->benchmark, run->machine};
    auto& labels = grouped[key];
    // The size before the push is the index the new label will have: with two labels present the
    // third gets 2. An index is kept, not a pointer, because the push below may reallocate the
    // vector.
    const auto [place, added] = places[key].try_emplace(run->label, labels.size());
    // The module and first time come from the label's earliest run even if that run failed or was
    // a warm-up, since the entry is made before either is checked.
    if (added) labels.push_back({run->label, run->module_sha256, run->time, {}, {}, 0, {}, {}});
    const auto found = labels.begin() + static_cast<std::ptrdiff_t>(place->second);
    // A run without the metric (a native run of a simulation metric, or the
    // reverse) is neither a value nor a failure. A failed warm-up is a
    // failed run like any other; a warm-up that succeeded is never a value.
    if (!run->ok) {
      // The count is read before it is raised, so only the earliest failure leaves its text. A
      // failed run that carries no text is recorded as "failed".
      if (found->failed++ == 0) found->first_failure = run->failure.value_or("failed");
      continue;
    }
    if (run->measured.warmup) continue;
    if (!run->output_hash.empty()) found->output_hashes.insert(run->output_hash);
    // Values and overheads are pushed on separate conditions, so their lengths can differ: a
    // native run lacking this metric adds an overhead but no value. Don't pair them by index.
    if (auto value = stored_value(*run, metric)) found->values.push_back(*value);
    if (!run->measured.simulated) found->overheads.push_back(run->measured.overhead_ms);
  }
  // Ranks are taken over all the runs, not per benchmark, so every label met in the grouping has
  // one and `at` finds it. The sort leaves the indices in `places` stale; nothing reads them
  // afterwards.
  const auto ranks = label_ranks(runs);
  for (auto& [key, labels] : grouped) {
    std::stable_sort(labels.begin(), labels.end(), [&](const LabelRuns& x, const LabelRuns& y) {
      return ranks.at(x.label) < ranks.at(y.label);
    });
  }
  return grouped;
}

void HistoryGatherer::add(const StoredRun& run) {
  const std::size_t seen = seen_++;
  // Runs come benchmark by benchmark, so a label's earliest run may arrive late: "v2" first met on
  // one benchmark at time 5 can turn up on the next at time 3, and the earlier one must replace
  // it. On equal time and session the benchmark name decides, then the arrival place.
  const auto earlier = [&](const First& f) {
    return std::tie(run.time, run.session_id, run.benchmark, seen) <
           std::tie(f.time, f.session, f.benchmark, f.seen);
  };
  auto [first, inserted] =
      firsts_.try_emplace(run.label, First{run.time, run.session_id, run.benchmark, seen});
  if (!inserted && earlier(first->second)) {
    first->second = {run.time, run.session_id, run.benchmark, seen};
  }
  // Each benchmark's runs arrive in time order, so the first of a label
  // is its first run, as group_by_label's stable sort by time finds it.
  const BenchmarkOnMachine key{run.benchmark, run.machine};
  auto& labels = grouped_[key];
  const auto [place, added] = places_[key].try_emplace(run.label, labels.size());
  if (added) labels.push_back({run.label, run.module_sha256, run.time, {}, {}, 0, {}, {}});
  LabelRuns& found = labels[place->second];
  if (run.ok) {
    // Benchmark keys and modules are stored once and referred to by a 32-bit index, which keeps
    // each noise record small. The id is the table's size before the push, so the id and the
    // position in `keys_` agree; the two must grow together.
    auto [id, new_key] = key_ids_.try_emplace(key, static_cast<std::uint32_t>(keys_.size()));
    if (new_key) keys_.push_back(key);
    const std::string module = run.module_sha256 + run.input_sha256;
    auto [m, new_module] =
        module_ids_.try_emplace(module, static_cast<std::uint32_t>(modules_.size()));
    if (new_module) modules_.push_back(module);
    noise_runs_.push_back({run.session_id, id->second, m->second, run.measured.runtime_ms});
  }
  // As group_by_label.
  if (!run.ok) {
    if (found.failed++ == 0) found.first_failure = run.failure.value_or("failed");
    return;
  }
  if (run.measured.warmup) return;
  if (!run.output_hash.empty()) found.output_hashes.insert(run.output_hash);
  if (auto value = stored_value(run, metric_)) found.values.push_back(*value);
  if (!run.measured.simulated) found.overheads.push_back(run.measured.overhead_ms);
}

// Call this once, after the last `add`: it sorts the gathered labels in place and moves them out.
// `noise` reads other members and works before or after it.
std::map<BenchmarkOnMachine, std::vector<LabelRuns>> HistoryGatherer::grouped() {
  const auto rank = [&](const LabelRuns& label) {
    const First& f = firsts_.at(label.label);
    return std::tie(f.time, f.session, f.benchmark, f.seen);
  };
  for (auto& [key, labels] : grouped_) {
    std::sort(labels.begin(), labels.end(),
              [&](const LabelRuns& x, const LabelRuns& y) { return rank(x) < rank(y); });
  }
  // The sort has changed the labels' positions, so the indices kept here no longer point at the
  // right entries.
  places_.clear();
  return std::move(grouped_);
}

std::vector<BenchmarkNoise> HistoryGatherer::noise(double threshold_percent) const {
  // Session by session, as benchmark_noise takes the runs; a failed run
  // only ever closes a session, which the next one closes all the same.
  std::vector<const NoiseRun*> by_session;
  by_session.reserve(noise_runs_.size());
  for (const NoiseRun& run : noise_runs_) by_session.push_back(&run);
  // Runs were added benchmark by benchmark, so one session's runs lie scattered through the list.
  // Stability keeps their arrival order within each session.
  std::stable_sort(by_session.begin(), by_session.end(),
                   [](const NoiseRun* a, const NoiseRun* b) { return a->session < b->session; });
  NoiseAccumulator accumulator;
  // One record is reused for all the runs and only the fields set here carry data; the others keep
  // their defaults. If the accumulator comes to need another field, `NoiseRun` must store it and
  // this loop must fill it in.
  StoredRun as_stored;
  as_stored.ok = true;
  for (const NoiseRun* run : by_session) {
    as_stored.session_id = run->session;
    as_stored.benchmark = keys_[run->key].benchmark;
    as_stored.machine = keys_[run->key].machine;
    as_stored.module_sha256 = modules_[run->module];  // the input's with it
    as_stored.measured.runtime_ms = run->runtime_ms;
    accumulator.add(as_stored);
  }
  return accumulator.finish(threshold_percent);
}

void SeriesGatherer::add(const StoredRun& run) {
  // `added_` counts runs while `seen_` is a place in the store's order. A gatherer started at
  // place 1000 and given three runs has an `added_` of 3 and a `seen_` of 1003.
  ++added_;
  const std::size_t seen = seen_++;
  const First here{run.time, run.session_id, seen};
  auto [first, inserted] = labels_.try_emplace(run.label, here);
  if (!inserted && std::tie(here.time, here.session, here.seen) <
                       std::tie(first->second.time, first->second.session, first->second.seen)) {
    first->second = here;
  }
  auto [at, created] = series_[{run.benchmark, run.machine}].try_emplace(run.label);
  Entry& entry = at->second;
  // `created` must be tested first: a new entry holds a default time and place, and comparing
  // against those would keep an ordinary run from filling it in.
  if (created || std::tie(run.time, seen) < std::tie(entry.first_time, entry.first_seen)) {
    entry.module_sha256 = run.module_sha256;
    entry.first_time = run.time;
    entry.first_seen = seen;
  }
  // This comes before the failure and warm-up returns because `finish` indexes the values by
  // metric for every label, including one whose runs all failed.
  if (entry.values.empty()) entry.values.resize(metrics_.size());
  // As group_by_label: a failed run (a failed warm-up too) is a failure of
  // every metric, a warm-up that succeeded a value of none.
  if (!run.ok) {
    // Runs may come in any order, so the recorded failure is the earliest by time and place, not
    // the first to arrive. The increment sits on the left of the test so that it happens for each
    // failed run.
    if (entry.failed++ == 0 ||
        std::tie(run.time, seen) < std::tie(entry.failure_time, entry.failure_seen)) {
      entry.first_failure = run.failure.value_or("failed");
      entry.failure_time = run.time;
      entry.failure_seen = seen;
    }
    return;
  }
  if (run.measured.warmup) return;
  for (std::size_t m = 0; m < metrics_.size(); ++m) {
    if (auto value = stored_value(run, metrics_[m])) {
      // Time and place are kept beside the value because arrival order means nothing here;
      // `finish` sorts by them.
      entry.values[m].push_back({run.time, seen, *value});
    }
  }
}

std::set<BenchmarkOnMachine> SeriesGatherer::merge(SeriesGatherer&& other) {
  // Labels already known here whose first run turns out earlier in the other gatherer. Say "v1"
  // starts at 5 and "v2" at 10, and the other has "v2" at 3: the order becomes v2, v1 even on
  // series the other has no runs of, so those count as changed too.
  std::set<std::string> moved;
  for (auto& [label, when] : other.labels_) {
    auto [first, inserted] = labels_.try_emplace(label, when);
    if (!inserted && std::tie(when.time, when.session, when.seen) <
                         std::tie(first->second.time, first->second.session, first->second.seen)) {
      first->second = when;
      moved.insert(label);
    }
  }
  std::set<BenchmarkOnMachine> changed;
  if (!moved.empty()) {
    for (const auto& [key, labels] : series_) {
      if (std::any_of(moved.begin(), moved.end(),
                      [&](const std::string& label) { return labels.contains(label); })) {
        changed.insert(key);
      }
    }
  }
  for (auto& [key, labels] : other.series_) {
    changed.insert(key);
    auto& mine = series_[key];
    for (auto& [label, theirs] : labels) {
      // When the label already exists, `try_emplace` leaves its argument unmoved, so `theirs` is
      // still whole for the merging below. `emplace` gives no such promise.
      auto [at, created] = mine.try_emplace(label, std::move(theirs));
      if (created) continue;
      Entry& entry = at->second;
      if (std::tie(theirs.first_time, theirs.first_seen) <
          std::tie(entry.first_time, entry.first_seen)) {
        entry.module_sha256 = std::move(theirs.module_sha256);
        entry.first_time = theirs.first_time;
        entry.first_seen = theirs.first_seen;
      }
      // Both failure counts are tested before they are summed below. A zero count means the
      // failure time is only a default, which would otherwise win as the earliest.
      if (theirs.failed > 0 &&
          (entry.failed == 0 || std::tie(theirs.failure_time, theirs.failure_seen) <
                                    std::tie(entry.failure_time, entry.failure_seen))) {
        entry.first_failure = std::move(theirs.first_failure);
        entry.failure_time = theirs.failure_time;
        entry.failure_seen = theirs.failure_seen;
      }
      entry.failed += theirs.failed;
      if (entry.values.empty()) entry.values.resize(metrics_.size());
      for (std::size_t m = 0; m < theirs.values.size(); ++m) {
        // Values are appended unsorted, which is enough because `finish` orders them.
        entry.values[m].insert(entry.values[m].end(), theirs.values[m].begin(),
                               theirs.values[m].end());
      }
    }
  }
  // Runs added after the merge then take places beyond those of both gatherers, so no place is
  // given out twice.
  seen_ = std::max(seen_, other.seen_);
  added_ += other.added_;
  return changed;
}

// This takes first runs per series, not per label: a label long known on one benchmark and first
// run yesterday on another counts with yesterday's time. With no series it returns the default
// time point.
TimePoint SeriesGatherer::latest_first_time() const {
  TimePoint latest{};
  for (const auto& [key, labels] : series_) {
    for (const auto& [label, entry] : labels) latest = std::max(latest, entry.first_time);
  }
  return latest;
}

std::expected<std::vector<std::map<BenchmarkOnMachine, std::vector<LabelRuns>>>, StoreFailure>
gather_series(const Store& store, const OpenStore& open, const RunFilter& filter,
              std::vector<bench::Metric> metrics, unsigned connections) {
  auto gathered = gather_runs(store, open, filter, std::move(metrics), connections);
  if (!gathered) return std::unexpected(gathered.error());
  return gathered->finish();
}

std::expected<SeriesGatherer, StoreFailure> gather_runs(const Store& store, const OpenStore& open,
                                                        const RunFilter& filter,
                                                        std::vector<bench::Metric> metrics,
                                                        unsigned connections,
                                                        std::size_t first_seen) {
  // Reading the newest session first fixes the upper end of the range, so the parts divide a known
  // span even if sessions are appended meanwhile. An empty store gives 0.
  const auto newest = store.newest_sessions(1);
  if (!newest) return std::unexpected(newest.error());
  const std::int64_t last = newest->empty() ? 0 : newest->front().id;
  const std::int64_t lo = filter.after_session.value_or(0);
  const std::int64_t hi = std::min(filter.through_session.value_or(last), last);
  // There is at least one part, even for zero connections, and no more parts than the span has
  // session numbers: 10 to 13 with six connections gives three. The inner `max` keeps the upper
  // bound from falling below 1, which `clamp` does not allow.
  const std::int64_t parts =
      std::clamp<std::int64_t>(connections, 1, std::max<std::int64_t>(hi - lo, 1));
  // Each part's places start far beyond any store's runs before it, so the
  // merged order is the store's (sessions, then rows).
  constexpr std::size_t kPlacesPerPart = std::size_t{1} << 40;
  // Both vectors reach their full size before a thread starts. Each part then writes only its own
  // element, so no lock is needed and no reference is lost to reallocation.
  std::vector<SeriesGatherer> gatherers;
  std::vector<std::expected<void, StoreFailure>> read(static_cast<std::size_t>(parts));
  for (std::int64_t k = 0; k < parts; ++k) {
    gatherers.emplace_back(metrics, first_seen + static_cast<std::size_t>(k) * kPlacesPerPart);
  }
  const auto read_part = [&](const Store& on, std::int64_t k) {
    RunFilter part = filter;
    // Each part ends at the number where the next begins, and multiplying before dividing makes
    // the last end exactly at `hi`. From 0 to 10 in three parts the bounds are 0, 3, 6 and 10.
    part.after_session = lo + (hi - lo) * k / parts;
    part.through_session = lo + (hi - lo) * (k + 1) / parts;
    auto& gatherer = gatherers[static_cast<std::size_t>(k)];
    read[static_cast<std::size_t>(k)] =
        on.each_run(part, [&](const StoredRun& run) { gatherer.add(run); });
  };
  {
    // The threads join when this block ends, so the results below are read only after all parts
    // are done. The locals they capture by reference outlive them for the same reason.
    std::vector<std::jthread> others;
    for (std::int64_t k = 1; k < parts; ++k) {
      // `k` is captured by value because the loop goes on changing it while the thread runs.
      others.emplace_back([&, k] {
        auto own = open();
        if (!own) {
          read[static_cast<std::size_t>(k)] = std::unexpected(own.error());
          return;
        }
        read_part(*own, k);
      });
    }
    // The calling thread reads the first part on the caller's own connection, so only `parts - 1`
    // further ones are opened.
    read_part(store, 0);
  }
  // One failed part fails the whole call, since the rest would give a history with a gap. If
  // several failed, the lowest part's error is returned.
  for (const auto& done : read) {
    if (!done) return std::unexpected(done.error());
  }
  for (std::size_t k = 1; k < gatherers.size(); ++k) gatherers[0].merge(std::move(gatherers[k]));
  return std::move(gatherers[0]);
}

std::set<BenchmarkOnMachine> SeriesGatherer::series() const {
  std::set<BenchmarkOnMachine> every;
  for (const auto& [key, labels] : series_) every.insert(key);
  return every;
}

std::vector<std::map<BenchmarkOnMachine, std::vector<LabelRuns>>> SeriesGatherer::finish() const {
  return finish(series());
}

// Nothing gathered is changed or moved out, so this may be called again after further runs are
// added or merged. A series in `only` that is not held here is left out of the result.
std::vector<std::map<BenchmarkOnMachine, std::vector<LabelRuns>>> SeriesGatherer::finish(
    const std::set<BenchmarkOnMachine>& only) const {
  std::vector<std::map<BenchmarkOnMachine, std::vector<LabelRuns>>> out(metrics_.size());
  // Ranks come from `labels_`, which covers all series, so a result limited to `only` still orders
  // its labels as the full one does.
  const auto rank = [&](const std::string& label) {
    const First& f = labels_.at(label);
    return std::tie(f.time, f.session, f.seen);
  };
  for (const auto& [key, labels] : series_) {
    if (!only.contains(key)) continue;
    std::vector<const std::pair<const std::string, Entry>*> ordered;
    for (const auto& item : labels) ordered.push_back(&item);
    std::sort(ordered.begin(), ordered.end(),
              [&](const auto* x, const auto* y) { return rank(x->first) < rank(y->first); });
    for (std::size_t m = 0; m < metrics_.size(); ++m) {
      auto& series = out[m][key];
      for (const auto* item : ordered) {
        const Entry& entry = item->second;
        // A label is listed for each metric even when it has no value of it, so its failures still
        // show. The same failure count and text are repeated under every metric.
        LabelRuns label{item->first, entry.module_sha256, entry.first_time, {}, {},
                        entry.failed, entry.first_failure, {}};
        std::vector<Value> values = entry.values[m];
        // Time comes first, then place: values at (time 5, place 7), (3, 9) and (5, 2) come out as
        // (3, 9), (5, 2), (5, 7). This matches the order `group_by_label` gets from its stable
        // sort by time.
        std::stable_sort(values.begin(), values.end(), [](const Value& a, const Value& b) {
          return std::tie(a.time, a.seen) < std::tie(b.time, b.seen);
        });
        for (const Value& v : values) label.values.push_back(v.value);
        series.push_back(std::move(label));
      }
    }
  }
  return out;
}

std::vector<std::string> machines_of(std::span<const StoredRun> runs) {
  std::vector<std::string> machines;
  for (const StoredRun& run : runs) machines.push_back(run.machine);
  // `unique` drops only neighbouring duplicates, so the names must be sorted first.
  std::sort(machines.begin(), machines.end());
  machines.erase(std::unique(machines.begin(), machines.end()), machines.end());
  return machines;
}

}  // namespace ixo::results
