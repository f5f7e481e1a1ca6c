// What every folder computes from the model alike: the names of outcomes,
// each benchmark's statistics over its measured runs, and CPU lists as text.
#include "runner/model.hpp"

#include <fmt/format.h>
#include <string.h>

#include <charconv>

#include "runner/results.hpp"
#include "runner/stats/order.hpp"
#include "runner/stats/precision.hpp"
#include "runner/stats/trimmed_mean.hpp"

namespace ixo::bench {
namespace {

// Every outcome once: its key in the reports, its name in every text and
// its reason where a line names failures in few words (the signal, the
// status and the line are added to "crashed", "exit status" and "outputs
// differ").
constexpr struct {
  Outcome outcome;
  // Read back through outcome_from_key, which takes the first match, so no two rows may share a
  // key.
  const char* key;
  const char* name;
  // failure_reason builds on this text, except for the two rows of the user's commands, where
  // user_command_ending supplies the whole reason instead.
  const char* reason;
} kOutcomes[] = {
    {Outcome::Ok, "ok", "ok", "ok"},
    {Outcome::ExitStatus, "exit_status", "exit status", "exit status"},
    {Outcome::Signal, "signal", "signal", "crashed"},
    {Outcome::NoRuntimeLine, "no_runtime_line", "no runtime line", "no runtime line"},
    {Outcome::Panic, "panic", "module crash (ixo_panic)", "module crashed (ixo_panic)"},
    {Outcome::OutputMismatch, "output_mismatch", "output mismatch", "outputs differ"},
    {Outcome::SpawnFailed, "spawn_failed", "could not start the host", "host did not start"},
    {Outcome::Timeout, "timeout", "timed out, killed with its process group", "timed out"},
    {Outcome::LeftProcess, "left_process", "left a process running", "left a process running"},
    {Outcome::BadRuntimeLine, "bad_runtime_line", "bad runtime line", "bad runtime line"},
    {Outcome::BadWindowLine, "bad_window_line", "bad window line", "bad window line"},
    {Outcome::OutputUnchecked, "output_unchecked", "output not checked", "output not checked"},
    {Outcome::PrepareFailed, "prepare_failed", "prepare failed", "--prepare failed"},
    {Outcome::SetupFailed, "setup_failed", "setup failed", "--setup failed"},
};

// Starts with a space because it is appended straight onto a finished text.
constexpr std::string_view kInWarmup = " in warm-up";

// SIGSEGV, or "signal 70" for a number the C library has no name for.
std::string signal_text(int signal) {
  // The name comes without its prefix, "SEGV" for 11, and is null for a number without one.
  const char* name = sigabbrev_np(signal);
  return name ? fmt::format("SIG{}", name) : fmt::format("signal {}", signal);
}

// For these two outcomes the exit status and signal passed along are those of the user's command,
// so both ending_text and failure_reason hand them to user_command_ending.
bool is_user_command(Outcome outcome) {
  return outcome == Outcome::PrepareFailed || outcome == Outcome::SetupFailed;
}

// The user's command (--prepare, --setup) failed: how it ended is the
// reason, "--prepare failed: exit status 3".
std::string user_command_ending(Outcome outcome, int exit_status, int signal) {
  const std::string what =
      outcome == Outcome::PrepareFailed ? "--prepare failed" : "--setup failed";
  // The signal is looked at first, and a negative status counts as no status: with signal 0 and
  // status -1 only the bare "--setup failed" is left to say.
  if (signal != 0) return what + ": killed by " + signal_text(signal);
  if (exit_status >= 0) return fmt::format("{}: exit status {}", what, exit_status);
  return what;
}

}  // namespace

const char* outcome_name(Outcome outcome) {
  for (const auto& row : kOutcomes) {
    if (row.outcome == outcome) return row.name;
  }
  return "?";
}

std::string metric_names() {
  std::string names;
  for (const MetricInfo& row : kMetrics) {
    if (!row.judged) continue;
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  return names;
}

// `row.field` is a variant of pointers to members of Run, so the lambda is instantiated once per
// field type and `run.*member` reads the field itself. Only an optional count can come back empty;
// a field of another type gives its value even where the run never set it.
std::optional<MetricNumber> field_value(const MetricInfo& row, const Run& run) {
  return std::visit(
      [&](auto member) -> std::optional<MetricNumber> {
        const auto& held = run.*member;
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::optional<std::uint64_t>>) {
          if (!held) return std::nullopt;
          return MetricNumber(*held);
        } else {
          return MetricNumber(held);
        }
      },
      row.field);
}

// Adds the row's presence rule to field_value: a value that means nothing for this outcome is left
// out, not given as the field's default. WhenCounted needs no test of the outcome, since there
// absence is left to the field's own empty optional.
std::optional<MetricNumber> recorded_value(const MetricInfo& row, const Run& run) {
  switch (row.presence) {
    case MetricPresence::WhenOk:
      if (run.outcome != Outcome::Ok) return std::nullopt;
      break;
    case MetricPresence::WhenStarted:
      if (!host_started(run.outcome)) return std::nullopt;
      break;
    case MetricPresence::WhenCounted:
      break;
  }
  return field_value(row, run);
}

// The inverse of field_value: the number is converted to whatever type the field has, so a
// fraction is lost on its way into an integer field. An optional field ends up holding a value;
// this function cannot empty one.
void set_field(const MetricInfo& row, Run& run, MetricNumber value) {
  // The argument serves only to name the target type T; its value is ignored.
  auto as = [&]<typename T>(T) {
    return std::visit([](auto v) { return static_cast<T>(v); }, value);
  };
  std::visit(
      [&](auto member) {
        auto& held = run.*member;
        using Field = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Field, std::optional<std::uint64_t>>) {
          held = as(std::uint64_t{});
        } else {
          held = as(Field{});
        }
      },
      row.field);
}

// A simulated run answers only for metrics whose source is the simulation; for the others it has
// no value, whatever its fields hold. The outcome is not looked at here, so callers filter the
// runs first, as measured_values does with is_counted. Counts above 2^53 are rounded by the
// conversion to double.
std::optional<double> Run::value(Metric metric) const {
  const MetricInfo& row = metric_info(metric);
  if (row.source != MetricSource::Simulation && simulated) return std::nullopt;
  const auto held = field_value(row, *this);
  if (!held) return std::nullopt;
  return std::visit([](auto v) { return static_cast<double>(v); }, *held);
}

const char* outcome_key(Outcome outcome) {
  for (const auto& row : kOutcomes) {
    if (row.outcome == outcome) return row.key;
  }
  return "?";
}

// The inverse of outcome_key. A key without a row, the "?" of outcome_key included, gives nothing,
// so the caller decides what an unknown key means.
std::optional<Outcome> outcome_from_key(std::string_view key) {
  for (const auto& row : kOutcomes) {
    if (row.key == key) return row.outcome;
  }
  return std::nullopt;
}

std::vector<Outcome> every_outcome() {
  std::vector<Outcome> all;
  for (const auto& row : kOutcomes) all.push_back(row.outcome);
  return all;
}

std::string ending_text(Outcome outcome, int exit_status, int signal) {
  if (is_user_command(outcome)) return user_command_ending(outcome, exit_status, signal);
  if (outcome == Outcome::Signal) return "killed by " + signal_text(signal);
  if (outcome == Outcome::ExitStatus) return fmt::format("exit status {}", exit_status);
  return outcome_name(outcome);
}

std::string ending_text(const Run& run) {
  std::string text = ending_text(run.outcome, run.exit_status, run.signal);
  // A warm-up run that went well reads plain "ok"; the Failure overload needs no such test, as it
  // describes a failure to begin with.
  if (run.warmup && run.outcome != Outcome::Ok) text += kInWarmup;
  return text;
}

std::string ending_text(const Failure& failure) {
  std::string text = ending_text(failure.outcome, failure.exit_status, failure.signal);
  if (failure.warmup) text += kInWarmup;
  return text;
}

std::string failure_reason(const Failure& failure) {
  std::string text;
  for (const auto& row : kOutcomes) {
    if (row.outcome == failure.outcome) text = row.reason;
  }
  if (failure.outcome == Outcome::Signal) text += ": " + signal_text(failure.signal);
  if (failure.outcome == Outcome::ExitStatus) text += fmt::format(" {}", failure.exit_status);
  if (is_user_command(failure.outcome)) {
    // Assigned, not appended: the ending already opens with the same words as the row's reason.
    text = user_command_ending(failure.outcome, failure.exit_status, failure.signal);
  }
  if (failure.outcome == Outcome::OutputMismatch) text += fmt::format(" at line {}", failure.line);
  if (failure.outcome == Outcome::SpawnFailed && !failure.start_error.empty()) {
    text += ": " + failure.start_error;
  }
  if (failure.warmup) text += kInWarmup;
  return text;
}

// The runtime line gives milliseconds to three places; a count moves by whole
// units; the other measures are fine enough to have no step that matters.
static double resolution_of(const MetricInfo& row) {
  if (row.metric == Metric::Runtime) return kRuntimeResolutionMs;
  return row.count ? 1 : 0;
}

// Groups the runs by benchmark once, then summarizes every metric that has values. A metric
// without any gets no entry, so readers of the stats must expect one to be missing.
void compute_stats(Results& results) {
  const RunsOf runs_of = runs_by_benchmark(results);
  for (std::size_t i = 0; i < results.benchmarks.size(); ++i) {
    BenchmarkResult& result = results.benchmarks[i];
    // Lets this be called again after more runs were added without doubling the entries.
    result.stats.clear();
    for (const MetricInfo& row : kMetrics) {
      const std::vector<double> values = measured_values(results, runs_of[i], row.metric);
      if (!values.empty()) {
        result.stats.push_back({row.metric, summarize(values, resolution_of(row))});
      }
    }
    // Outliers are flagged where they lie and stay in every statistic.
    if (const Stats* runtime = stats_of(result, Metric::Runtime)) {
      // A second pass, because a run can be judged an outlier only against the finished summary of
      // all of them.
      for (std::size_t at : runs_of[i]) {
        Run& run = results.runs[at];
        if (is_measured(run)) run.outlier = is_outlier(run.runtime_ms, *runtime);
      }
    }
  }
}

// The lists hold positions in `results.runs`, in ascending order, and go stale once runs are
// removed or reordered. A benchmark without runs keeps an empty list.
RunsOf runs_by_benchmark(const Results& results) {
  RunsOf runs_of(results.benchmarks.size());
  for (std::size_t at = 0; at < results.runs.size(); ++at) {
    const std::size_t benchmark = results.runs[at].benchmark;
    // A run naming a benchmark that is not in the results is left out of every list.
    if (benchmark < runs_of.size()) runs_of[benchmark].push_back(at);
  }
  return runs_of;
}

// The result can be shorter than `runs`: uncounted runs and those without this metric are skipped,
// so its positions do not match those of `runs`.
std::vector<double> measured_values(const Results& results, std::span<const std::size_t> runs,
                                    Metric metric) {
  std::vector<double> values;
  for (std::size_t at : runs) {
    const Run& run = results.runs[at];
    if (!is_counted(run)) continue;
    if (auto v = run.value(metric)) values.push_back(*v);
  }
  return values;
}

// Gives the same values as the overload above without an index, at the cost of a scan over all the
// runs; compute_stats uses the other to avoid that scan per benchmark and metric.
std::vector<double> measured_values(const Results& results, std::size_t benchmark, Metric metric) {
  std::vector<double> values;
  for (const Run& run : results.runs) {
    if (run.benchmark != benchmark || !is_counted(run)) continue;
    if (auto v = run.value(metric)) values.push_back(*v);
  }
  return values;
}

std::vector<double> measured_runtimes(const Results& results, std::size_t benchmark) {
  return measured_values(results, benchmark, Metric::Runtime);
}

// The round counts at which the results are looked at. Detection takes precedence over precision
// when both are set; with neither there is a single look, after the fixed number of runs.
std::vector<std::size_t> precision_looks(const Options& options) {
  // No pair stops before the first look, so --min-runs moves it.
  const auto first_look = [&options](std::size_t fallback) {
    return options.min_runs > 0 ? static_cast<std::size_t>(options.min_runs) : fallback;
  };
  if (options.detect_percent) {
    const std::size_t last =
        options.max_runs > 0 ? static_cast<std::size_t>(options.max_runs) : kDefaultDetectMaxRounds;
    return look_rounds(first_look(kDetectFirstLookRounds), last, kDetectLookGrowth);
  }
  if (!options.precision_percent) return {static_cast<std::size_t>(options.runs)};
  const std::size_t last =
      options.max_runs > 0 ? static_cast<std::size_t>(options.max_runs) : kDefaultMaxRounds;
  return look_rounds(first_look(kFirstLookRounds), last);
}

// One share per look, so the count is taken from precision_looks itself and both must be given the
// same options.
LookShares look_shares(const Options& options) {
  const std::size_t looks = precision_looks(options).size();
  return options.detect_percent ? final_heavy_shares(looks) : even_shares(looks);
}

double detection_power(const Options& options) {
  return options.detect_percent ? kDetectStopPower : kDetectionPower;
}

// Takes pieces "N" or "N-M" split by commas and keeps their order and duplicates: "0-2,5" gives 0,
// 1, 2, 5. The first bad piece fails the whole list.
std::expected<std::vector<int>, std::string> parse_cpu_list(const std::string& text) {
  std::vector<int> cpus;
  std::size_t start = 0;
  // With `<=`, an empty text or a trailing comma still yields one last empty piece, which fails to
  // parse and is reported.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    int lo = -1, hi = -1;
    const char* p = piece.data();
    const char* stop = p + piece.size();
    auto [after_lo, e1] = std::from_chars(p, stop, lo);
    // from_chars reads a minus sign, so "-1" parses and must be turned down by its value.
    bool ok = e1 == std::errc() && lo >= 0;
    if (ok && after_lo != stop) {
      // Skips one character before it is known to be '-'; that stays within the piece because
      // `after_lo` is not at its end. "3-" fails on the empty rest, "3x5" on the separator and
      // "4-2" on the order.
      auto [after_hi, e2] = std::from_chars(after_lo + 1, stop, hi);
      ok = *after_lo == '-' && e2 == std::errc() && after_hi == stop && hi >= lo;
    } else {
      hi = lo;
    }
    // `hi` is the larger end, so this one test keeps every number of the piece within a cpu_set_t
    // and bounds the loop below.
    if (!ok || hi >= CPU_SETSIZE)
      return std::unexpected("--cpu: bad CPU list piece '" + piece + "'");
    for (int cpu = lo; cpu <= hi; ++cpu) cpus.push_back(cpu);
    // After the last piece this is one past the size, which ends the loop.
    start = end + 1;
  }
  return cpus;
}

// Joins neighbours that ascend by one: for 0, 1, 2, 5 the first pass reaches j = 2 and writes
// "0-2", the next writes "5", giving "0-2,5". Nothing is sorted, so 2, 1 stays "2,1". An empty
// list gives an empty text, which parse_cpu_list does not accept back.
std::string format_cpu_list(const std::vector<int>& cpus) {
  std::string text;
  for (std::size_t i = 0; i < cpus.size();) {
    std::size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += j == i ? fmt::format("{}", cpus[i]) : fmt::format("{}-{}", cpus[i], cpus[j]);
    i = j + 1;
  }
  return text;
}

}  // namespace ixo::bench
