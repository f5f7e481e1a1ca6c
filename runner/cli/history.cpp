// The `history` subcommand: read the runs, build the history, run the gate
// when asked, render. Exit status 2 for anything the user must fix (a
// mistyped label, a file that is not a results database) so CI can tell it
// from a regression (1).
#include "runner/cli/history.hpp"

#include <algorithm>
#include <cstdio>

#include "fmt/format.h"
#include "runner/cli/commands.hpp"
#include "runner/report/history.hpp"
#include "runner/report/output_file.hpp"
#include "runner/results/database.hpp"
#include "runner/results/noise.hpp"
#include "runner/results/store.hpp"

namespace ixo::results {
namespace {

CommandOutcome usage_error(std::string message) { return {"", std::move(message) + '\n', 2}; }

// Only the named machine's runs; a name not in the file lists those that are.
std::expected<void, std::string> keep_machine(std::vector<StoredRun>& runs,
                                              const HistoryRequest& request) {
  if (!request.machine) return {};
  const std::vector<std::string> known = machines_of(runs);
  if (std::find(known.begin(), known.end(), *request.machine) == known.end()) {
    std::string names;
    for (const std::string& m : known) names += (names.empty() ? "\"" : ", \"") + m + "\"";
    return std::unexpected(fmt::format("{}: no runs on machine \"{}\" (known: {})",
                                       database_name(request.db), *request.machine,
                                       names.empty() ? "none" : names));
  }
  std::erase_if(runs, [&](const StoredRun& run) { return run.machine != *request.machine; });
  return {};
}

}  // namespace

CommandOutcome run_history(const HistoryRequest& request) {
  const int gate_parts = request.baseline.has_value() + request.against.has_value() +
                         request.fail_above_percent.has_value();
  if (gate_parts != 0 && gate_parts != 3) {
    return usage_error("--baseline, --against and --fail-above go together");
  }
  if (request.fail_above_percent && !(*request.fail_above_percent >= 0)) {
    return usage_error(fmt::format("--fail-above {}: must be a percentage of 0 or more",
                                   *request.fail_above_percent));
  }
  if (!(request.threshold_percent >= 0)) {
    return usage_error(fmt::format("--threshold {}: must be a percentage of 0 or more",
                                   request.threshold_percent));
  }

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
  auto runs = store->runs(request.benchmarks);
  if (!runs) return usage_error(runs.error().message);
  if (auto kept = keep_machine(*runs, request); !kept) return usage_error(kept.error());
  for (const std::string& name : request.benchmarks) {
    const bool found = std::any_of(runs->begin(), runs->end(),
                                   [&](const StoredRun& run) { return run.benchmark == name; });
    if (!found) {
      return usage_error(
          fmt::format("{}: no runs of benchmark \"{}\"", database_name(request.db), name));
    }
  }

  HistoryOptions options;
  options.threshold_percent = request.threshold_percent;
  options.exact_threshold_percent = request.exact_threshold_percent;
  options.metric = request.metric;
  options.seed = request.seed;
  options.resamples = request.resamples;
  const auto history = build_history(*runs, options);
  std::optional<GateResult> gate;
  if (gate_parts == 3) {
    auto evaluated = evaluate_gate(
        *runs, GateRequest{*request.baseline, *request.against, *request.fail_above_percent},
        options);
    if (!evaluated) {
      std::string known;
      for (const std::string& label : evaluated.error().known) {
        known += (known.empty() ? "" : ", ") + label;
      }
      return usage_error(fmt::format("{}: unknown label \"{}\" (known: {})",
                                     database_name(request.db), evaluated.error().label,
                                     known.empty() ? "none" : known));
    }
    gate = std::move(*evaluated);
  }
  const GateResult* gate_result = gate ? &*gate : nullptr;

  CommandOutcome outcome;
  const std::vector<BenchmarkNoise> noise = benchmark_noise(*runs, request.threshold_percent);
  outcome.out = request.format == HistoryFormat::Json
                    ? with_noise_json(render_json(history, options, gate_result), noise)
                    : with_noise_text(render_terminal(history, options, gate_result), noise);
  if (page) {
    if (auto written = page->write(render_html(history, options, gate_result)); !written) {
      outcome.err = "cannot write the page: " + written.error() + '\n';
      outcome.exit_code = 1;
      return outcome;
    }
  }
  outcome.exit_code = gate && gate->failed() ? 1 : 0;
  return outcome;
}

}  // namespace ixo::results

namespace ixo::bench {

std::expected<int, UsageError> command_history(Invocation& in) {
  results::HistoryRequest request = in.history;
  request.benchmarks = in.paths;
  request.format =
      in.history_json ? results::HistoryFormat::Json : results::HistoryFormat::Terminal;
  const results::CommandOutcome outcome = results::run_history(request);
  std::fputs(outcome.out.c_str(), stdout);
  std::fflush(stdout);
  if (!outcome.err.empty()) std::fprintf(stderr, "ixo-bench: %s", outcome.err.c_str());
  return outcome.exit_code;
}

}  // namespace ixo::bench
