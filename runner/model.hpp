// The records the runner measures into and reports from: a benchmark, one
// run of it with every raw value, the statistics of a measure, the machine
// it ran on and a comparison of two suites. Plain data only, so every report
// and the history store read the same values the measurement wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runner/stats/precision.hpp"
#include "runner/stats/summary.hpp"

namespace ixo::bench {

// The options and the record a session fills, which holds them, have
// headers of their own (options.hpp, results.hpp): a new flag rebuilds only
// the files that read them. The functions here only take them.
struct Options;
struct Results;

inline constexpr const char* kRunnerVersion = IXO_BENCH_VERSION;
// Runs of each benchmark under callgrind when a simulation metric decides:
// two, so a count that does not repeat shows.
inline constexpr int kDefaultSimRuns = 2;
// The JSON report's schema: 2 added the metrics (stats per metric, a
// judgement per metric and pair).
inline constexpr int kReportSchemaVersion = 3;

// Every value a run may carry; kMetrics below says what each one is.
enum class Metric {
  Runtime,
  Instructions,
  Cycles,
  SimInstructions,
  SimCycles,
  PeakRss,
  Wall,
  Overhead,
  User,
  Sys,
  SimL1Hits,
  SimLlHits,
  SimMemoryAccesses,
  InvoluntarySwitches,
};

struct Benchmark {
  std::string name;                               // the folder's name
  std::filesystem::path dir;                      // the folder, LD_LIBRARY_PATH of every run
  std::filesystem::path module;                   // dir/libapp.so
  std::optional<std::filesystem::path> input;     // input.txt; /dev/null without it
  std::optional<std::filesystem::path> expected;  // expected.txt
};

// How a run ended; every kind but Ok is a failed run and never a number.
enum class Outcome {
  Ok,
  ExitStatus,      // ended with a non-zero status
  Signal,          // killed by a signal
  NoRuntimeLine,   // status 0 without "runtime: ...ms" as the last line of standard error
  Panic,           // the module reported its own crash through ixo_panic
  OutputMismatch,  // standard output differs from the first run's or expected.txt
  SpawnFailed,     // the host could not be started
  Timeout,         // still running at the timeout: killed with its process group
  LeftProcess,     // a process of the run outlived the host, and the runner ended it
  // Standard error holds more than one runtime line, or its runtime is no
  // finite, non-negative number: the module wrote one, and none can be believed.
  BadRuntimeLine,
  BadWindowLine,  // more than the host's one line on the window's descriptor
  // The first run's output, which the later runs are checked against,
  // could not be kept whole (TMPDIR full): no run of it can be checked.
  OutputUnchecked,
  // The user's --prepare command before the run, or --setup before the
  // benchmark's first, did not succeed: the host was never started.
  PrepareFailed,
  SetupFailed,
};

// Where a callgrind run's window instructions went: one function's own
// (exclusive) count, as callgrind names it.
struct FunctionCost {
  std::string name;
  std::uint64_t instructions = 0;

  bool operator==(const FunctionCost&) const = default;
};

struct Run {
  std::size_t benchmark = 0;  // index into Results::benchmarks
  std::size_t round = 0;      // warm-up rounds come first, counted with the rest
  std::size_t order = 0;      // position among all runs of the session
  bool warmup = false;
  // Under callgrind: only the sim_ values count; its runtime line and times
  // are the simulator's and take no part in any statistic.
  bool simulated = false;
  Outcome outcome = Outcome::Ok;
  double runtime_ms = 0;   // the host's runtime line; 0 unless Ok
  double wall_ms = 0;      // monotonic clock around spawn and wait
  double overhead_ms = 0;  // wall minus runtime
  double user_ms = 0;
  double sys_ms = 0;
  std::int64_t peak_rss_kib = 0;
  // Times the kernel took the CPU from the host before it was done: a run
  // that shared its CPU. Absent in reports and databases older than it.
  std::optional<std::uint64_t> involuntary_switches;
  // User-space counts of the timed window, from the host's window line.
  std::optional<std::uint64_t> instructions;
  std::optional<std::uint64_t> cycles;
  // callgrind's counts of the window: instructions, the estimated cycles
  // and the cache counts they were estimated from.
  std::optional<std::uint64_t> sim_instructions;
  std::optional<std::uint64_t> sim_cycles;
  std::optional<std::uint64_t> sim_l1_hits;
  std::optional<std::uint64_t> sim_ll_hits;
  std::optional<std::uint64_t> sim_memory_accesses;
  std::vector<FunctionCost> functions;  // simulated runs: each function's own instructions
  int exit_status = -1;                 // -1 when killed by a signal
  int signal = 0;
  std::uint64_t output_hash = 0;  // 64-bit FNV-1a of standard output
  bool outlier = false;           // runtime outside median +- 5 MAD of its benchmark

  // This run's value of a metric, when it measured it.
  std::optional<double> value(Metric metric) const;

  bool operator==(const Run&) const = default;
};

// Why a benchmark's run failed, kept once per benchmark (its first failure).
struct Failure {
  std::size_t run_order = 0;   // among all runs of the session
  std::size_t run_number = 0;  // among this benchmark's runs, from 1, warm-ups counted
  Outcome outcome = Outcome::Ok;
  int exit_status = -1;
  int signal = 0;
  std::string stderr_tail;  // the last lines of standard error
  // For an output mismatch: the line number (from 1) and both lines.
  std::size_t line = 0;
  std::string reference_name;  // "expected.txt" or "the first run"
  std::string expected_line;
  std::string actual_line;
  bool warmup = false;  // the failed run was a warm-up
  // For a host that did not start: why, as the system said it
  // ("Too many open files").
  std::string start_error{};
};

// Every value a run can measure, one row each, as data in one place: a new
// metric is a row here and a field of Run. The JSON and CSV reports, the
// JSON reader and the results database's columns and rows are all written
// from this table. `judged` rows get a verdict in a comparison and may
// decide it (--metric); the others are context, kept in the statistics and
// the reports. A `count` is what a deterministic program repeats exactly
// (instructions), judged against the exact threshold; the others vary from
// run to run and are judged against the noise threshold.
enum class MetricSource { Run, Counters, Simulation };

// When a run holds a metric's value: a successful run's (runtime), every
// run the host started (wall time, memory), or where it was counted (an
// optional field: the window's counters, callgrind's).
enum class MetricPresence { WhenOk, WhenStarted, WhenCounted };

// Where Run keeps the value: times in doubles, sizes in signed integers,
// counts that may be missing in optional unsigned ones.
using MetricField =
    std::variant<double Run::*, std::int64_t Run::*, std::optional<std::uint64_t> Run::*>;
// A value as its field holds it, so every format writes it in its own type
// (an integer never becomes 12.0, a 64-bit count never loses digits).
using MetricNumber = std::variant<double, std::int64_t, std::uint64_t>;

struct MetricInfo {
  Metric metric;
  const char* name;      // --metric NAME
  const char* json_key;  // JSON and CSV
  const char* column;    // the results database's column
  const char* unit;      // as reports print it
  bool judged;
  bool count;
  MetricSource source;
  MetricField field;
  MetricPresence presence;
  // The results database's schema version that first held the column: a
  // metric added later gets it in a step generated from this table.
  int store_version;
};

// Native values come from native runs only, simulated ones from runs under
// callgrind only.
inline constexpr MetricInfo kMetrics[] = {
    {Metric::Runtime, "runtime", "runtime_ms", "runtime_ms", "ms", true, false, MetricSource::Run,
     &Run::runtime_ms, MetricPresence::WhenOk, 1},
    {Metric::Instructions, "instructions", "instructions", "instructions", "instructions", true,
     true, MetricSource::Counters, &Run::instructions, MetricPresence::WhenCounted, 3},
    {Metric::Cycles, "cycles", "cycles", "cycles", "cycles", true, false, MetricSource::Counters,
     &Run::cycles, MetricPresence::WhenCounted, 3},
    {Metric::SimInstructions, "sim-instructions", "sim_instructions", "sim_instructions",
     "instructions", true, true, MetricSource::Simulation, &Run::sim_instructions,
     MetricPresence::WhenCounted, 3},
    {Metric::SimCycles, "sim-cycles", "sim_cycles", "sim_cycles", "cycles", true, true,
     MetricSource::Simulation, &Run::sim_cycles, MetricPresence::WhenCounted, 3},
    {Metric::PeakRss, "peak-rss", "peak_rss_kib", "peak_rss_kib", "KiB", true, false,
     MetricSource::Run, &Run::peak_rss_kib, MetricPresence::WhenStarted, 1},
    {Metric::Wall, "wall", "wall_ms", "wall_ms", "ms", false, false, MetricSource::Run,
     &Run::wall_ms, MetricPresence::WhenStarted, 1},
    {Metric::Overhead, "overhead", "overhead_ms", "overhead_ms", "ms", false, false,
     MetricSource::Run, &Run::overhead_ms, MetricPresence::WhenOk, 1},
    {Metric::User, "user", "user_ms", "user_cpu_ms", "ms", false, false, MetricSource::Run,
     &Run::user_ms, MetricPresence::WhenStarted, 1},
    {Metric::Sys, "sys", "sys_ms", "sys_cpu_ms", "ms", false, false, MetricSource::Run,
     &Run::sys_ms, MetricPresence::WhenStarted, 1},
    {Metric::SimL1Hits, "sim-l1-hits", "sim_l1_hits", "sim_l1_hits", "accesses", false, true,
     MetricSource::Simulation, &Run::sim_l1_hits, MetricPresence::WhenCounted, 3},
    {Metric::SimLlHits, "sim-ll-hits", "sim_ll_hits", "sim_ll_hits", "accesses", false, true,
     MetricSource::Simulation, &Run::sim_ll_hits, MetricPresence::WhenCounted, 3},
    {Metric::SimMemoryAccesses, "sim-memory-accesses", "sim_memory_accesses", "sim_memory_accesses",
     "accesses", false, true, MetricSource::Simulation, &Run::sim_memory_accesses,
     MetricPresence::WhenCounted, 3},
    {Metric::InvoluntarySwitches, "involuntary-switches", "involuntary_switches",
     "involuntary_switches", "switches", false, false, MetricSource::Run,
     &Run::involuntary_switches, MetricPresence::WhenCounted, 6},
};

inline const MetricInfo& metric_info(Metric metric) {
  for (const MetricInfo& row : kMetrics) {
    if (row.metric == metric) return row;
  }
  return kMetrics[0];
}

// A metric by its --metric name; only judged metrics can be chosen.
inline std::optional<Metric> metric_named(std::string_view name) {
  for (const MetricInfo& row : kMetrics) {
    if (row.judged && name == row.name) return row.metric;
  }
  return std::nullopt;
}

// The value a run's field holds as the reports and the database keep it:
// absent where the row's presence says the run has none (a failed run's
// runtime, a count the run did not take).
std::optional<MetricNumber> recorded_value(const MetricInfo& row, const Run& run);
// The field's raw value whatever the run's outcome: what the database keeps
// in its columns that are never null (a run that never started holds 0).
std::optional<MetricNumber> field_value(const MetricInfo& row, const Run& run);
// Sets the field from a value read back, converted to the field's type.
void set_field(const MetricInfo& row, Run& run, MetricNumber value);
// Whether the field holds an integer (its column's type).
inline bool is_integer_field(const MetricInfo& row) {
  return !std::holds_alternative<double Run::*>(row.field);
}

// The names --metric takes, as "runtime, instructions, ...".
std::string metric_names();

// The JSON key of a measure (the older name of a metric's row).
inline const char* measure_name(Metric measure) { return metric_info(measure).json_key; }

struct MeasureStats {
  Metric measure;
  Stats stats;
};

// The bytes of a module's sections, as the ELF section headers give them.
struct ModuleSize {
  std::uint64_t text = 0;
  std::uint64_t data = 0;
  std::uint64_t bss = 0;
};

struct BenchmarkResult {
  Benchmark benchmark;
  std::string suite;  // "" for run; "A" (the baseline), "B", "C", ... in a comparison
  std::optional<Failure> failure;
  std::size_t runs_ok = 0;          // measured runs that succeeded
  std::size_t runs_failed = 0;      // warm-ups included
  std::vector<MeasureStats> stats;  // filled once measuring is done
  std::optional<ModuleSize> size;   // the module's sections, where its ELF file was readable
  // What the results database keys its runs by: the label (empty: the
  // module's hash prefix) and the SHA-256 of the module and of its input
  // (/dev/null's when it has none), so a saved report can be stored later.
  std::string label;
  std::string module_sha256;
  std::string input_sha256;
};

// The statistics of one measure, or null when no run has it.
inline const Stats* stats_of(const BenchmarkResult& result, Metric measure) {
  for (const MeasureStats& s : result.stats) {
    if (s.measure == measure) return &s.stats;
  }
  return nullptr;
}

struct Environment {
  std::string cpu_model;
  int cpu_count = 0;  // online CPUs
  std::string kernel;
  std::optional<std::string> governor;  // of the first CPU in the affinity
  std::optional<bool> turbo;            // boost enabled, where readable
  double load[3] = {0, 0, 0};
  std::vector<int> affinity;    // the CPUs every run may use
  bool counters = false;        // the window's counters: allowed, and not turned off
  std::string counters_reason;  // why not, when unavailable
  std::string valgrind;         // the simulator's path, when any run is simulated
  std::vector<std::string> warnings;
  // The name the session is recorded and judged under: --machine, or the
  // host name and CPU model.
  std::string machine;
  std::string host_name;  // gethostname, empty where it fails
};

// The part of a suite one session measures: the index-th of count (from 1),
// taken from `source` ("--shard", "slurm", "gitlab", "kubernetes"), and the
// names of every benchmark of the whole suite, so the parts of one
// comparison can be joined and their gaps named.
struct Shard {
  int index = 1;
  int count = 1;
  std::string source;
  std::vector<std::string> names;
  // The SHA-256 of every module of the whole suite, by suite letter ("" for
  // run) and benchmark name: parts that measured different builds under
  // one suite's name are not parts of one comparison.
  std::map<std::string, std::map<std::string, std::string>> modules;
};

// One metric's verdict on a pair. Exact: every run of both members gave the
// same count, so the ratio is the ratio of the counts and has no interval
// (low = high = estimate). Otherwise the ratio is the median of the rounds'
// ratios with its bootstrap interval; a count whose runs differ is flagged
// not deterministic, with the spread of its runs.
struct MetricJudgement {
  Metric metric = Metric::Runtime;
  bool exact = false;
  std::optional<Interval> ratio;  // B/A; absent when either member has no value
  double confidence = 0.95;       // of the ratio's interval, once the correction has set it
  Verdict verdict = Verdict::NoDifference;
  double threshold_percent = 0;  // what the verdict was judged against
  // A count whose runs differed: the larger of the two members' spreads,
  // (max - min) / median in percent.
  std::optional<double> spread_percent;
  std::vector<double> round_ratios;  // one per round both members measured it in
  // Filled by the significance tests, where they ran.
  std::optional<double> p_value, adjusted_p_value, detectable_percent;
};

// Where the simulated window instructions went: one function's count in A
// and in B (0 where it never ran), for the functions that changed most.
struct FunctionChange {
  std::string name;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
};

// Where a pair's two builds printed different outputs: the first line
// (from 1) that differs, and each build's line there.
struct OutputDifference {
  std::size_t line = 0;
  std::string a_line, b_line;
};

// A member's native runs that failed, of those it started (warm-ups
// included): what a pair judged on the rounds that survived says of itself.
struct FailedRuns {
  std::size_t failed = 0;
  std::size_t runs = 0;
};

struct Pair {
  std::string name;
  std::size_t a = 0;  // indices into Results::benchmarks
  std::size_t b = 0;
  bool identical = false;  // byte-identical modules: an A/A control
  // Every judged metric both members measured, one judgement each; the one
  // of Options::metric decides the pair (deciding(), options.hpp).
  std::vector<MetricJudgement> metrics;
  std::vector<FunctionChange> functions;  // by absolute change, largest first (simulation)
  // Set by measuring: the builds disagree on what the benchmark prints, so
  // no speed of theirs is compared (no ratio, no verdict, no metric).
  std::optional<OutputDifference> outputs_differ;
  // Set by judging: B's time outside its window grew far beyond A's, so its
  // runtime may leave its work out, and no speed of the pair is compared.
  std::optional<std::string> window_doubt;  // why the timed window may not hold the work
  FailedRuns failed_a, failed_b;
  // Why there is no ratio, when there is none: "a run failed", ...
  std::string not_compared;
};

inline const MetricJudgement* judgement_of(const Pair& pair, Metric metric) {
  for (const MetricJudgement& j : pair.metrics) {
    if (j.metric == metric) return &j;
  }
  return nullptr;
}

// One build judged against the baseline. `compare A B C` holds two: B
// against A and C against A, all measured in the same rounds.
struct Comparison {
  std::string build = "B";                 // the judged suite's letter, as BenchmarkResult::suite
  std::filesystem::path suite_a, suite_b;  // the baseline and the judged build
  std::vector<Pair> pairs;
  std::vector<std::string> only_a, only_b;  // listed, not measured
  std::optional<Interval> geomean;          // of Options::metric's ratios
  Verdict geomean_verdict = Verdict::NoDifference;
  bool geomean_exact = false;  // every pair's ratio exact: no interval
  // The pairs the geometric mean left out, by name, with why.
  std::vector<std::pair<std::string, std::string>> geomean_left_out;
  // No verdict: a pair had failed runs, and Options::allow_failed was not
  // given; `geomean` still shows the rest.
  bool geomean_withheld = false;
};

// How the p-values of a comparison were corrected for their number: one
// family per metric, over every pair of every build that metric was tested
// in (exact counts are never tested).
struct Correction {
  bool applied = true;  // false: each p-value judged on its own against q
  double q = 0.05;
  std::size_t tests = 0;  // p-values of Options::metric in the family
};

// One saved report that a merged one was joined from: its part of the
// suite, the machine that measured it (its name and its kind: parts of one
// suite may run on different nodes), when, and the file.
struct MergedPart {
  Shard shard;
  std::string machine;
  std::string started_utc;
  std::string file;
  std::string cpu_model;
  int cpu_count = 0;
  std::string session_uuid;
  std::vector<std::size_t> benchmarks;  // its benchmarks' indices in the merged report
};

// A run whose values count in the statistics: past the warm-up, and
// successful. A simulated run holds only the simulation's metrics
// (Run::value), so it counts for those alone.
inline bool is_counted(const Run& run) { return !run.warmup && run.outcome == Outcome::Ok; }

// The host was started for the run, so what it used (wall time, memory)
// was measured: not where it could not start, nor where the user's
// --setup or --prepare failed before it.
inline bool host_started(Outcome outcome) {
  return outcome != Outcome::SpawnFailed && outcome != Outcome::PrepareFailed &&
         outcome != Outcome::SetupFailed;
}

// A native run that counts in the statistics.
inline bool is_measured(const Run& run) { return is_counted(run) && !run.simulated; }

// "exit status", "signal", ...: how reports and the store name an outcome.
const char* outcome_name(Outcome outcome);
// "exit_status", "signal", ...: the outcome's key in the JSON and CSV reports.
const char* outcome_key(Outcome outcome);
std::optional<Outcome> outcome_from_key(std::string_view key);
// Every outcome, in the order of the one table the writers and readers share.
std::vector<Outcome> every_outcome();
// How a run ended, as every report and the store say it: "killed by
// SIGSEGV", "exit status 3", or the outcome's name.
std::string ending_text(Outcome outcome, int exit_status, int signal);
// ending_text with " in warm-up" after it for a failed warm-up: how the
// reports and the store name a failed run.
std::string ending_text(const Run& run);
std::string ending_text(const Failure& failure);
// Why a run failed in a few words, for a line that names failures:
// "crashed: SIGSEGV in warm-up", "exit status 3", "outputs differ at line
// 2", "timed out", ...
std::string failure_reason(const Failure& failure);

// The runtime line's step: "runtime: 12.346ms" has three places.
inline constexpr double kRuntimeResolutionMs = 0.001;

// The statistics of each measure over the measured runs that succeeded.
void compute_stats(Results& results);

// One benchmark's values of a metric over the runs that measured it, in run order.
std::vector<double> measured_values(const Results& results, std::size_t benchmark, Metric metric);

// Where in results.runs each benchmark's runs are, in run order, found in
// one pass: what reads every benchmark's runs reads them through this, not
// through a scan of the session's runs per benchmark, which a suite of
// many thousand benchmarks makes quadratic.
using RunsOf = std::vector<std::vector<std::size_t>>;
RunsOf runs_by_benchmark(const Results& results);

// measured_values over one benchmark's runs as runs_by_benchmark found them.
std::vector<double> measured_values(const Results& results, std::span<const std::size_t> runs,
                                    Metric metric);

// One benchmark's runtimes in milliseconds over its measured runs, in run order.
std::vector<double> measured_runtimes(const Results& results, std::size_t benchmark);

// "0-3,8" into {0, 1, 2, 3, 8}; the message names the bad piece.
std::expected<std::vector<int>, std::string> parse_cpu_list(const std::string& text);
std::string format_cpu_list(const std::vector<int>& cpus);

}  // namespace ixo::bench
