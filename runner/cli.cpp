// Each subcommand is a row of kCommands: a name, what --help says, whether it
// takes the measuring options, and the function that carries it out, so one
// more subcommand or option is one more row or one more line in
// add_measure_options (or the row's own option function). Usage errors are one line naming the
// argument and exit status 2.
#include "runner/cli.hpp"

#include <fmt/format.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>

#include "runner/check/elf_check.hpp"
#include "runner/check/section_sizes.hpp"
#include "runner/compare/judge.hpp"
#include "runner/measure/counters.hpp"
#include "runner/measure/environment.hpp"
#include "runner/measure/pairing.hpp"
#include "runner/measure/progress.hpp"
#include "runner/measure/session.hpp"
#include "runner/measure/shard.hpp"
#include "runner/measure/suite.hpp"
#include "runner/report/csv.hpp"
#include "runner/report/gbench_json.hpp"
#include "runner/report/html.hpp"
#include "runner/report/hyperfine_json.hpp"
#include "runner/report/json.hpp"
#include "runner/report/json_read.hpp"
#include "runner/report/markdown.hpp"
#include "runner/report/merge.hpp"
#include "runner/report/output_file.hpp"
#include "runner/report/suite_files.hpp"
#include "runner/report/terminal.hpp"
#include "runner/results/database.hpp"
#include "runner/results/history_command.hpp"
#include "runner/results/noise.hpp"
#include "runner/results/record.hpp"

namespace ixo::bench {
namespace fs = std::filesystem;

namespace {

struct UsageError {
  std::string message;
};

struct Invocation {
  Options options;
  std::vector<std::string> thresholds;  // --threshold as given, read by read_thresholds
  std::string metric = "runtime";
  int sim_runs = -1;  // -1: not given
  bool no_counters = false;
  std::string cpu_list;
  bool no_output_check = false;
  std::vector<std::string> paths;
  results::HistoryRequest history;
  bool history_json = false;
  std::string shard;            // --shard as given, resolved after parsing
  std::string report_metric;    // report: judge again on this metric; empty: the file's
  std::optional<double> fdr_q;  // --fdr as given
  bool no_fdr = false;
};

// Set by SIGINT while measuring; the runner stops after the current run.
volatile std::sig_atomic_t interrupt_requested = 0;

void request_interrupt(int) { interrupt_requested = 1; }

// The host built beside the runner: bin/ixo-host beside an installed
// bin/ixo-bench, or build/host beside build/ixo-bench. ixo-host comes
// first: beside /usr/bin/ixo-bench, /usr/bin/host is the DNS tool.
fs::path default_host() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path dir = ec ? fs::path(".") : self.parent_path();
  for (const char* name : {"ixo-host", "host"}) {
    if (fs::exists(dir / name, ec)) return dir / name;
  }
  return dir / "host";
}

// A number no smaller than `least`, with a message a person can read.
template <typename T>
CLI::Validator at_least(T least, const char* name) {
  return CLI::Validator(
      [least](std::string& text) -> std::string {
        T value{};
        if (CLI::detail::lexical_cast(text, value) && value >= least) return "";
        return fmt::format("needs a number of at least {}, not {}", least, text);
      },
      name);
}

// At most `most`: the runs of a benchmark are counted in sizes, and a
// count no one means is refused before it can wrap around.
template <typename T>
CLI::Validator at_most(T most, const char* name) {
  return CLI::Validator(
      [most](std::string& text) -> std::string {
        T value{};
        if (CLI::detail::lexical_cast(text, value) && value <= most) return "";
        return fmt::format("needs a number of at most {}, not {}", most, text);
      },
      name);
}

inline constexpr int kMostRuns = 1'000'000;

// The same thresholds judge a comparison's pairs and a history's labels:
// PERCENT sets the noise threshold of metrics that vary from run to run,
// exact=PERCENT the one of counts (instructions), which repeat exactly.
void add_threshold_option(CLI::App& app, std::vector<std::string>& thresholds) {
  app.add_option("--threshold", thresholds,
                 "Noise threshold in percent: a verdict other than no significant difference "
                 "needs the whole interval beyond it. exact=PERCENT sets the threshold of counts "
                 "that repeat, such as instructions (default 0.1); give both as two --threshold")
      ->type_name("PERCENT")
      ->default_str("1")
      ->allow_extra_args(false);
}

// A percentage of 0 or more, as text.
std::optional<double> percentage(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value >= 0)) {
    return std::nullopt;
  }
  return value;
}

std::expected<void, UsageError> read_thresholds(const std::vector<std::string>& given,
                                                double& noise, double& exact) {
  for (const std::string& text : given) {
    const bool is_exact = text.starts_with("exact=");
    const auto value = percentage(is_exact ? std::string_view(text).substr(6) : text);
    if (!value) {
      return std::unexpected(UsageError{fmt::format(
          "--threshold: needs a percentage of 0 or more, or exact=PERCENT, not {}", text)});
    }
    (is_exact ? exact : noise) = *value;
  }
  return {};
}

void add_metric_option(CLI::App& app, std::string& metric) {
  app.add_option("--metric", metric,
                 "The metric that decides the verdicts, the geometric mean, the exit status and "
                 "the gate: " +
                     metric_names())
      ->capture_default_str()
      ->type_name("NAME");
}

std::expected<Metric, UsageError> read_metric(const std::string& name) {
  if (auto metric = metric_named(name)) return *metric;
  return std::unexpected(
      UsageError{fmt::format("--metric: {} is not a metric (one of {})", name, metric_names())});
}

// Which machine a session is recorded under and which part of the suite it
// measures: what a team running one suite on several machines needs.
void add_team_options(CLI::App& app, Invocation& in) {
  app.add_option("--machine", in.options.machine,
                 "The machine the runs are recorded and judged under (default: the host name "
                 "and CPU model)")
      ->type_name("NAME");
  app.add_option("--shard", in.shard,
                 "Measure the K-th of N parts of the suite, split by benchmark name; auto takes "
                 "K and N from Slurm, GitLab or a Kubernetes indexed job")
      ->type_name("K/N|auto");
}

// The files every command that has results can write: the measuring ones and
// report, which renders a saved JSON report again.
void add_report_options(CLI::App& app, Options& o) {
  app.add_option("--json", o.json, "Write every run and the statistics as JSON to FILE")
      ->type_name("FILE");
  app.add_option("--csv", o.csv, "Write one row per run as CSV to FILE")->type_name("FILE");
  app.add_option("--markdown", o.markdown, "Write the tables as Markdown to FILE")
      ->type_name("FILE");
  app.add_option("--html", o.html, "Write a self-contained page with plots to FILE")
      ->type_name("FILE");
  app.add_option("--gbench-json", o.gbench_json,
                 "Write Google Benchmark's JSON to FILE (compare: one file per suite, "
                 "FILE with .A, .B, ... before the extension)")
      ->type_name("FILE");
  app.add_option("--hyperfine-json", o.hyperfine_json,
                 "Write hyperfine's JSON to FILE (compare: one file per suite, as --gbench-json)")
      ->type_name("FILE");
}

// The false-discovery control of the verdicts, for measuring and for
// judging a saved report again.
void add_fdr_options(CLI::App& app, Invocation& in) {
  CLI::Option* q = app.add_option("--fdr", in.fdr_q,
                                  "Keep the expected share of false verdicts among all verdicts "
                                  "under Q (Benjamini-Hochberg over every pair and build; "
                                  "default 0.05)")
                       ->type_name("Q")
                       ->check(CLI::Range(0.0, 1.0).description("in (0, 1)"));
  app.add_flag("--no-fdr", in.no_fdr,
               "Judge each pair's p-value on its own against Q, uncorrected for their number")
      ->excludes(q);
}

// Rounds chosen from the data: looks at 10, 30, 90, ... rounds, each pair
// stopping once precise enough, the last look at --max-runs.
void add_precision_options(CLI::App& app, Options& o, CLI::Option* runs) {
  CLI::Option* precision =
      app.add_option("--precision", o.precision_percent,
                     "Add rounds until every pair's interval (every benchmark's, for run) has a "
                     "half-width under PERCENT of its ratio, instead of --runs")
          ->type_name("PERCENT")
          ->check(CLI::PositiveNumber)
          ->excludes(runs);
  app.add_option("--max-runs", o.max_runs,
                 "With --precision: the most rounds of any benchmark (default 270)")
      ->type_name("N")
      ->check(at_least(1, "POSITIVE"))
      ->needs(precision);
  app.add_option("--max-time", o.max_time_seconds,
                 "With --precision: stop adding rounds after SECONDS of measuring")
      ->type_name("SECONDS")
      ->check(CLI::PositiveNumber)
      ->needs(precision);
}

void add_measure_options(CLI::App& app, Invocation& in) {
  Options& o = in.options;
  add_threshold_option(app, in.thresholds);
  add_fdr_options(app, in);
  add_metric_option(app, in.metric);
  app.add_option("--sim-runs", in.sim_runs,
                 "Runs of each benchmark under callgrind, in the same rounds, for the simulation "
                 "metrics (default 2 with a sim- metric, else none)")
      ->type_name("N")
      ->check(at_least(0, "NONNEGATIVE"));
  app.add_flag("--no-counters", in.no_counters,
               "Do not ask the host for the window's instruction and cycle counts");
  app.add_option("--host", o.host, "The host to run every module under")->capture_default_str();
  CLI::Option* runs = app.add_option("--runs", o.runs, "Measured runs of each benchmark")
                          ->capture_default_str()
                          ->check(at_least(1, "POSITIVE"))
                          ->check(at_most(kMostRuns, ""));
  add_precision_options(app, o, runs);
  app.add_flag("--history-threshold", o.history_threshold,
               "With --db: judge each benchmark's runtime against the larger of --threshold and "
               "how far the same module's median moved between sessions in the database");
  app.add_option("--warmup", o.warmup, "Runs of each benchmark before measuring, discarded")
      ->capture_default_str()
      ->check(at_least(0, "NONNEGATIVE"))
      ->check(at_most(kMostRuns, ""));
  app.add_option("--seed", o.seed, "Seed of the run order and the bootstrap")
      ->capture_default_str();
  app.add_option("--timeout", o.timeout_seconds,
                 "Seconds a run may take before it is killed with its process group and fails "
                 "as timeout (0: no limit)")
      ->capture_default_str()
      ->check(at_least(0.0, "NONNEGATIVE"));
  app.add_option("--cpu", in.cpu_list, "Pin every run (not the runner) to these CPUs (e.g. 2,4-7)")
      ->type_name("LIST");
  add_report_options(app, o);
  app.add_flag("--no-output-check", in.no_output_check,
               "Accept any standard output instead of the first run's and expected.txt");
  app.add_option("--db", o.db,
                 "Append every measured run to the results database: an SQLite FILE, or a "
                 "PostgreSQL server as postgresql://...")
      ->type_name("FILE|URL");
  app.add_option("--label", o.labels,
                 "Label of the runs in the database (default: the first 12 hex digits of the "
                 "module's SHA-256); compare takes A=TEXT, B=TEXT, C=TEXT, ..., one per suite")
      ->type_name("TEXT")
      ->allow_extra_args(false);
  add_team_options(app, in);
}

void add_history_options(CLI::App& app, Invocation& in) {
  results::HistoryRequest& h = in.history;
  app.add_option("--db", h.db, "The results database to read: an SQLite FILE, or postgresql://...")
      ->type_name("FILE|URL")
      ->required();
  add_threshold_option(app, in.thresholds);
  add_metric_option(app, in.metric);
  app.add_option("--seed", h.seed, "Seed of the bootstrap")->capture_default_str();
  app.add_option("--html", h.html, "Write a self-contained page with a trend plot per benchmark")
      ->type_name("FILE");
  app.add_flag("--json", in.history_json, "Print the history as JSON instead of tables");
  app.add_option("--machine", h.machine,
                 "Only the runs of this machine (default: every machine's, "
                 "each judged on its own)")
      ->type_name("NAME");
  app.add_option("--baseline", h.baseline, "The gate: the label to judge against")
      ->type_name("LABEL");
  app.add_option("--against", h.against, "The gate: the label judged")->type_name("LABEL");
  app.add_option("--fail-above", h.fail_above_percent,
                 "The gate: exit 1 when a benchmark is slower than the baseline by more than "
                 "PERCENT, its whole interval above it")
      ->type_name("PERCENT")
      ->check(at_least(0.0, "NONNEGATIVE"));
}

// The options that need more than CLI11's checks: the thresholds, the
// metric and what it asks of the runs.
std::expected<void, UsageError> read_invocation(Invocation& in) {
  Options& o = in.options;
  if (auto read = read_thresholds(in.thresholds, o.threshold_percent, o.exact_threshold_percent);
      !read) {
    return read;
  }
  in.history.threshold_percent = o.threshold_percent;
  in.history.exact_threshold_percent = o.exact_threshold_percent;
  auto metric = read_metric(in.metric);
  if (!metric) return std::unexpected(metric.error());
  o.metric = *metric;
  in.history.metric = *metric;
  const MetricInfo& info = metric_info(o.metric);
  o.counters = !in.no_counters;
  if (info.source == MetricSource::Counters && !o.counters) {
    return std::unexpected(UsageError{
        fmt::format("--metric {}: needs the counters that --no-counters turns off", info.name)});
  }
  const bool simulated = info.source == MetricSource::Simulation;
  o.sim_runs = in.sim_runs >= 0 ? in.sim_runs : simulated ? kDefaultSimRuns : 0;
  if (simulated && o.sim_runs == 0) {
    return std::unexpected(UsageError{
        fmt::format("--metric {}: needs runs under callgrind, not --sim-runs 0", info.name)});
  }
  return {};
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm;
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The CPUs asked for must be ones the runner may give its runs; the runner
// itself stays unpinned, so reading the pipes never shares a CPU with a
// timed run.
std::expected<void, UsageError> check_cpus(const std::vector<int>& cpus) {
  if (cpus.empty()) return {};
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
  for (int cpu : cpus) {
    if (!CPU_ISSET(cpu, &allowed)) {
      return std::unexpected(UsageError{"--cpu: CPUs " + format_cpu_list(cpus) +
                                        " are not available to this process"});
    }
  }
  return {};
}

// Checks one module and writes what it found to out, "PATH: ok" for nothing
// when say_ok; false when the module has an error or cannot be read.
bool check_and_show(const std::string& path, std::FILE* out, bool say_ok) {
  if (is_suite(path)) {
    std::fprintf(out,
                 "%s: error: no libapp.so in it; it holds benchmark folders (a suite): give them, "
                 "%s/*\n",
                 path.c_str(), path.c_str());
    return false;
  }
  auto findings = check_module(path);
  if (!findings) {
    std::fprintf(out, "%s: error: %s\n", path.c_str(), findings.error().c_str());
    return false;
  }
  const std::string text = render_findings(path, *findings);
  std::fputs(text.empty() && say_ok ? (path + ": ok\n").c_str() : text.c_str(), out);
  return !has_errors(*findings);
}

// The check of every module before any run: errors stop, warnings are shown.
bool modules_pass_check(const Results& results) {
  bool ok = true;
  // Once per module: the inputs of one folder share it.
  std::vector<fs::path> checked;
  for (const BenchmarkResult& r : results.benchmarks) {
    if (std::find(checked.begin(), checked.end(), r.benchmark.module) != checked.end()) continue;
    checked.push_back(r.benchmark.module);
    ok = check_and_show(r.benchmark.module, stderr, false) && ok;
  }
  return ok;
}

// Every report file of the measuring commands: the option naming it and how
// its text is made. Each is prepared before the first run and written once
// measuring is done.
struct ReportRow {
  const char* option;
  std::optional<fs::path> Options::*path;
  std::string (*render)(const Results&);
};

constexpr ReportRow kReports[] = {
    {"--json", &Options::json, render_json},
    {"--csv", &Options::csv, render_csv},
    {"--markdown", &Options::markdown, render_markdown},
    {"--html", &Options::html, render_html},
};

// The exports in other tools' formats hold one suite each: a comparison
// writes one file per suite (suite_files.hpp).
struct ExportRow {
  const char* option;
  std::optional<fs::path> Options::*path;
  std::string (*render)(const Results&, std::string_view suite);
};

constexpr ExportRow kExports[] = {
    {"--gbench-json", &Options::gbench_json, render_gbench_json},
    {"--hyperfine-json", &Options::hyperfine_json, render_hyperfine_json},
};

struct PreparedReport {
  OutputFile file;
  std::function<std::string(const Results&)> render;
};

// Each report's file checked writable, before anything is measured.
std::expected<std::vector<PreparedReport>, UsageError> prepare_reports(const Results& results) {
  const Options& options = results.options;
  std::vector<PreparedReport> prepared;
  for (const ReportRow& row : kReports) {
    const std::optional<fs::path>& path = options.*row.path;
    if (!path) continue;
    auto file = OutputFile::prepare(*path);
    if (!file) return std::unexpected(UsageError{std::string(row.option) + ": " + file.error()});
    prepared.push_back({std::move(*file), row.render});
  }
  for (const ExportRow& row : kExports) {
    const std::optional<fs::path>& path = options.*row.path;
    if (!path) continue;
    for (const std::string& suite : suites_of(results)) {
      auto file = OutputFile::prepare(suite_path(*path, suite));
      if (!file) return std::unexpected(UsageError{std::string(row.option) + ": " + file.error()});
      prepared.push_back({std::move(*file), [render = row.render, suite](const Results& r) {
                            return render(r, suite);
                          }});
    }
  }
  return prepared;
}

// Every report, each whole or not at all; false when any could not be written.
bool write_reports(const std::vector<PreparedReport>& reports, const Results& results) {
  bool written = true;
  for (const PreparedReport& report : reports) {
    if (auto done = report.file.write(report.render(results)); !done) {
      std::fprintf(stderr, "ixo-bench: cannot write a report: %s\n", done.error().c_str());
      written = false;
    }
  }
  return written;
}

// Colour only for a person at a terminal that draws it, and never against
// NO_COLOR (set to anything but the empty string).
bool colour_on(std::FILE* stream) {
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && *no_colour != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  return isatty(fileno(stream)) == 1;
}

// What follows the header on standard output once measuring is done.
std::string render_tables(const Results& results, bool colour) {
  std::string out = "\n" + render_runtime_table(results);
  if (const std::string metrics = render_metric_table(results); !metrics.empty()) {
    out += "\n" + metrics;
  }
  const std::string failures = render_failures(results);
  if (!failures.empty()) out += "\n" + failures;
  if (!results.comparisons.empty()) {
    out += "\n" + render_comparison(results, colour);
    const std::string precision = render_precision(results);
    if (!precision.empty()) out += "\n" + precision;
    const std::string metrics = render_metrics(results);
    if (!metrics.empty()) out += "\n" + metrics;
    const std::string functions = render_function_changes(results);
    if (!functions.empty()) out += "\n" + functions;
  }
  return out;
}

bool any_failed(const Results& results) {
  for (const BenchmarkResult& r : results.benchmarks) {
    if (r.runs_failed > 0) return true;
  }
  return false;
}

// valgrind by the PATH, as a shell would find it; empty when it is not there.
std::string find_in_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = std::min(dirs.find(':'), dirs.size());
    const fs::path candidate = fs::path(std::string(dirs.substr(0, colon))) / name;
    if (!dirs.substr(0, colon).empty() && access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
    dirs.remove_prefix(std::min(colon + 1, dirs.size()));
  }
  return "";
}

// The counters and the simulator, before anything runs: a metric that
// cannot be measured here is a usage error naming why.
std::expected<void, UsageError> metric_ready(Results& results) {
  const Options& o = results.options;
  const MetricInfo& info = metric_info(o.metric);
  if (o.counters) {
    const CounterSupport counters = probe_counters();
    results.environment.counters = counters.available;
    results.environment.counters_reason = counters.reason;
  } else {
    results.environment.counters_reason = "turned off (--no-counters)";
  }
  if (info.source == MetricSource::Counters && !results.environment.counters) {
    return std::unexpected(UsageError{fmt::format("--metric {}: counters unavailable: {}",
                                                  info.name, results.environment.counters_reason)});
  }
  if (o.sim_runs > 0) {
    results.environment.valgrind = find_in_path("valgrind");
    if (results.environment.valgrind.empty()) {
      return std::unexpected(
          UsageError{"--sim-runs: runs under callgrind need valgrind, which is not in PATH"});
    }
  }
  return {};
}

// With --history-threshold: every pair's noise from the database, this
// session's runs included.
std::expected<void, std::string> read_history_thresholds(Results& results) {
  if (!results.options.history_threshold || !results.options.db) return {};
  std::vector<std::string> names;
  for (const Comparison& c : results.comparisons) {
    for (const Pair& p : c.pairs) names.push_back(p.name);
  }
  auto thresholds = results::thresholds_from_database(*results.options.db, names);
  if (!thresholds) return std::unexpected(thresholds.error());
  results.options.benchmark_thresholds = std::move(*thresholds);
  return {};
}

// With --precision: the looks, which benchmarks each look finds precise
// enough, and the time limit.
void add_precision_hooks(const Options& options, MeasureHooks& hooks) {
  if (!options.precision_percent) return;
  hooks.looks = precision_looks(options);
  hooks.look = [](const Results& results) { return precise_benchmarks(results); };
  hooks.max_seconds = options.max_time_seconds;
}

// Environment, check, measuring, the terminal and every report asked for.
void read_module_sizes(Results& results) {
  for (BenchmarkResult& r : results.benchmarks) {
    if (auto sizes = section_sizes(r.benchmark.module)) {
      r.size = ModuleSize{sizes->text, sizes->data, sizes->bss};
    }
  }
}

// A database path the user must fix (exit 2): missing where it must exist,
// no file one can open or write, not a results database, or one of a newer
// runner. A database that fails while it is used (busy, corrupt, I/O) is a
// failure like a failed run (exit 1).
bool is_usage(results::StoreError error) {
  using results::StoreError;
  for (StoreError e : {StoreError::NoSuchFile, StoreError::CannotOpen, StoreError::NotADatabase,
                       StoreError::NewerSchema, StoreError::ReadOnly}) {
    if (e == error) return true;
  }
  return false;
}

std::expected<int, UsageError> measure_and_report(Results& results) {
  if (access(results.options.host.c_str(), X_OK) != 0) {
    return std::unexpected(
        UsageError{"--host: " + results.options.host.string() + " is not an executable file"});
  }
  if (auto ours = check_host(results.options.host); !ours) {
    return std::unexpected(UsageError{"--host: " + ours.error()});
  }
  if (auto pinned = check_cpus(results.options.cpus); !pinned) {
    return std::unexpected(pinned.error());
  }
  if (!results.options.labels.empty() && !results.options.db) {
    return std::unexpected(UsageError{"--label: names runs in a database, so it needs --db FILE"});
  }
  auto labels = parse_labels(results.command, results.options.labels);
  if (!labels) return std::unexpected(UsageError{labels.error()});
  auto reports = prepare_reports(results);
  if (!reports) return std::unexpected(reports.error());
  std::optional<Recorder> recorder;
  if (results.options.db) {
    auto opened = Recorder::open(*results.options.db);
    if (!opened && is_usage(opened.error().error)) {
      return std::unexpected(UsageError{opened.error().message});
    }
    if (!opened) {
      std::fprintf(stderr, "ixo-bench: %s\n", opened.error().message.c_str());
      return kExitFailedRuns;
    }
    recorder.emplace(std::move(*opened));
  }
  results.started_utc = utc_now();
  results.environment = read_environment();
  if (auto ready = metric_ready(results); !ready) return std::unexpected(ready.error());
  // The affinity every run has: the runner's own, or the CPUs it pins them to.
  if (!results.options.cpus.empty()) results.environment.affinity = results.options.cpus;
  if (results.options.machine) results.environment.machine = *results.options.machine;
  results.environment.warnings = environment_warnings(results.environment);
  if (results.options.shard && results.benchmarks.empty()) {
    // Still a part of the suite: its (empty) reports say that it was run.
    std::fprintf(stderr, "ixo-bench: shard %s holds none of these benchmarks: nothing to measure\n",
                 shard_text(*results.options.shard).c_str());
  }
  if (!modules_pass_check(results)) {
    std::fprintf(stderr, "ixo-bench: not measuring: fix the errors above\n");
    return kExitFailedRuns;
  }
  read_module_sizes(results);
  // The header comes before the first run, so a user who started the wrong
  // thing sees it at once; it holds the warnings, which go to standard error
  // as well when standard output is not the terminal the user watches.
  std::fputs(render_header(results).c_str(), stdout);
  std::fflush(stdout);
  if (isatty(STDOUT_FILENO) != 1) {
    for (const std::string& w : results.environment.warnings)
      std::fprintf(stderr, "%s\n", w.c_str());
  }

  MeasureHooks hooks;
  std::optional<std::string> store_failure;
  if (recorder) {
    if (auto begun = recorder->begin(results, *labels); !begun) {
      std::fprintf(stderr, "ixo-bench: %s\n", begun.error().c_str());
      return kExitFailedRuns;
    }
    // A database that stops taking rows ends the measuring: runs it cannot
    // keep are not what was asked for.
    hooks.round_done = [&](std::span<const Run> runs) {
      auto appended = recorder->append(runs);
      if (!appended) store_failure = appended.error();
      return appended.has_value();
    };
  }
  interrupt_requested = 0;
  hooks.stop = &interrupt_requested;
  // Once only: a second Ctrl-C ends the runner at once, and the database
  // still holds every round appended before it.
  struct sigaction on_interrupt = {};
  on_interrupt.sa_handler = request_interrupt;
  on_interrupt.sa_flags = SA_RESETHAND;
  sigemptyset(&on_interrupt.sa_mask);
  struct sigaction before = {};
  sigaction(SIGINT, &on_interrupt, &before);

  add_precision_hooks(results.options, hooks);
  const std::size_t most_runs = results.options.precision_percent
                                    ? precision_looks(results.options).back()
                                    : static_cast<std::size_t>(results.options.runs);
  const std::size_t total =
      results.benchmarks.size() * (most_runs + static_cast<std::size_t>(results.options.warmup));
  Progress progress(total);
  measure(results, progress, hooks);
  sigaction(SIGINT, &before, nullptr);
  if (auto read = read_history_thresholds(results); !read) {
    std::fprintf(stderr, "ixo-bench: --history-threshold: %s\n", read.error().c_str());
  }
  if (!results.comparisons.empty()) judge_pairs(results);
  if (store_failure) {
    std::fprintf(stderr, "ixo-bench: stopped measuring: %s\n", store_failure->c_str());
  }
  const bool interrupted = results.interrupted && !store_failure;
  if (interrupted) {
    std::fprintf(stderr, "ixo-bench: interrupted: reporting the %zu runs measured so far\n",
                 results.runs.size());
  }
  if (recorder) {
    std::fprintf(stderr, "ixo-bench: %zu runs appended to %s\n", recorder->appended(),
                 results::database_name(*results.options.db).c_str());
  }

  std::fputs(render_tables(results, colour_on(stdout)).c_str(), stdout);
  std::fflush(stdout);

  const bool written = write_reports(*reports, results);
  if (interrupted) return kExitInterrupted;
  return any_failed(results) || !written || store_failure ? kExitFailedRuns : kExitOk;
}

// The benchmarks of this session's part of the suite (all without
// --shard); the shard keeps the names of the whole suite, `also` included,
// so the parts can be joined and their gaps named.
std::vector<Benchmark> take_shard(const std::vector<Benchmark>& benchmarks,
                                  std::optional<Shard>& shard, const std::vector<Benchmark>& also) {
  if (!shard) return benchmarks;
  for (const auto* list : {&benchmarks, &also}) {
    for (const Benchmark& b : *list) shard->names.push_back(b.name);
  }
  std::sort(shard->names.begin(), shard->names.end());
  shard->names.erase(std::unique(shard->names.begin(), shard->names.end()), shard->names.end());
  std::vector<Benchmark> part;
  for (const Benchmark& b : benchmarks) {
    if (shard_of(b.name, shard->count) == shard->index) part.push_back(b);
  }
  return part;
}

std::expected<int, UsageError> command_run(Invocation& in) {
  if (!in.thresholds.empty()) {
    return std::unexpected(UsageError{
        "--threshold: run judges nothing against anything; it is for compare, report and history"});
  }
  if (in.fdr_q || in.no_fdr) {
    return std::unexpected(UsageError{std::string(in.no_fdr ? "--no-fdr" : "--fdr") +
                                      ": run tests nothing; it is for compare and report"});
  }
  if (in.options.precision_percent) {
    return std::unexpected(
        UsageError{"--precision: run has no pairs whose interval could narrow; it is for compare"});
  }
  if (in.options.history_threshold) {
    return std::unexpected(
        UsageError{"--history-threshold: run judges nothing; it is for compare"});
  }
  Results results;
  results.command = "run";
  results.options = in.options;
  std::vector<Benchmark> benchmarks;
  for (const std::string& path : in.paths) {
    auto found = load_benchmarks(path);
    if (!found) return std::unexpected(UsageError{found.error()});
    benchmarks.insert(benchmarks.end(), found->begin(), found->end());
  }
  for (const Benchmark& b : take_shard(benchmarks, results.options.shard, {})) {
    results.benchmarks.push_back({b, "", std::nullopt, 0, 0, {}, std::nullopt});
  }
  return measure_and_report(results);
}

std::expected<int, UsageError> command_compare(Invocation& in) {
  if (in.paths.size() < 2) {
    return std::unexpected(
        UsageError{"compare: needs at least two suites, SUITE_A SUITE_B [SUITE_C ...]"});
  }
  std::vector<std::vector<Benchmark>> suites;
  for (const std::string& path : in.paths) {
    auto suite = load_suite(path);
    if (!suite) return std::unexpected(UsageError{suite.error()});
    suites.push_back(std::move(*suite));
  }
  Results results;
  results.command = "compare";
  results.options = in.options;
  pair_suites(suites, in.paths, results);
  for (const Comparison& c : results.comparisons) {
    if (c.pairs.empty()) {
      return std::unexpected(UsageError{"compare: no benchmark name is in both " +
                                        in.paths.front() + " and " + c.suite_b.string()});
    }
  }
  if (results.options.shard) {
    // Every suite split by the same names: a pair stays in one part.
    results.benchmarks.clear();
    results.comparisons.clear();
    for (std::vector<Benchmark>& suite : suites) {
      suite = take_shard(suite, results.options.shard, {});
    }
    pair_suites(suites, in.paths, results);
  }
  return measure_and_report(results);
}

// True when some measured run of the file has the metric: a metric the
// file never measured cannot be judged again, only refused.
bool measured_anywhere(const Results& results, Metric metric) {
  return std::any_of(results.runs.begin(), results.runs.end(),
                     [&](const Run& run) { return is_measured(run) && run.value(metric); });
}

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
  if (!in.thresholds.empty()) {
    auto read_again = read_thresholds(in.thresholds, results.options.threshold_percent,
                                      results.options.exact_threshold_percent);
    if (!read_again) return std::unexpected(read_again.error());
  }
  for (auto [to, from] : {std::pair{&results.options.json, &given.json},
                          {&results.options.csv, &given.csv},
                          {&results.options.markdown, &given.markdown},
                          {&results.options.html, &given.html},
                          {&results.options.gbench_json, &given.gbench_json},
                          {&results.options.hyperfine_json, &given.hyperfine_json}}) {
    *to = *from;
  }
  judge_again(results);
  auto reports = prepare_reports(results);
  if (!reports) return std::unexpected(reports.error());
  std::fputs((render_header(results) + render_tables(results, colour_on(stdout))).c_str(), stdout);
  std::fflush(stdout);
  const bool written = write_reports(*reports, results);
  return any_failed(results) || !written ? kExitFailedRuns : kExitOk;
}

// The file's own metric and thresholds unless given here.
void add_report_command_options(CLI::App& app, Invocation& in) {
  add_threshold_option(app, in.thresholds);
  add_fdr_options(app, in);
  add_metric_option(app, in.report_metric);
  add_report_options(app, in.options);
}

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
  for (auto [to, from] : {std::pair{&results.options.json, &in.options.json},
                          {&results.options.csv, &in.options.csv},
                          {&results.options.markdown, &in.options.markdown},
                          {&results.options.html, &in.options.html},
                          {&results.options.gbench_json, &in.options.gbench_json},
                          {&results.options.hyperfine_json, &in.options.hyperfine_json}}) {
    *to = *from;
  }
  auto reports = prepare_reports(results);
  if (!reports) return std::unexpected(reports.error());
  std::fputs((render_header(results) + render_tables(results, colour_on(stdout))).c_str(), stdout);
  std::fflush(stdout);
  const bool missing = !merged->missing_parts.empty() || !merged->missing_names.empty();
  if (missing) {
    std::string names;
    for (const std::string& n : merged->missing_names) names += (names.empty() ? "" : ", ") + n;
    std::string given;
    for (const std::string& p : merged->missing_parts) given += (given.empty() ? "" : ", ") + p;
    std::fprintf(stderr, "ixo-bench: merge: incomplete: part%s %s not given, so %s %s not in it\n",
                 merged->missing_parts.size() == 1 ? "" : "s", given.empty() ? "-" : given.c_str(),
                 names.empty() ? "nothing" : names.c_str(),
                 merged->missing_names.size() == 1 ? "is" : "are");
  }
  const bool written = write_reports(*reports, results);
  return any_failed(results) || !written || missing ? kExitFailedRuns : kExitOk;
}

void add_merge_options(CLI::App& app, Invocation& in) { add_report_options(app, in.options); }

std::expected<int, UsageError> command_check(Invocation& in) {
  bool ok = true;
  for (const std::string& path : in.paths) ok = check_and_show(path, stdout, true) && ok;
  return ok ? kExitOk : kExitFailedRuns;
}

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

// --shard into K of N (from the scheduler's variables for auto); an empty
// --machine would record runs under no machine at all.
std::expected<void, UsageError> resolve_team_options(Invocation& in) {
  if (in.options.machine && in.options.machine->empty()) {
    return std::unexpected(UsageError{"--machine: needs a name, not an empty one"});
  }
  if (in.shard.empty()) return {};
  auto shard = parse_shard(in.shard, [](const char* name) { return std::getenv(name); });
  if (!shard) return std::unexpected(UsageError{shard.error()});
  in.options.shard = std::move(*shard);
  return {};
}

// A password in a connection string given on the command line is starred
// in place once parsed, so `ps` and /proc show it no longer; the
// moment before remains, which PGPASSWORD or ~/.pgpass avoid.
void hide_passwords(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const auto& [begin, end] : results::password_spans(argv[i])) {
      std::fill(argv[i] + begin, argv[i] + end, '*');
    }
  }
}

struct CommandRow {
  const char* name;
  const char* help;
  const char* positional;
  const char* positional_help;
  bool positional_required;
  void (*add_options)(CLI::App&, Invocation&);  // null: none
  std::expected<int, UsageError> (*carry_out)(Invocation&);
};

constexpr CommandRow kCommands[] = {
    {"run", "Measure every benchmark (a folder with libapp.so, or the libapp.so)", "BENCH",
     "Benchmark folders or libapp.so files", true, add_measure_options, command_run},
    {"compare",
     "Measure suites interleaved, pairing benchmarks by folder name, and judge each later suite "
     "against the first",
     "SUITES", "SUITE_A SUITE_B [SUITE_C ...]", true, add_measure_options, command_compare},
    {"report",
     "Render a saved JSON report again (a run, a compare or a merge), judging its verdicts "
     "again under the options given",
     "FILE", "The JSON report (--json) of an earlier run or compare", true,
     add_report_command_options, command_report},
    {"merge",
     "Join the JSON reports of the parts (--shard) of one compare into one report, judging every "
     "pair again together",
     "REPORT", "The JSON reports (--json) of the parts", true, add_merge_options, command_merge},
    {"check", "Report what in a module's ELF file keeps it from running or timing right", "MODULE",
     "libapp.so files or benchmark folders", true, nullptr, command_check},
    {"history",
     "Each benchmark's labels in a results database over time, and the gate for CI "
     "(--baseline, --against, --fail-above)",
     "BENCH", "Benchmark names (default: every one in the database)", false, add_history_options,
     command_history},
};

// Standard output is what a command is for: when it could not be written
// (a full disk, a closed pipe) the command failed, whatever it measured.
int with_output_written(int status) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  const int error = errno;
  std::fprintf(stderr, "ixo-bench: cannot write standard output%s%s\n", error ? ": " : "",
               error ? std::strerror(error) : "");
  return status == kExitOk ? kExitFailedRuns : status;
}

}  // namespace

int run_cli(int argc, char** argv) {
  CLI::App app{"ixo-bench: repeated runs of modules under the host, statistics and comparisons"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("ixo-bench ") + kRunnerVersion,
                       "Print the version and exit");
  Invocation in;
  in.options.host = default_host();
  std::vector<std::pair<CLI::App*, const CommandRow*>> commands;
  for (const CommandRow& row : kCommands) {
    CLI::App* sub = app.add_subcommand(row.name, row.help);
    CLI::Option* positional = sub->add_option(row.positional, in.paths, row.positional_help);
    if (row.positional_required) positional->required();
    if (row.add_options != nullptr) row.add_options(*sub, in);
    commands.emplace_back(sub, &row);
  }
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    for (const CommandRow& row : kCommands) known = known || std::string_view(argv[1]) == row.name;
    if (!known) {
      std::fprintf(
          stderr,
          "ixo-bench: unknown subcommand %s (run, compare, report, merge, check or history)\n",
          argv[1]);
      return kExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    hide_passwords(argc, argv);
    std::fprintf(stderr, "ixo-bench: %s\n", results::without_password(e.what()).c_str());
    return kExitUsage;
  }
  hide_passwords(argc, argv);
  if (!in.cpu_list.empty()) {
    auto cpus = parse_cpu_list(in.cpu_list);
    if (!cpus) {
      std::fprintf(stderr, "ixo-bench: %s\n", cpus.error().c_str());
      return kExitUsage;
    }
    in.options.cpus = *cpus;
  }
  if (auto read = read_invocation(in); !read) {
    std::fprintf(stderr, "ixo-bench: %s\n", read.error().message.c_str());
    return kExitUsage;
  }
  if (auto team = resolve_team_options(in); !team) {
    std::fprintf(stderr, "ixo-bench: %s\n", team.error().message.c_str());
    return kExitUsage;
  }
  in.options.output_check = !in.no_output_check;
  in.options.fdr = !in.no_fdr;
  in.options.fdr_q = in.fdr_q.value_or(in.options.fdr_q);
  in.options.arguments = in.paths;
  for (const auto& [sub, row] : commands) {
    if (!sub->parsed()) continue;
    auto status = row->carry_out(in);
    if (!status) {
      std::fprintf(stderr, "ixo-bench: %s\n", status.error().message.c_str());
      return kExitUsage;
    }
    return with_output_written(*status);
  }
  return kExitUsage;
}

}  // namespace ixo::bench
