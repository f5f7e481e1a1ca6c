// The `history` subcommand: read the runs, build the history, run the gate
// when asked, render. Exit status 2 for anything the user must fix (a
// mistyped label, a file that is not a results database) so CI can tell it
// from a regression (1).
#include "runner/cli/history.hpp"

#include <algorithm>
#include <cstdio>

#include "fmt/format.h"
#include "fmt/ranges.h"
#include "runner/cli/commands.hpp"
#include "runner/cli/output.hpp"
#include "runner/compare/gate.hpp"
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
  if (gate) filter.labels = {*request.baseline, *request.against};
  return filter;
}

// What no database could answer: a gate given in part, or a percentage
// below zero (or not a number).
std::optional<std::string> wrong_options(const HistoryRequest& request) {
  const int gate_parts = request.baseline.has_value() + request.against.has_value() +
                         request.fail_above_percent.has_value();
  if (gate_parts != 0 && gate_parts != 3) {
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
  const bool gating = request.baseline.has_value();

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
  const RunFilter filter = filter_of(request, gating);
  auto runs = store->runs(filter);
  if (!runs) return usage_error(runs.error().message);
  if (gating) {
    if (auto found = gate_labels_found(*store, filter, *runs, request); !found) {
      return usage_error(found.error());
    }
  }

  const bench::HistoryOptions options = history_options_of(request);
  const auto grouped = group_by_label(*runs, options.metric);
  const auto history = bench::build_history(grouped, options);
  auto gate = gate_of(grouped, request, options);
  if (!gate) return usage_error(gate.error());
  const bench::GateResult* gate_result = *gate ? &**gate : nullptr;

  CommandOutcome outcome;
  const std::vector<BenchmarkNoise> noise = benchmark_noise(*runs, request.threshold_percent);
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
