// merge: the saved reports of the parts of one compare joined into one.
#include "runner/report/merge.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "runner/cli/commands.hpp"
#include "runner/cli/output.hpp"
#include "runner/compare/judge.hpp"
#include "runner/report/json_read.hpp"
#include "runner/report/terminal_text.hpp"

namespace ixo::bench {

// The saved reports of the parts of one compare joined into one, judged
// again over every pair. Parts missing leave their benchmarks out, said on
// standard error and in the exit status, 1; reports that do not belong
// together are refused (2) and nothing is written.
std::expected<int, UsageError> command_merge(Invocation& in) {
  std::vector<SavedPart> parts;
  for (const std::string& path : in.paths) {
    auto read = read_json_report(path);
    if (!read) return std::unexpected(UsageError{read.error()});
    parts.push_back({path, std::move(*read)});
  }
  auto merged = merge_parts(std::move(parts));
  if (!merged) return std::unexpected(UsageError{merged.error()});
  Results& results = merged->results;
  take_view_options(results.options, in.options);
  results.options.fail_above_percent = in.options.fail_above_percent;
  results.options.allow_missing = in.options.allow_missing;
  judge_saved(results);
  take_report_paths(results.options, in.options);
  auto reports = prepare_reports(results);
  if (!reports) return std::unexpected(reports.error());
  const bool written = write_then_print(*reports, results, in.options);
  const bool missing = !merged->missing_parts.empty() || !merged->missing_names.empty();
  if (missing) {
    std::string names;
    for (const std::string& n : merged->missing_names) {
      names += (names.empty() ? "" : ", ") + terminal_text(n);
    }
    std::string given;
    for (const std::string& p : merged->missing_parts) given += (given.empty() ? "" : ", ") + p;
    write_text(stderr, fmt::format("ixo-bench: merge: incomplete: part{} {} not given, so {} {} "
                                   "not in it\n",
                                   merged->missing_parts.size() == 1 ? "" : "s",
                                   given.empty() ? "-" : given, names.empty() ? "nothing" : names,
                                   merged->missing_names.size() == 1 ? "is" : "are"));
  }
  return any_failed(results) || gate_failed(results) || !written || missing ? kExitFailedRuns
                                                                            : kExitOk;
}

}  // namespace ixo::bench
