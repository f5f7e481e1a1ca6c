// report: a saved JSON report rendered again, judged again under the
// options given.
#include <fmt/format.h>

#include <algorithm>

#include "runner/cli/commands.hpp"
#include "runner/cli/output.hpp"
#include "runner/compare/judge.hpp"
#include "runner/report/json_read.hpp"
#include "runner/results.hpp"

namespace ixo::bench {
namespace {

// True when some measured run of the file has the metric: a metric the
// file never measured cannot be judged again, only refused.
bool measured_anywhere(const Results& results, Metric metric) {
  return std::any_of(results.runs.begin(), results.runs.end(),
                     [&](const Run& run) { return is_measured(run) && run.value(metric); });
}

}  // namespace

// A saved JSON report rendered again, judged under the options given here
// (the threshold) or else the file's own: with the same options, the same
// bytes the measuring command printed and wrote.
std::expected<int, UsageError> command_report(Invocation& in) {
  if (in.paths.size() != 1) {
    return std::unexpected(UsageError{"report: needs one saved JSON report, FILE.json"});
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
