// Results, the record a session fills: its options, machine, benchmarks,
// every run and the comparisons judged from them. Apart from model.hpp
// because it holds the options: only the files that read a session's
// record see their declaration.
#pragma once

#include <string>
#include <vector>

#include "runner/model.hpp"
#include "runner/options.hpp"

namespace ixo::bench {

struct Results {
  std::string command;  // "run" or "compare"
  Options options;
  Environment environment;
  std::vector<BenchmarkResult> benchmarks;
  std::vector<Run> runs;                // every run, warm-ups included, in run order
  std::vector<Comparison> comparisons;  // one per build after the first; none for run
  Correction correction;
  std::string started_utc;  // ISO 8601
  // Stopped by a signal: before every round was run, or before the reports
  // were written; `interrupted_by` names it ("SIGTERM").
  bool interrupted = false;
  std::string interrupted_by;
  // Measuring ended before every round was run because the results
  // database stopped taking rows: not an interruption, a failure.
  bool database_stopped = false;
  // Native runs whose host gave no window counts, and the first one's reason.
  std::size_t window_unavailable_runs = 0;
  std::string window_unavailable_reason;
  std::vector<MergedPart> merged;  // the parts of a merged report; empty for one session
  // What names this session wherever it is stored, so storing its report
  // twice stores it once; empty for a merged report, whose parts have their own.
  std::string session_uuid;
};

// A benchmark's name in reports, with its suite's when suites are compared.
inline std::string display_label(const Results& results, const BenchmarkResult& r) {
  return results.comparisons.empty() ? r.benchmark.name : r.suite + ": " + r.benchmark.name;
}

}  // namespace ixo::bench
