// report: a saved JSON report rendered again, judged again under the
// options given; or two saved run reports, judged against each other
// unpaired.
#include <fmt/format.h>

#include <algorithm>

#include "runner/cli/commands.hpp"
#include "runner/cli/history.hpp"
#include "runner/cli/output.hpp"
#include "runner/compare/judge.hpp"
#include "runner/compare/saved_runs.hpp"
#include "runner/report/json_read.hpp"
#include "runner/report/output_file.hpp"
#include "runner/report/unpaired.hpp"
#include "runner/results.hpp"

namespace ixo::bench {
namespace {

// True when some measured run of the file has the metric: a metric the
// file never measured cannot be judged again, only refused.
bool measured_anywhere(const Results& results, Metric metric) {
  return std::any_of(results.runs.begin(), results.runs.end(),
                     [&](const Run& run) { return is_measured(run) && run.value(metric); });
}

// A saved run report, or why it cannot be one side of two.
std::expected<Results, UsageError> read_run_report(const std::string& path) {
  auto read = read_json_report(path);
  if (!read) return std::unexpected(UsageError{read.error()});
  if (read->command != "run" || !read->merged.empty()) {
    return std::unexpected(UsageError{fmt::format(
        "report: {} is a {} report; two files are judged only as two run reports (run --json)",
        path, read->merged.empty() ? read->command : "merge")});
  }
  return std::move(*read);
}

// The labels the two files go by: their paths, told apart when the same.
UnpairedReports labels_of(const std::vector<std::string>& paths) {
  if (paths[0] != paths[1]) return {paths[0], paths[1]};
  return {"A: " + paths[0], "B: " + paths[1]};
}

// What two reports are judged with: the metric and thresholds given here,
// else the baseline's own, and its seed.
std::expected<HistoryOptions, UsageError> unpaired_options(const Invocation& in,
                                                           const Results& baseline) {
  HistoryOptions options;
  options.seed = baseline.options.seed;
  options.metric = baseline.options.metric;
  options.threshold_percent = baseline.options.threshold_percent;
  options.exact_threshold_percent = baseline.options.exact_threshold_percent;
  if (!in.report_metric.empty()) {
    auto named = read_metric(in.report_metric);
    if (!named) return std::unexpected(named.error());
    options.metric = *named;
  }
  if (auto read = read_thresholds(in.thresholds, options.threshold_percent,
                                  options.exact_threshold_percent);
      !read) {
    return std::unexpected(read.error());
  }
  return options;
}

using UnpairedRender = std::string (*)(const UnpairedReports&, std::span<const BenchmarkHistory>,
                                       const HistoryOptions&, const GateResult&);

// The files asked for, of the formats two reports have: each checked
// writable before anything is judged.
struct UnpairedFile {
  OutputFile file;
  UnpairedRender render;
};

std::expected<std::vector<UnpairedFile>, UsageError> prepare_unpaired_files(const Options& o) {
  if (o.csv || o.gbench_json || o.hyperfine_json) {
    return std::unexpected(
        UsageError{"report: two run reports are written only as --json, --markdown or --html"});
  }
  const struct {
    const std::optional<std::filesystem::path>& path;
    UnpairedRender render;
  } kFiles[] = {{o.json, render_unpaired_json},
                {o.markdown, render_unpaired_markdown},
                {o.html, render_unpaired_html}};
  std::vector<UnpairedFile> files;
  for (const auto& [path, render] : kFiles) {
    if (!path) continue;
    auto prepared = OutputFile::prepare(*path);
    if (!prepared) return std::unexpected(UsageError{prepared.error()});
    files.push_back({std::move(*prepared), render});
  }
  return files;
}

// The second file's runs against the first's, by the gate's unpaired rule:
// its limit --fail-above, else the noise threshold, so that every
// "slower" verdict fails it. Exit statuses as history's gate: 0 passed, 1
// failed, 3 compared nothing; 2 for a file that cannot be read or written.
std::expected<int, UsageError> report_two(const Invocation& in) {
  auto baseline = read_run_report(in.paths[0]);
  if (!baseline) return std::unexpected(baseline.error());
  auto against = read_run_report(in.paths[1]);
  if (!against) return std::unexpected(against.error());
  auto options = unpaired_options(in, *baseline);
  if (!options) return std::unexpected(options.error());
  // A metric named that neither file measured is refused; one the judged
  // file lacks because its runs failed is the gate's to fail.
  if (!in.report_metric.empty() && !measured_anywhere(*baseline, options->metric) &&
      !measured_anywhere(*against, options->metric)) {
    return std::unexpected(
        UsageError{fmt::format("report: neither {} nor {} has {} in any run", in.paths[0],
                               in.paths[1], metric_info(options->metric).name)});
  }
  auto files = prepare_unpaired_files(in.options);
  if (!files) return std::unexpected(files.error());

  const UnpairedReports names = labels_of(in.paths);
  const SavedRuns runs =
      saved_runs(*baseline, names.baseline, *against, names.against, options->metric);
  const GateRequest request{names.baseline, names.against,
                            in.options.fail_above_percent.value_or(threshold_of(*options)),
                            in.options.allow_missing};
  const GateResult gate = gate_saved_runs(runs, request, *options);
  const std::vector<BenchmarkHistory> history = build_history(runs.grouped, *options);

  for (const UnpairedFile& f : *files) {
    if (auto written = f.file.write(f.render(names, history, *options, gate)); !written) {
      std::fprintf(stderr, "ixo-bench: %s\n", written.error().c_str());
      return kExitUsage;
    }
  }
  if (!prints_nothing(in.options)) {
    write_text(stdout,
               render_unpaired_terminal(names, history, *options, gate, output_width(in.options)));
  }
  return gate_exit_status(&gate);
}

}  // namespace

// A saved JSON report rendered again, judged under the options given here
// (the threshold) or else the file's own: with the same options, the same
// bytes the measuring command printed and wrote.
std::expected<int, UsageError> command_report(Invocation& in) {
  if (in.paths.size() == 2) return report_two(in);
  if (in.paths.size() != 1) {
    return std::unexpected(UsageError{
        "report: needs one saved JSON report, FILE.json, or two saved run reports, A.json "
        "B.json"});
  }
  std::optional<Metric> metric;
  if (!in.report_metric.empty()) {
    auto named = read_metric(in.report_metric);
    if (!named) return std::unexpected(named.error());
    metric = *named;
  }
  const Options& given = in.options;
  auto read = read_json_report(in.paths[0]);
  if (!read) return std::unexpected(UsageError{read.error()});
  Results& results = *read;
  if (metric && !measured_anywhere(results, *metric)) {
    return std::unexpected(UsageError{
        fmt::format("report: {} has no {} in any run", in.paths[0], metric_info(*metric).name)});
  }
  if (metric) results.options.metric = *metric;
  if (in.fdr_q) results.options.fdr_q = *in.fdr_q;
  if (in.no_fdr) results.options.fdr = false;
  if (given.allow_failed) results.options.allow_failed = true;
  results.options.fail_above_percent = given.fail_above_percent;
  results.options.allow_missing = given.allow_missing;
  if (!in.thresholds.empty()) {
    auto read_again = read_thresholds(in.thresholds, results.options.threshold_percent,
                                      results.options.exact_threshold_percent);
    if (!read_again) return std::unexpected(read_again.error());
  }
  take_report_paths(results.options, given);
  take_view_options(results.options, given);
  judge_saved(results);
  auto reports = prepare_reports(results);
  if (!reports) return std::unexpected(reports.error());
  const bool written = write_then_print(*reports, results, in.options);
  return any_failed(results) || gate_failed(results) || !written ? kExitFailedRuns : kExitOk;
}

}  // namespace ixo::bench
