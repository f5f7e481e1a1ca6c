// A results database written in every way a writer writes one (a report
// stored whole, a runner's session appended and then marked complete, one
// left incomplete, runs appended to a session stored complete), and the
// label summaries worked out from the runs themselves: what the summaries
// the database keeps must equal, on SQLite and on PostgreSQL alike.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fmt/format.h"
#include "runner/results/store.hpp"

namespace ixo::bench::test {

// The SQL that takes away the columns of the metrics, and the warm-up
// mark, added after schema `version`: with the steps' own objects dropped,
// a database as that version left it, for a test of bringing it up to date.
inline std::string drop_metric_columns_after(int version) {
  std::string sql;
  if (results::kWarmupStoreVersion > version) sql += "ALTER TABLE runs DROP COLUMN warmup; ";
  for (const bench::MetricInfo& row : bench::kMetrics) {
    if (row.store_version > version) {
      sql += fmt::format("ALTER TABLE runs DROP COLUMN {}; ", row.column);
    }
  }
  return sql;
}

inline results::StoredRun summary_run(const std::string& benchmark, const std::string& label,
                                      std::int64_t time_ms, std::int64_t index, bool ok) {
  results::StoredRun run;
  run.benchmark = benchmark;
  run.label = label;
  run.module_sha256 = std::string(64, 'a');
  run.input_sha256 = std::string(64, 'b');
  run.time = results::TimePoint{std::chrono::milliseconds{time_ms}};
  run.run_index = index;
  run.ok = ok;
  if (ok) run.measured.runtime_ms = 10.0 + static_cast<double>(index);
  if (!ok) run.failure = "exit status 1";
  run.measured.exit_status = ok ? 0 : 1;
  run.measured.wall_ms = 11;
  run.output_hash = "0f";
  return run;
}

// One writer's sessions on `machine`, `rounds` times over, their times
// overlapping other writers' (and a later batch holding an earlier run).
// Empty when every write succeeded, else the first failure.
inline std::string write_every_way(results::Store& store, const std::string& machine, int writer,
                                   int rounds) {
  using results::Session;
  using results::StoredRun;
  for (int round = 0; round < rounds; ++round) {
    const std::int64_t t = 1'766'000'000'000 + (round * 7 + writer * 3) * 1000;
    Session session;
    session.command = "compare";
    session.runner_version = "test";
    session.machine = machine;
    session.started = results::TimePoint{std::chrono::milliseconds{t}};

    // A report stored whole: complete from the start, a failed run in it.
    session.complete = true;
    const std::vector<StoredRun> whole = {
        summary_run("fib", "base", t, 0, true), summary_run("fib", "base", t + 1, 1, false),
        summary_run("fib", "base", t + 2, 2, true), summary_run("sort", "new", t + 3, 0, true),
        summary_run("sort", "new", t + 4, 1, true)};
    if (auto stored = store.append_session(session, whole); !stored) return stored.error().message;

    // A runner's session: counted once marked complete, and only once.
    session.complete = false;
    auto id = store.begin_session(session);
    if (!id) return id.error().message;
    const std::vector<StoredRun> first = {
        summary_run("fib", "new", t + 10, 0, true), summary_run("fib", "new", t + 11, 1, true),
        summary_run("sort", "base", t + 12, 0, true), summary_run("sort", "base", t + 13, 1, true)};
    const std::vector<StoredRun> second = {summary_run("fib", "new", t - 500, 2, false)};
    for (const auto* batch : {&first, &second}) {
      if (auto done = store.append(*id, *batch); !done) return done.error().message;
    }
    for (int twice = 0; twice < 2; ++twice) {
      if (auto done = store.mark_complete(*id); !done) return done.error().message;
    }

    // A session its runner never finished: never counted.
    id = store.begin_session(session);
    if (!id) return id.error().message;
    const std::vector<StoredRun> unfinished = {summary_run("fib", "unfinished", t + 20, 0, true),
                                               summary_run("fib", "base", t + 21, 3, true)};
    if (auto done = store.append(*id, unfinished); !done) return done.error().message;

    // Runs appended to a session stored complete: counted as they come.
    session.complete = true;
    id = store.begin_session(session);
    if (!id) return id.error().message;
    const std::vector<StoredRun> late = {
        summary_run("sort", "base", t + 30, 2, true),
        summary_run("sort", fmt::format("late-{}", writer), t + 31, 0, round % 2 == 0)};
    if (auto done = store.append(*id, late); !done) return done.error().message;
  }
  return "";
}

// Each machine's labels as the complete sessions' runs give them, newest
// first (by first run, then label).
inline std::map<std::string, std::vector<results::LabelOnMachine>> summaries_of_runs(
    const std::vector<results::StoredRun>& runs) {
  std::map<std::pair<std::string, std::string>, results::LabelOnMachine> summed;
  std::map<std::pair<std::string, std::string>, std::set<std::string>> benchmarks;
  for (const results::StoredRun& run : runs) {
    const auto key = std::pair(run.machine, run.label);
    auto [at, fresh] = summed.try_emplace(
        key, results::LabelOnMachine{run.machine, run.label, run.time, run.time});
    at->second.first_time = std::min(at->second.first_time, run.time);
    at->second.last_time = std::max(at->second.last_time, run.time);
    ++at->second.runs;
    if (!run.ok) ++at->second.failed;
    benchmarks[key].insert(run.benchmark);
  }
  std::map<std::string, std::vector<results::LabelOnMachine>> by_machine;
  for (auto& [key, label] : summed) {
    label.benchmarks = static_cast<std::int64_t>(benchmarks[key].size());
    by_machine[key.first].push_back(label);
  }
  for (auto& [machine, labels] : by_machine) {
    std::sort(labels.begin(), labels.end(), [](const auto& x, const auto& y) {
      return std::tie(y.first_time, x.label) < std::tie(x.first_time, y.label);
    });
  }
  return by_machine;
}

inline std::string summary_text(const results::LabelOnMachine& l) {
  return fmt::format("{}/{}: first {} last {} runs {} failed {} benchmarks {}", l.machine, l.label,
                     l.first_time.time_since_epoch().count(),
                     l.last_time.time_since_epoch().count(), l.runs, l.failed, l.benchmarks);
}

// Empty when the store's label summaries, and every benchmark's labels on
// each machine, are those its runs give; else what differs.
inline std::string summaries_mismatch(const results::Store& store) {
  const auto runs = store.runs({});
  const auto kept = store.label_summaries();
  if (!runs || !kept) return "cannot read: " + (!runs ? runs.error() : kept.error()).message;
  std::string differences;
  // Labels of two machines may tie; one machine's labels are in one order.
  std::map<std::string, std::vector<results::LabelOnMachine>> kept_by_machine;
  for (const auto& label : *kept) kept_by_machine[label.machine].push_back(label);
  const auto expected = summaries_of_runs(*runs);
  if (kept_by_machine.size() != expected.size()) differences += "machines differ\n";
  for (const auto& [machine, labels] : expected) {
    const auto& got = kept_by_machine[machine];
    for (std::size_t i = 0; i < std::max(labels.size(), got.size()); ++i) {
      const std::string want = i < labels.size() ? summary_text(labels[i]) : "(none)";
      const std::string have = i < got.size() ? summary_text(got[i]) : "(none)";
      if (want != have) differences += fmt::format("expected {}\n     got {}\n", want, have);
    }
  }
  const auto names = store.benchmarks();
  const auto machines = store.machines();
  if (!names || !machines) return differences + "cannot read the names";
  for (const std::string& name : *names) {
    std::map<std::string, std::vector<std::string>> want;
    for (const std::string& machine : *machines) {
      auto labels = store.labels({.machine = machine, .benchmarks = {name}});
      if (!labels) return differences + labels.error().message;
      if (!labels->empty()) want[machine] = *labels;
    }
    const auto got = store.benchmark_labels(name);
    if (!got) return differences + got.error().message;
    if (*got != want) differences += fmt::format("the labels of {} differ\n", name);
  }
  return differences;
}

}  // namespace ixo::bench::test
