// The `history` subcommand: read the runs, build the history, run the gate
// when asked, render. Exit status 2 for anything the user must fix (a
// mistyped label, a file that is not a results database) so CI can tell it
// from a regression (1).
#include "runner/cli/history.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "fmt/format.h"
#include "fmt/ranges.h"
#include "runner/cli/commands.hpp"
#include "runner/cli/output.hpp"
#include "runner/compare/alerts.hpp"
#include "runner/compare/gate.hpp"
#include "runner/report/alerts.hpp"
#include "runner/report/history.hpp"
#include "runner/report/output_file.hpp"
#include "runner/report/table.hpp"
#include "runner/report/terminal_text.hpp"
#include "runner/results/database.hpp"
#include "runner/results/history.hpp"
#include "runner/results/noise.hpp"
#include "runner/results/store.hpp"

namespace ixo::bench {
namespace {

using results::benchmark_noise;
using results::BenchmarkNoise;
using results::database_name;
using results::group_by_label;
using results::OpenMode;
using results::RunFilter;
using results::Store;
using results::StoredRun;

// The newline is added here because command_history prints err as it stands, with no newline of
// its own. Store failures in run_history come through here too, so they also end with status 2 and
// nothing for standard output.
CommandOutcome usage_error(std::string message) { return {"", std::move(message) + '\n', 2}; }

// The names the database knows, as the terminal shows them: they may hold
// any byte, a NUL or an escape included.
std::string quoted_list(std::span<const std::string> names) {
  std::string text;
  for (const std::string& m : names) {
    text += (text.empty() ? "\"" : ", \"") + bench::terminal_text(m) + "\"";
  }
  return text.empty() ? "none" : text;
}

// What the database is asked for: the named benchmarks, the machine, and
// for the gate its two labels alone, so nothing else is read.
RunFilter filter_of(const HistoryRequest& request, bool gate) {
  RunFilter filter;
  filter.machine = request.machine;
  filter.benchmarks = request.benchmarks;
  filter.last_labels = request.last_labels;
  filter.include_incomplete = request.include_incomplete;
  // Both optionals are dereferenced unchecked, so gate may be true only when baseline and against
  // are set; run_history passes gate_parts == 3.
  if (gate) filter.labels = {*request.baseline, *request.against};
  return filter;
}

// What no database could answer: a gate given in part, or a percentage
// below zero (or not a number).
std::optional<std::string> wrong_options(const HistoryRequest& request) {
  if (request.since && !request.alerts) return "--since goes with --alerts";
  if (request.alerts && (request.baseline || request.against)) {
    return "--alerts takes --fail-above alone, not --baseline or --against";
  }
  if (request.alerts && request.html) return "--alerts writes no page: --html is the history's";
  const int gate_parts = request.baseline.has_value() + request.against.has_value() +
                         request.fail_above_percent.has_value();
  if (!request.alerts && gate_parts != 0 && gate_parts != 3) {
    return "--baseline, --against and --fail-above go together";
  }
  if (request.fail_above_percent && !(*request.fail_above_percent >= 0)) {
    return fmt::format("--fail-above {}: must be a percentage of 0 or more",
                       *request.fail_above_percent);
  }
  if (!(request.threshold_percent >= 0)) {
    return fmt::format("--threshold {}: must be a percentage of 0 or more",
                       request.threshold_percent);
  }
  return std::nullopt;
}

// A machine or a benchmark named that the database has no run of is an
// error, not an empty history.
std::expected<void, std::string> names_known(const Store& store, const HistoryRequest& request) {
  if (request.machine) {
    auto known = store.machines();
    if (!known) return std::unexpected(known.error().message);
    if (std::find(known->begin(), known->end(), *request.machine) == known->end()) {
      return std::unexpected(
          fmt::format("{}: no runs on machine \"{}\" (known: {})", database_name(request.db),
                      bench::terminal_text(*request.machine), quoted_list(*known)));
    }
  }
  for (const std::string& name : request.benchmarks) {
    auto found = store.has_benchmark(name);
    if (!found) return std::unexpected(found.error().message);
    if (!*found) {
      return std::unexpected(fmt::format("{}: no runs of benchmark \"{}\"",
                                         database_name(request.db), bench::terminal_text(name)));
    }
  }
  return {};
}

// A label of the gate's with no run: the labels there are, for the message.
std::expected<void, std::string> gate_labels_found(const Store& store, const RunFilter& filter,
                                                   const std::vector<StoredRun>& runs,
                                                   const HistoryRequest& request) {
  for (const std::string* label : {&*request.baseline, &*request.against}) {
    const bool found = std::any_of(runs.begin(), runs.end(),
                                   [&](const StoredRun& run) { return run.label == *label; });
    if (found) continue;
    // Left out, not unknown: a label measured only by sessions that never
    // finished (killed, interrupted, stopped by the database).
    if (!filter.include_incomplete) {
      RunFilter unfinished = filter;
      unfinished.labels = {*label};
      unfinished.include_incomplete = true;
      auto seen = store.labels(unfinished);
      if (!seen) return std::unexpected(seen.error().message);
      if (!seen->empty()) {
        return std::unexpected(fmt::format(
            "{}: label \"{}\" only in incomplete sessions; --include-incomplete judges it",
            database_name(request.db), bench::terminal_text(*label)));
      }
    }
    RunFilter every = filter;
    every.labels.clear();
    auto known = store.labels(every);
    if (!known) return std::unexpected(known.error().message);
    std::vector<std::string> shown;
    for (const std::string& k : *known) shown.push_back(bench::terminal_text(k));
    return std::unexpected(
        fmt::format("{}: unknown label \"{}\" (known: {})", database_name(request.db),
                    bench::terminal_text(*label),
                    shown.empty() ? "none" : fmt::format("{}", fmt::join(shown, ", "))));
  }
  return {};
}

struct ReadRuns {
  bench::LabelsByBenchmark grouped;
  std::vector<BenchmarkNoise> noise;
};

// The runs grouped by label, with each benchmark's noise. The gate's two
// labels are read as runs, which it names when one is missing; a history
// of every label takes them one at a time and keeps only their values, as
// a store of ten million runs would not fit in memory as runs.
std::expected<ReadRuns, std::string> read_runs(const Store& store, const HistoryRequest& request,
                                               bench::Metric metric) {
  const bool gating = request.baseline.has_value();
  const RunFilter filter = filter_of(request, gating);
  if (!gating) {
    results::HistoryGatherer gatherer(metric);
    auto read = store.each_run_by_benchmark(filter, [&](const StoredRun& run) { gatherer.add(run); });
    if (!read) return std::unexpected(read.error().message);
    return ReadRuns{gatherer.grouped(), gatherer.noise(request.threshold_percent)};
  }
  auto runs = store.runs(filter);
  if (!runs) return std::unexpected(runs.error().message);
  if (auto found = gate_labels_found(store, filter, *runs, request); !found) {
    return std::unexpected(found.error());
  }
  return ReadRuns{group_by_label(*runs, metric), benchmark_noise(*runs, request.threshold_percent)};
}

bench::HistoryOptions history_options_of(const HistoryRequest& request) {
  bench::HistoryOptions options;
  options.threshold_percent = request.threshold_percent;
  options.exact_threshold_percent = request.exact_threshold_percent;
  options.metric = request.metric;
  options.seed = request.seed;
  options.resamples = request.resamples;
  return options;
}

// The gate's judgement when one was asked for; no gate otherwise.
std::expected<std::optional<bench::GateResult>, std::string> gate_of(
    const bench::LabelsByBenchmark& grouped, const HistoryRequest& request,
    const bench::HistoryOptions& options) {
  if (!request.baseline) return std::nullopt;
  auto evaluated =
      bench::evaluate_gate(grouped,
                           bench::GateRequest{*request.baseline, *request.against,
                                              *request.fail_above_percent, request.allow_missing},
                           options);
  if (!evaluated) {
    return std::unexpected(fmt::format("{}: unknown label \"{}\"", database_name(request.db),
                                       bench::terminal_text(evaluated.error().label)));
  }
  return std::move(*evaluated);
}

// Standard output's text: JSON, or the terminal's lines fitted to its width.
std::string rendered(std::span<const bench::BenchmarkHistory> history,
                     const bench::HistoryOptions& options, const bench::GateResult* gate,
                     std::span<const BenchmarkNoise> noise, const HistoryRequest& request) {
  if (request.format == HistoryFormat::Json) {
    return with_noise_json(render_history_json(history, options, gate), noise);
  }
  return bench::fit_lines(
      with_noise_text(render_history_terminal(history, options, gate, request.width), noise),
      request.width);
}

// --since as a time: a UTC date, or a date and time to the minute or second
// ("T" or a space between, "Z" after or not).
std::optional<TimePoint> utc_time(const std::string& text) {
  for (const char* format : {"%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S",
                             "%Y-%m-%dT%H:%MZ", "%Y-%m-%dT%H:%M", "%Y-%m-%d %H:%M", "%Y-%m-%d"}) {
    std::tm parts{};
    const char* end = strptime(text.c_str(), format, &parts);
    if (end != nullptr && *end == '\0') {
      return std::chrono::system_clock::from_time_t(timegm(&parts));
    }
  }
  return std::nullopt;
}

// --since as a label of the runs read (the first time any series measured
// it), else as a time; neither is a usage error.
std::expected<std::optional<TimePoint>, std::string> since_of(
    const bench::LabelsByBenchmark& grouped, const HistoryRequest& request) {
  if (!request.since) return std::nullopt;
  std::optional<TimePoint> first;
  for (const auto& [key, labels] : grouped) {
    for (const LabelRuns& label : labels) {
      if (label.label == *request.since && (!first || label.first_time < *first)) {
        first = label.first_time;
      }
    }
  }
  if (first) return first;
  if (auto time = utc_time(*request.since)) return time;
  return std::unexpected(fmt::format(
      "--since \"{}\": neither a label of these runs nor a UTC time (YYYY-MM-DD[THH:MM[:SS]])",
      bench::terminal_text(*request.since)));
}

// The steps of every series of the runs read, those first measured at or
// after --since alone where it is given; exit 1 where --fail-above finds a
// regression still there beyond it.
CommandOutcome run_alerts(const HistoryRequest& request) {
  auto store = Store::open(request.db, OpenMode::MustExist);
  if (!store) return usage_error(store.error().message);
  if (auto known = names_known(*store, request); !known) return usage_error(known.error());
  bench::AlertOptions options;
  options.history = history_options_of(request);
  // Gathered run by run: the alerts read every label of every series, which
  // as whole runs would not fit in memory for a team's store.
  auto series = results::gather_series(
      *store, [&] { return Store::open(request.db, OpenMode::MustExist); },
      filter_of(request, false), {options.history.metric}, results::kReadingConnections);
  if (!series) return usage_error(series.error().message);
  const auto grouped = std::move(series->front());
  auto since = since_of(grouped, request);
  if (!since) return usage_error(since.error());
  options.new_since = *since;
  std::vector<bench::Alert> alerts = bench::find_alerts(grouped, options);
  if (*since) {
    std::erase_if(alerts, [&](const bench::Alert& a) { return a.first_bad_time < **since; });
  }
  const double threshold = bench::threshold_of(options.history);
  const TimePoint new_since = bench::new_since_of(grouped, options);
  CommandOutcome outcome;
  outcome.out = request.format == HistoryFormat::Json
                    ? bench::render_alerts_json(alerts, threshold, new_since)
                    : bench::render_alerts_terminal(alerts, threshold, new_since, request.width);
  if (request.fail_above_percent) {
    const bool fails = std::any_of(alerts.begin(), alerts.end(), [&](const bench::Alert& a) {
      return bench::fails_above(a, *request.fail_above_percent);
    });
    outcome.exit_code = fails ? 1 : 0;
  }
  return outcome;
}

}  // namespace

int gate_exit_status(const GateResult* gate) {
  if (gate == nullptr) return 0;
  const bool slower = std::any_of(gate->compared.begin(), gate->compared.end(),
                                  [](const GateRow& row) { return row.fails; });
  if (slower || !gate->failed_runs.empty() || !gate->outputs_differ.empty() ||
      !gate->window_doubts.empty()) {
    return 1;
  }
  if (gate->compared_nothing()) return kExitComparedNothing;
  return gate->regressed() ? 1 : 0;
}

CommandOutcome run_history(const HistoryRequest& request) {
  if (const auto wrong = wrong_options(request)) return usage_error(*wrong);
  if (request.alerts) return run_alerts(request);

  // The page's file is checked before the database is read, so a path that
  // cannot be written costs nothing.
  std::optional<bench::OutputFile> page;
  if (request.html) {
    auto prepared = bench::OutputFile::prepare(*request.html);
    if (!prepared) return usage_error("--html: " + prepared.error());
    page.emplace(std::move(*prepared));
  }

  auto store = Store::open(request.db, OpenMode::MustExist);
  if (!store) return usage_error(store.error().message);
  if (auto known = names_known(*store, request); !known) return usage_error(known.error());
  const bench::HistoryOptions options = history_options_of(request);
  auto read = read_runs(*store, request, options.metric);
  if (!read) return usage_error(read.error());
  const auto& [grouped, noise] = *read;
  const auto history = bench::build_history(grouped, options);
  auto gate = gate_of(grouped, request, options);
  if (!gate) return usage_error(gate.error());
  const bench::GateResult* gate_result = *gate ? &**gate : nullptr;

  CommandOutcome outcome;
  outcome.out = rendered(history, options, gate_result, noise, request);
  if (page) {
    if (auto written = page->write(render_history_html(history, options, gate_result)); !written) {
      outcome.err = "cannot write the page: " + written.error() + '\n';
      outcome.exit_code = 1;
      return outcome;
    }
  }
  outcome.exit_code = gate_exit_status(gate_result);
  return outcome;
}

std::expected<int, UsageError> command_history(Invocation& in) {
  HistoryRequest request = in.history;
  request.benchmarks = in.paths;
  request.format = in.history_json ? HistoryFormat::Json : HistoryFormat::Terminal;
  request.width = output_width(in.options);
  const CommandOutcome outcome = run_history(request);
  write_text(stdout, outcome.out);
  std::fflush(stdout);
  if (!outcome.err.empty()) write_text(stderr, "ixo-bench: " + outcome.err);
  return outcome.exit_code;
}

}  // namespace ixo::bench
