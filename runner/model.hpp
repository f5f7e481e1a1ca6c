// The records the runner measures into and reports from: a benchmark, one
// run of it with every raw value, the statistics of a measure, the machine
// it ran on and a comparison of two suites. Plain data only, so every report
// and the history store read the same values the measurement wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runner/stats/summary.hpp"

namespace ixo::bench {

inline constexpr const char* kRunnerVersion = "0.1.0";
inline constexpr int kSchemaVersion = 1;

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
};

struct Run {
  std::size_t benchmark = 0;  // index into Results::benchmarks
  std::size_t round = 0;      // warm-up rounds come first, counted with the rest
  std::size_t order = 0;      // position among all runs of the session
  bool warmup = false;
  Outcome outcome = Outcome::Ok;
  double runtime_ms = 0;   // the host's runtime line; 0 unless Ok
  double wall_ms = 0;      // monotonic clock around spawn and wait
  double overhead_ms = 0;  // wall minus runtime
  double user_ms = 0;
  double sys_ms = 0;
  std::int64_t peak_rss_kib = 0;
  std::optional<std::uint64_t> instructions;  // user space, whole process
  std::optional<std::uint64_t> cycles;
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;
  std::uint64_t output_hash = 0;  // 64-bit FNV-1a of standard output
  bool outlier = false;           // runtime outside median +- 5 MAD of its benchmark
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
};

// The measures every successful run has, in report order.
enum class Measure { Runtime, Wall, Overhead, User, Sys, PeakRss, Instructions, Cycles };

// Names as the JSON and CSV reports carry them, with their units.
inline constexpr struct {
  Measure measure;
  const char* name;
} kMeasureNames[] = {
    {Measure::Runtime, "runtime_ms"},
    {Measure::Wall, "wall_ms"},
    {Measure::Overhead, "overhead_ms"},
    {Measure::User, "user_ms"},
    {Measure::Sys, "sys_ms"},
    {Measure::PeakRss, "peak_rss_kib"},
    {Measure::Instructions, "instructions"},
    {Measure::Cycles, "cycles"},
};

inline const char* measure_name(Measure measure) {
  for (const auto& row : kMeasureNames) {
    if (row.measure == measure) return row.name;
  }
  return "?";
}

struct MeasureStats {
  Measure measure;
  Stats stats;
};

struct BenchmarkResult {
  Benchmark benchmark;
  std::string suite;  // "" for run; "A" or "B" in a comparison
  std::optional<Failure> failure;
  std::size_t runs_ok = 0;          // measured runs that succeeded
  std::size_t runs_failed = 0;      // warm-ups included
  std::vector<MeasureStats> stats;  // filled once measuring is done
};

// The statistics of one measure, or null when no run has it.
inline const Stats* stats_of(const BenchmarkResult& result, Measure measure) {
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
  std::vector<int> affinity;  // the CPUs every run may use
  bool counters = false;
  std::string counters_reason;  // why not, when unavailable
  std::vector<std::string> warnings;
};

struct Options {
  std::filesystem::path host;
  int runs = 30;
  int warmup = 3;
  std::uint64_t seed = 1;
  double threshold_percent = 1;
  std::vector<int> cpus;  // empty: not pinned
  bool output_check = true;
  std::optional<std::filesystem::path> json, csv, markdown, html;
  std::vector<std::string> arguments;       // the benchmarks or the two suites as given
  std::optional<std::filesystem::path> db;  // the results database to append to
  std::vector<std::string> labels;          // --label as given
};

struct Pair {
  std::string name;
  std::size_t a = 0;  // indices into Results::benchmarks
  std::size_t b = 0;
  bool identical = false;         // byte-identical modules: an A/A control
  std::optional<Interval> ratio;  // B/A runtime; absent when either failed
  Verdict verdict = Verdict::NoDifference;
  std::vector<double> round_ratios;  // one per measured round
};

struct Comparison {
  std::filesystem::path suite_a, suite_b;
  std::vector<Pair> pairs;
  std::vector<std::string> only_a, only_b;  // listed, not measured
  std::optional<Interval> geomean;
  Verdict geomean_verdict = Verdict::NoDifference;
};

struct Results {
  std::string command;  // "run" or "compare"
  Options options;
  Environment environment;
  std::vector<BenchmarkResult> benchmarks;
  std::vector<Run> runs;  // every run, warm-ups included, in run order
  std::optional<Comparison> comparison;
  std::string started_utc;   // ISO 8601
  bool interrupted = false;  // stopped before every round was run
};

// A run that counts in the statistics: past the warm-up, and successful.
inline bool is_measured(const Run& run) { return !run.warmup && run.outcome == Outcome::Ok; }

// A benchmark's name in reports, with its suite's when two are compared.
inline std::string display_label(const Results& results, const BenchmarkResult& r) {
  return results.comparison ? r.suite + ": " + r.benchmark.name : r.benchmark.name;
}

// "exit status", "signal", ...: how reports and the store name an outcome.
const char* outcome_name(Outcome outcome);

// The statistics of each measure over the measured runs that succeeded.
void compute_stats(Results& results);

// One benchmark's runtimes in milliseconds over its measured runs, in run order.
std::vector<double> measured_runtimes(const Results& results, std::size_t benchmark);

// "0-3,8" into {0, 1, 2, 3, 8}; the message names the bad piece.
std::expected<std::vector<int>, std::string> parse_cpu_list(const std::string& text);
std::string format_cpu_list(const std::vector<int>& cpus);

}  // namespace ixo::bench
