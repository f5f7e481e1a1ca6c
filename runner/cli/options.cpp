// Every subcommand's options with the defaults --help shows; one more option
// is one more line in add_measuring_options (or the command's own function),
// and one more report file one more row of report_formats.cpp.
#include "runner/cli/options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "runner/cli/report_formats.hpp"
#include "runner/measure/shard.hpp"
#include "runner/results.hpp"
#include "runner/results/database.hpp"

namespace ixo::bench {
namespace fs = std::filesystem;

namespace {

// A number within one of the ranges a saved report's reader checks too,
// with a message a person can read: which end it missed.
template <typename T>
CLI::Validator within(const NumberRange& range, const char* name) {
  return CLI::Validator(
      [range](std::string& text) -> std::string {
        T value{};
        const bool number = CLI::detail::lexical_cast(text, value);
        if (number && range.holds(static_cast<double>(value))) return "";
        if (range.low_open) {
          return range.high != kNoEnd
                     ? fmt::format("needs a number between {:g} and {:g}, not {}", range.low,
                                   range.high, text)
                     : fmt::format("needs a number above {:g}, not {}", range.low, text);
        }
        // The end it missed, where the range has two; an infinity is past
        // no end written down, so it is told the lower one.
        const bool has_low = range.low != -kNoEnd, has_high = range.high != kNoEnd;
        if ((number && has_high && static_cast<double>(value) > range.low) || !has_low) {
          return fmt::format("needs a number of at most {}, not {}", static_cast<T>(range.high),
                             text);
        }
        return fmt::format("needs a number of at least {}, not {}", static_cast<T>(range.low),
                           text);
      },
      name);
}

// A number no smaller than `least`, for the options a report never holds.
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

// Digits only, within 64 bits: a sign or a wider number would wrap around
// to another seed without a word.
CLI::Validator unsigned_64(const char* name) {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (!text.empty() && text[0] != '-' && text[0] != '+' && error == std::errc() &&
            end == text.data() + text.size()) {
          return "";
        }
        return fmt::format("needs a whole number from 0 to {}, not {}", UINT64_MAX, text);
      },
      name);
}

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

// A threshold, as text: a percentage of 0 or more.
std::optional<double> percentage(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() ||
      !ranges::kThreshold.holds(value)) {
    return std::nullopt;
  }
  return value;
}

void add_metric_option(CLI::App& app, std::string& metric) {
  app.add_option("--metric", metric,
                 "The metric that decides the verdicts, the geometric mean, the exit status and "
                 "the gate: " +
                     metric_names())
      ->capture_default_str()
      ->type_name("NAME");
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
  for (const ReportFormat& format : report_formats()) {
    app.add_option(format.flag, o.*format.path, format.help)->type_name("FILE");
  }
}

// A baseline benchmark the judged build lacks passes, said so.
void add_allow_missing_option(CLI::App& app, bool& allow) {
  app.add_flag("--allow-missing", allow,
               "Accept a benchmark of the baseline that the judged build lacks (listed as "
               "allowed) instead of failing on it");
}

// The false-discovery control of the verdicts, for measuring and for
// judging a saved report again.
void add_fdr_options(CLI::App& app, Invocation& in) {
  CLI::Option* q = app.add_option("--fdr", in.fdr_q,
                                  "Keep the expected share of false verdicts among all verdicts "
                                  "under Q (Benjamini-Hochberg over every pair and build; "
                                  "default 0.05)")
                       ->type_name("Q")
                       ->check(within<double>(ranges::kFdrQ, "in (0, 1)"));
  app.add_flag("--no-fdr", in.no_fdr,
               "Judge each pair's p-value on its own against Q, uncorrected for their number")
      ->excludes(q);
  app.add_flag("--allow-failed", in.options.allow_failed,
               "Give the geometric mean a verdict though a pair had failed runs, judged on the "
               "other pairs and the rounds both members kept (default: no verdict)");
}

// The gate over a comparison, as history has it over two labels: what a
// CI job fails on.
void add_gate_options(CLI::App& app, Options& o) {
  app.add_option("--fail-above", o.fail_above_percent,
                 "The gate: exit 1 when a benchmark is slower than A by more than PERCENT (its "
                 "whole interval above it), or lacks evidence: missing, failed runs (warm-ups "
                 "too), another output, too few runs or a doubtful window")
      ->type_name("PERCENT")
      ->check(at_least(0.0, "NONNEGATIVE"));
  add_allow_missing_option(app, o.allow_missing);
}

// Rounds chosen from the data: looks at 10, 30, 90, ... rounds, each pair
// stopping once precise enough, the last look at --max-runs. A run judges
// no pair, so it takes --detect (one benchmark's interval) but not
// --precision.
void add_precision_options(CLI::App& app, Options& o, CLI::Option* runs, bool judges) {
  CLI::Option* detect =
      app.add_option("--detect", o.detect_percent,
                     judges ? "Add rounds until every pair has a verdict or could have seen a "
                              "change of PERCENT, instead of --runs (the runtime threshold "
                              "defaults to half of it)"
                            : "Add rounds until every benchmark's runs could tell a change of "
                              "PERCENT in its runtime, instead of --runs")
          ->type_name("PERCENT")
          ->check(within<double>(ranges::kPositivePercent, "POSITIVE"))
          ->excludes(runs);
  if (judges) {
    app.add_option("--precision", o.precision_percent,
                   "Add rounds until every pair's interval has a half-width under PERCENT of its "
                   "ratio, instead of --runs")
        ->type_name("PERCENT")
        ->check(within<double>(ranges::kPositivePercent, "POSITIVE"))
        ->excludes(runs)
        ->excludes(detect);
  }
  // Only the options this command has are named.
  const char* with = judges ? "With --precision or --detect" : "With --detect";
  app.add_option("--min-runs", o.min_runs,
                 fmt::format("{}: the fewest rounds of any benchmark, before it may stop or "
                             "--max-time end measuring (default {})",
                             with, judges ? "10, 20 with --detect" : "20"))
      ->type_name("N")
      ->check(within<int>(ranges::kMinRuns, "AT_LEAST_2"));
  app.add_option("--max-runs", o.max_runs,
                 fmt::format("{}: the most rounds of any benchmark (default {})", with,
                             judges ? "270, 10240 with --detect" : "10240"))
      ->type_name("N")
      ->check(within<int>(ranges::kMaxRuns, "POSITIVE"));
  app.add_option("--max-time", o.max_time_seconds,
                 fmt::format("{}: stop adding rounds after SECONDS of measuring", with))
      ->type_name("SECONDS")
      ->check(within<double>(ranges::kPositiveSeconds, "POSITIVE"));
}

// The terminal's lines fit $COLUMNS, the terminal or 100 columns unless
// the user wants every column whatever the width.
void add_width_option(CLI::App& app, Options& o) {
  app.add_flag("--wide", o.wide,
               "Print every column of the tables, however wide, instead of fitting the lines to "
               "$COLUMNS or the terminal (100 columns when piped)");
}

// The width, and how hyperfine users shape what they see, under
// hyperfine's names and values.
void add_wide_option(CLI::App& app, Options& o) {
  add_width_option(app, o);
  app.add_option("--time-unit,-u", o.time_unit,
                 "Show the runtimes of the terminal's table and the Markdown file in this unit: "
                 "microsecond, millisecond or second (default: each row's by its magnitude)")
      ->type_name("UNIT")
      ->check(CLI::IsMember({"microsecond", "millisecond", "second"}));
  app.add_option("--sort", o.sort,
                 "Order of the summary lines and the Markdown tables: auto (the summary by A's "
                 "mean runtime, the tables as given), command (as given) or mean-time (both by "
                 "mean runtime)")
      ->type_name("METHOD")
      ->capture_default_str()
      ->check(CLI::IsMember({"auto", "command", "mean-time"}));
  CLI::Option* style =
      app.add_option(
             "--style", o.style,
             "auto, basic (no colour, no progress bar), full (both, even when not a "
             "terminal), nocolor (the bar without colour), color (colour without the bar) or "
             "none (nothing on standard output)")
          ->type_name("TYPE")
          ->capture_default_str()
          ->check(CLI::IsMember({"auto", "basic", "full", "nocolor", "color", "none"}));
  app.add_flag_callback(
         "-q,--quiet",
         [&o] {
           o.style = "none";
           o.quiet = true;
         },
         "Print nothing but errors, not even warnings: the exit status says how it went")
      ->excludes(style);
  app.add_option("--color", o.color,
                 "Colour the verdicts: auto (on a terminal, unless NO_COLOR is set or TERM is "
                 "dumb, or as --style says), always or never")
      ->type_name("WHEN")
      ->capture_default_str()
      ->check(CLI::IsMember({"auto", "always", "never"}));
}

}  // namespace

// The host built beside the runner: lib/ixo-host/ixo-host of an installed
// bin/ixo-bench (not bin/ixo-host, the launcher a person types, which would
// add itself to every run), or build/host beside build/ixo-bench. /usr/bin/host
// is the DNS tool, so the installed name comes first.
fs::path default_host() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path dir = ec ? fs::path(".") : self.parent_path();
  for (const fs::path& path : {dir / "../lib/ixo-host/ixo-host", dir / "host"}) {
    if (fs::exists(path, ec)) return path.lexically_normal();
  }
  return dir / "host";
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

std::expected<Metric, UsageError> read_metric(const std::string& name) {
  if (auto metric = metric_named(name)) return *metric;
  return std::unexpected(
      UsageError{fmt::format("--metric: {} is not a metric (one of {})", name, metric_names())});
}

namespace {

// What run and compare both take; with `judges` (compare) also what judges
// pairs: the thresholds, the correction, --precision and --history-threshold.
void add_measuring_options(CLI::App& app, Invocation& in, bool judges) {
  Options& o = in.options;
  add_wide_option(app, o);
  app.add_flag("--show-output", o.show_output,
               "Print each run's standard output and standard error as it comes, instead of only "
               "checking them (no progress bar; for debugging: it costs time)");
  if (judges) {
    add_threshold_option(app, in.thresholds);
    add_fdr_options(app, in);
  }
  add_metric_option(app, in.metric);
  app.add_option("--sim-runs", in.sim_runs,
                 "Runs of each benchmark under callgrind, in the same rounds, for the simulation "
                 "metrics (default 2 with a sim- metric, else none)")
      ->type_name("N")
      ->check(within<int>(ranges::kSimRuns, "NONNEGATIVE"));
  app.add_flag("--no-counters", in.no_counters,
               "Do not ask the host for the window's instruction and cycle counts");
  app.add_option("--host", o.host, "The host to run every module under")->capture_default_str();
  CLI::Option* runs = app.add_option("-r,--runs", o.runs, "Measured runs of each benchmark")
                          ->capture_default_str()
                          ->check(within<int>(ranges::kRuns, "POSITIVE"));
  add_precision_options(app, o, runs, judges);
  if (judges) {
    app.add_flag("--history-threshold", o.history_threshold,
                 "With --db: judge each benchmark's runtime against the larger of --threshold and "
                 "how far the same module's median moved between sessions in the database");
  }
  app.add_option("-w,--warmup", o.warmup, "Runs of each benchmark before measuring, discarded")
      ->capture_default_str()
      ->check(within<int>(ranges::kWarmup, "NONNEGATIVE"));
  app.add_option("--seed", o.seed, "Seed of the run order and the bootstrap")
      ->capture_default_str()
      ->check(unsigned_64(""));
  app.add_option("--timeout", o.timeout_seconds,
                 "Seconds a run may take before it is killed with its process group and fails "
                 "as timeout (0: no limit)")
      ->capture_default_str()
      ->check(within<double>(ranges::kTimeout, "NONNEGATIVE"));
  app.add_option("--cpu", in.cpu_list, "Pin every run (not the runner) to these CPUs (e.g. 2,4-7)")
      ->type_name("LIST");
  add_report_options(app, o);
  app.add_flag("--no-output-check", in.no_output_check,
               "Accept any standard output instead of the first run's and expected.txt");
  // Run by /bin/sh as hyperfine's options of the same names are.
  app.add_option("--setup", o.setup_command,
                 "Run CMD with /bin/sh -c once for each benchmark before its first run, untimed; "
                 "if it fails, the benchmark fails with its exit status")
      ->type_name("CMD");
  app.add_option("--prepare", o.prepare_command,
                 "Run CMD with /bin/sh -c before each run (warm-ups too), outside the timed "
                 "window; if it fails, that run fails with its exit status. Both get "
                 "IXO_BENCHMARK and IXO_BENCHMARK_DIR")
      ->type_name("CMD");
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

}  // namespace

void add_run_options(CLI::App& app, Invocation& in) { add_measuring_options(app, in, false); }
void add_compare_options(CLI::App& app, Invocation& in) {
  add_measuring_options(app, in, true);
  add_gate_options(app, in.options);
}

void add_history_options(CLI::App& app, Invocation& in) {
  HistoryRequest& h = in.history;
  app.add_option("--db", h.db, "The results database to read: an SQLite FILE, or postgresql://...")
      ->type_name("FILE|URL")
      ->required();
  add_width_option(app, in.options);
  add_threshold_option(app, in.thresholds);
  add_metric_option(app, in.metric);
  app.add_option("--seed", h.seed, "Seed of the bootstrap")
      ->capture_default_str()
      ->check(unsigned_64(""));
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
                 "PERCENT, its whole interval above it; exit 3 when it compared none. With "
                 "--alerts: exit 1 when a regression not recovered is larger than PERCENT")
      ->type_name("PERCENT")
      ->check(at_least(0.0, "NONNEGATIVE"));
  add_allow_missing_option(app, h.allow_missing);
  app.add_option("--last", h.last_labels, "Only the N labels measured last")
      ->type_name("N")
      ->check(CLI::PositiveNumber);
  app.add_flag("--include-incomplete", h.include_incomplete,
               "Also the runs of sessions whose runner never finished (killed, interrupted)");
  app.add_flag("--alerts", h.alerts,
               "List the steps of each benchmark's series (machine, metric) instead of the "
               "history, newest first; with --fail-above alone, exit 1 on a regression larger "
               "than PERCENT");
  app.add_option("--since", h.since,
                 "With --alerts: only the steps first measured at or after this label or UTC "
                 "time (YYYY-MM-DD[THH:MM[:SS]])")
      ->type_name("LABEL|TIME");
}

void add_serve_options(CLI::App& app, Invocation& in) {
  serve::ServeOptions& s = in.serve;
  app.add_option("--db", s.db, "The results database to serve: an SQLite FILE, or postgresql://...")
      ->type_name("FILE|URL")
      ->required();
  app.add_option("--listen", s.listen,
                 "The address and port to listen on; loopback by default, as the server has no "
                 "authentication (port 0: any free port)")
      ->type_name("ADDR:PORT")
      ->capture_default_str();
  add_threshold_option(app, in.thresholds);
  app.add_option("--fail-above", s.judging.fail_above_percent,
                 "A compare's row fails, as the gate's, when slower than the baseline by more "
                 "than PERCENT, its whole interval above it")
      ->type_name("PERCENT")
      ->capture_default_str()
      ->check(at_least(0.0, "NONNEGATIVE"));
  app.add_option("--seed", s.judging.seed, "Seed of the bootstrap")
      ->capture_default_str()
      ->check(unsigned_64(""));
  app.add_option("--threads", s.threads, "Worker threads, each with its own database connection")
      ->capture_default_str()
      ->check(at_least(std::size_t{1}, "POSITIVE"))
      ->check(at_most(std::size_t{256}, "AT_MOST_256"));
  app.add_option("--cache", s.cache_entries,
                 "Pages kept while the database holds the same runs (0: none)")
      ->type_name("PAGES")
      ->capture_default_str();
  app.add_option_function<long>(
         "--request-timeout",
         [&s](long seconds) { s.request_timeout = std::chrono::seconds(seconds); },
         "A request must arrive whole within SECONDS of its first byte, and its answer be "
         "taken within as long, or the connection is closed")
      ->type_name("SECONDS")
      ->default_str(std::to_string(s.request_timeout.count()))
      ->check(at_least(1L, "POSITIVE"))
      ->check(at_most(3600L, "AT_MOST_3600"));
  app.add_option("--connections-per-address", s.connections_per_address,
                 "Connections one client address may hold at once, the next refused with a 503 "
                 "(0: any number; raise it behind a reverse proxy, whose address every client "
                 "has)")
      ->type_name("N")
      ->capture_default_str();
}

// --min-runs, --max-runs and --max-time bound the rounds that --precision
// or --detect choose; with --detect and no runtime threshold given, the
// threshold is half the change to detect, since a change at the threshold
// can never be called.
std::expected<void, UsageError> read_detect(Invocation& in) {
  Options& o = in.options;
  const bool chosen = o.precision_percent || o.detect_percent;
  if (o.min_runs > 0 && !chosen) {
    return std::unexpected(UsageError{"--min-runs requires --precision or --detect"});
  }
  if (o.max_runs > 0 && !chosen) {
    return std::unexpected(UsageError{"--max-runs requires --precision or --detect"});
  }
  if (o.min_runs > 0 && static_cast<std::size_t>(o.min_runs) > precision_looks(o).back()) {
    return std::unexpected(UsageError{fmt::format(
        "--min-runs {}: more than the {} rounds of --max-runs{}", o.min_runs,
        precision_looks(o).back(), o.max_runs > 0 ? "" : " (its default); raise --max-runs")});
  }
  if (o.max_time_seconds && !chosen) {
    return std::unexpected(UsageError{"--max-time requires --precision or --detect"});
  }
  if (!o.detect_percent) return {};
  const bool threshold_given =
      std::any_of(in.thresholds.begin(), in.thresholds.end(),
                  [](const std::string& t) { return !t.starts_with("exact="); });
  if (!threshold_given) o.threshold_percent = *o.detect_percent / 2;
  if (*o.detect_percent <= o.threshold_percent) {
    return std::unexpected(UsageError{fmt::format(
        "--detect {:g}: needs a change above the {:g} % threshold, which a change at the "
        "threshold can never pass; lower --threshold",
        *o.detect_percent, o.threshold_percent)});
  }
  return {};
}

// The options that need more than CLI11's checks: the thresholds, the
// metric and what it asks of the runs.
std::expected<void, UsageError> read_invocation(Invocation& in) {
  Options& o = in.options;
  if (auto read = read_thresholds(in.thresholds, o.threshold_percent, o.exact_threshold_percent);
      !read) {
    return read;
  }
  if (auto read = read_detect(in); !read) return read;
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

// The file's own metric and thresholds unless given here.
void add_report_command_options(CLI::App& app, Invocation& in) {
  add_wide_option(app, in.options);
  add_threshold_option(app, in.thresholds);
  add_fdr_options(app, in);
  add_metric_option(app, in.report_metric);
  add_report_options(app, in.options);
  add_gate_options(app, in.options);
}

void add_merge_options(CLI::App& app, Invocation& in) {
  add_wide_option(app, in.options);
  add_report_options(app, in.options);
  add_gate_options(app, in.options);
}

void add_submit_options(CLI::App& app, Invocation& in) {
  app.add_option("--db", in.options.db,
                 "The results database to store the reports in: an SQLite FILE, or a PostgreSQL "
                 "server as postgresql://...")
      ->type_name("FILE|URL")
      ->required();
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

}  // namespace ixo::bench
