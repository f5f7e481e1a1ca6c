// The options a command measures, judges and reports with, and the ranges
// the command line and the saved report's reader check them by. Apart from
// model.hpp so that a new flag rebuilds the files that read options, not
// every file that shares a record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runner/model.hpp"
#include "runner/stats/precision.hpp"

namespace ixo::bench {

// The values a number may take: from low to high, either end left out
// where open. Both ends are finite, so no NaN or infinity is within any (a
// JSON file cannot even write them back). The command line checks its
// options by these, and the saved report's reader every number it takes,
// so a file holds only what the command line would have taken.
struct NumberRange {
  double low = -std::numeric_limits<double>::max();
  double high = std::numeric_limits<double>::max();
  bool low_open = false;
  bool high_open = false;
  const char* what = "a finite number";  // as a message says it: "is not a size"

  constexpr bool holds(double value) const {
    return (low_open ? value > low : value >= low) && (high_open ? value < high : value <= high);
  }
};

inline constexpr int kMostRuns = 1'000'000;
inline constexpr double kNoEnd = std::numeric_limits<double>::max();

// Each option's range, by what it stands for.
namespace ranges {
inline constexpr NumberRange kRuns{1, kMostRuns, false, false,
                                   "a number of runs from 1 to 1000000"};
inline constexpr NumberRange kWarmup{0, kMostRuns, false, false,
                                     "a number of warm-up runs from 0 to 1000000"};
inline constexpr NumberRange kSimRuns{0, kNoEnd, false, false, "a number of runs of 0 or more"};
inline constexpr NumberRange kMaxRuns{1, kNoEnd, false, false, "a number of rounds of 1 or more"};
// Two rounds are the fewest that have a spread to judge.
inline constexpr NumberRange kMinRuns{2, kNoEnd, false, false, "a number of rounds of 2 or more"};
inline constexpr NumberRange kThreshold{0, kNoEnd, false, false, "a percentage of 0 or more"};
inline constexpr NumberRange kFdrQ{0, 1, true, true, "a share between 0 and 1"};
inline constexpr NumberRange kPositivePercent{0, kNoEnd, true, false, "a percentage above 0"};
inline constexpr NumberRange kPositiveSeconds{0, kNoEnd, true, false, "a time above 0 seconds"};
inline constexpr NumberRange kTimeout{0, kNoEnd, false, false, "a time of 0 seconds or more"};
}  // namespace ranges

struct Options {
  std::filesystem::path host;
  int runs = 30;
  int warmup = 3;
  std::uint64_t seed = 1;
  double threshold_percent = 1;          // the noise threshold: metrics that vary run to run
  double exact_threshold_percent = 0.1;  // counts (instructions): what a verdict needs
  Metric metric = Metric::Runtime;  // decides the verdicts, the geometric mean and the exit status
  int sim_runs = 0;                 // runs of each benchmark under callgrind; 0: none
  bool counters = true;             // the window's counters, where the machine allows them
  double timeout_seconds = 60;      // of each run; 0: no limit
  std::vector<int> cpus;            // every run pinned to these; empty: not pinned
  bool output_check = true;
  // The user's shell commands (/bin/sh -c): --setup once per benchmark
  // before its first run, --prepare before each run; neither is timed.
  std::optional<std::string> setup_command;
  std::optional<std::string> prepare_command;
  bool wide = false;  // the terminal's tables as wide as their cells, not fitted to its width
  // Shown as hyperfine's options of the same names say: --time-unit ("": by
  // magnitude), --sort, --style, --color, and each run's output with --show-output.
  std::string time_unit;
  std::string sort = "auto";
  std::string style = "auto";
  // -q: style none, and not even the warnings on standard error; errors only.
  bool quiet = false;
  std::string color = "auto";
  bool show_output = false;
  std::optional<std::filesystem::path> json, csv, markdown, html;
  // One row per benchmark and metric: count, min, median, mean, stddev, max.
  std::optional<std::filesystem::path> csv_summary;
  // Peer tools' formats; a comparison writes one file per suite.
  std::optional<std::filesystem::path> gbench_json, hyperfine_json;
  std::vector<std::string> arguments;       // the benchmarks or the suites as given
  std::optional<std::filesystem::path> db;  // the results database to append to
  std::vector<std::string> labels;          // --label as given
  std::optional<std::string> machine;       // --machine as given
  std::optional<Shard> shard;               // --shard, once resolved
  // The p-values' correction for their number (Benjamini–Hochberg at q),
  // or each judged on its own against q.
  double fdr_q = 0.05;
  bool fdr = true;
  // Rounds added until every pair's interval of Options::metric has a
  // half-width under this percent, up to max_runs rounds or max_time
  // seconds of measuring; unset: exactly `runs` rounds.
  std::optional<double> precision_percent;
  int min_runs = 0;  // 0: the first look's rounds, the fewest any pair stops at
  int max_runs = 0;  // 0: the default limit of a precision run
  std::optional<double> max_time_seconds;
  // Rounds added until every pair of Options::metric has a verdict or could
  // have seen a change of this percent, with the same limits.
  std::optional<double> detect_percent;
  // A geometric mean gives a verdict though a pair had failed runs: judged
  // on the rest, and on the rounds both members of each pair kept.
  bool allow_failed = false;
  // The gate: a judged build fails above this percent slower, or without
  // evidence for a baseline benchmark; unset: no gate (the exit status
  // says only whether runs failed or benchmarks are missing).
  std::optional<double> fail_above_percent;
  // A baseline benchmark missing from a judged build is accepted (and said so).
  bool allow_missing = false;
  // --history-threshold: each benchmark's runtime threshold is the larger
  // of threshold_percent and how far the same module's median moved between
  // sessions in the database, by benchmark name (filled before judging).
  bool history_threshold = false;
  std::map<std::string, double> benchmark_thresholds;
};

// The threshold a metric's verdicts are judged against: counts the exact
// one, everything else the noise threshold.
inline double threshold_for(const Options& options, Metric metric) {
  return metric_info(metric).count ? options.exact_threshold_percent : options.threshold_percent;
}

// The judgement that decides the pair, of the metric the comparison is
// judged on: null where the pair has none (a member failed, the outputs
// differ, a member did not measure the metric). Every writer reads the
// pair's ratio, verdict and rounds here, never a copy of them.
inline const MetricJudgement* deciding(const Pair& pair, const Options& options) {
  return judgement_of(pair, options.metric);
}

// The rounds after which a session run to a precision looks at its
// intervals, the first at min_runs where given; one look, at `runs`, for a
// fixed number of rounds.
std::vector<std::size_t> precision_looks(const Options& options);

// The shares of q those looks spend: all of it at once after a fixed number
// of rounds, evenly over --precision's looks, most of it on the final
// judgement with --detect.
LookShares look_shares(const Options& options);

// How often a change as large as the detectable one would be found: the
// stricter power a pair run with --detect stops at, which every detectable
// change of that session is then told at, so what the report says a pair
// could see is what stopped it.
double detection_power(const Options& options);

}  // namespace ixo::bench
