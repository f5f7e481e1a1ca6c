#include "runner/cli/measuring.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "runner/check/elf_check.hpp"
#include "runner/cli/commands.hpp"
#include "runner/cli/output.hpp"
#include "runner/compare/judge.hpp"
#include "runner/file_identity.hpp"
#include "runner/measure/interrupt.hpp"
#include "runner/measure/progress.hpp"
#include "runner/measure/session.hpp"
#include "runner/measure/setup.hpp"
#include "runner/measure/shard.hpp"
#include "runner/report/terminal.hpp"
#include "runner/report/terminal_text.hpp"
#include "runner/results.hpp"
#include "runner/results/database.hpp"
#include "runner/results/noise.hpp"
#include "runner/results/record.hpp"

namespace ixo::bench {
namespace fs = std::filesystem;
namespace {

// Two descriptors onto one file or pipe (a log taking 2>&1): a line written
// to both would be read twice.
bool same_file(int a, int b) {
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The check of every module before any run: errors stop, warnings are shown.
bool modules_pass_check(const Results& results) {
  // Once per module file: the inputs of one folder share it, and so do
  // benchmarks linked to one module.
  PerFile<bool> checked;
  bool ok = true;
  for (const BenchmarkResult& r : results.benchmarks) {
    ok = checked.get(r.benchmark.module,
                     [&](const fs::path& module) {
                       return check_and_show(module, false, !results.options.quiet);
                     }) &&
         ok;
  }
  return ok;
}

// With --history-threshold: every pair's noise from the database, this
// session's runs included.
std::expected<void, std::string> read_history_thresholds(Results& results) {
  if (!results.options.history_threshold || !results.options.db) return {};
  std::vector<std::string> names;
  for (const Comparison& c : results.comparisons) {
    for (const Pair& p : c.pairs) names.push_back(p.name);
  }
  auto thresholds =
      results::thresholds_from_database(*results.options.db, names, results.environment.machine);
  if (!thresholds) return std::unexpected(thresholds.error());
  results.options.benchmark_thresholds = std::move(*thresholds);
  return {};
}

// With --precision: the looks, which benchmarks each look finds precise
// enough, and the time limit, which the rounds asked for with --min-runs
// outlast.
void add_precision_hooks(const Options& options, MeasureHooks& hooks) {
  if (!options.detect_percent && !options.precision_percent) return;
  hooks.looks = precision_looks(options);
  if (options.detect_percent) {
    hooks.look = [](const Results& results) { return settled_benchmarks(results); };
  } else {
    hooks.look = [](const Results& results) { return precise_benchmarks(results); };
  }
  hooks.max_seconds = options.max_time_seconds;
  hooks.min_rounds = static_cast<std::size_t>(options.min_runs);
}

}  // namespace

bool is_usage(results::StoreError error) {
  using results::StoreError;
  for (StoreError e : {StoreError::NoSuchFile, StoreError::CannotOpen, StoreError::NotADatabase,
                       StoreError::NewerSchema, StoreError::ReadOnly}) {
    if (e == error) return true;
  }
  return false;
}

void keep_suite_modules(Shard& shard, const std::string& letter,
                        const std::vector<Benchmark>& suite) {
  for (const Benchmark& b : suite) {
    if (auto hash = results::sha256_file(b.module)) shard.modules[letter][b.name] = *hash;
  }
}

namespace {

// How a step that ends the command ends it: a usage error, or an exit status.
using Ended = std::expected<int, UsageError>;

Ended failed(const std::string& message) {
  std::fprintf(stderr, "ixo-bench: %s\n", message.c_str());
  return kExitFailedRuns;
}

// What must hold before anything is opened: a host that is ours, CPUs the
// runs may have, and labels that name something; the labels parsed.
std::expected<Labels, UsageError> check_measuring_options(const Results& results) {
  const Options& options = results.options;
  if (access(options.host.c_str(), X_OK) != 0) {
    return std::unexpected(
        UsageError{"--host: " + options.host.string() + " is not an executable file"});
  }
  if (auto ours = check_host(options.host); !ours) {
    return std::unexpected(UsageError{"--host: " + ours.error()});
  }
  if (auto pinned = check_cpus(options.cpus); !pinned) {
    return std::unexpected(UsageError{pinned.error()});
  }
  // A report saved with --json keeps the labels for a later submit.
  if (!options.labels.empty() && !options.db && !options.json) {
    return std::unexpected(
        UsageError{"--label: names runs in a database, so it needs --db FILE or --json FILE"});
  }
  auto labels = parse_labels(results.command, options.labels, results.comparisons.size() + 1);
  if (!labels) return std::unexpected(UsageError{labels.error()});
  return std::move(*labels);
}

// The database of --db, opened before anything runs into `recorder`; none
// without --db. A value when the command ends here.
std::optional<Ended> open_database(const Options& options, std::optional<Recorder>& recorder) {
  if (!options.db) return std::nullopt;
  auto opened = Recorder::open(*options.db);
  if (!opened && is_usage(opened.error().error)) {
    return std::unexpected(UsageError{opened.error().message});
  }
  if (!opened) return failed(opened.error().message);
  recorder.emplace(std::move(*opened));
  return std::nullopt;
}

// The modules checked, their sizes read and each benchmark named by its
// label and hashes; an exit status when the session cannot go on.
std::optional<int> check_and_identify_modules(Results& results, const Labels& labels) {
  if (!modules_pass_check(results)) {
    std::fprintf(stderr, "ixo-bench: not measuring: fix the errors above\n");
    return kExitFailedRuns;
  }
  read_module_sizes(results);
  if (auto identified = identify_benchmarks(results, labels); !identified) {
    return *failed(identified.error());
  }
  return std::nullopt;
}

// The header comes before the first run, so a user who started the wrong
// thing sees it at once; it holds the warnings, which go to standard error
// as well when standard output is not the terminal the user watches, nor
// where standard error goes.
void show_header(const Results& results, std::size_t width) {
  if (!prints_nothing(results.options)) {
    write_text(stdout, render_fitted_header(results, width));
  }
  std::fflush(stdout);
  if (results.options.quiet) return;
  if (prints_nothing(results.options) ||
      (isatty(STDOUT_FILENO) != 1 && !same_file(STDOUT_FILENO, STDERR_FILENO))) {
    for (const std::string& w : results.environment.warnings)
      std::fprintf(stderr, "%s\n", w.c_str());
  }
}

// The session begun in the database, and each round appended as it ends.
// A database that stops taking rows ends the measuring: runs it cannot
// keep are not what was asked for; `store_failure` then says why.
std::optional<Ended> record_rounds(Recorder& recorder, const Results& results, MeasureHooks& hooks,
                                   std::optional<std::string>& store_failure) {
  if (auto begun = recorder.begin(results); !begun) {
    if (is_usage(begun.error().error)) return std::unexpected(UsageError{begun.error().message});
    return failed(begun.error().message);
  }
  hooks.round_done = [&recorder, &store_failure](std::span<const Run> runs) {
    auto appended = recorder.append(runs);
    if (!appended) store_failure = appended.error();
    return appended.has_value();
  };
  return std::nullopt;
}

// Every run of the session, stopped by SIGINT, SIGTERM or SIGHUP after the
// run in progress (the command line's watch), shown on the progress line.
void measure_session(Results& results, MeasureHooks& hooks) {
  hooks.stop = InterruptWatch::flag();
  add_precision_hooks(results.options, hooks);
  // Measuring sets the total it counts to before the first run.
  Progress progress(0);
  if (const auto forced = progress_forced(results.options)) progress.force(*forced);
  progress.show_names_with([](std::string_view name) { return terminal_text(name); });
  measure(results, progress, hooks);
}

// Every pair judged, against the thresholds the database's history gives
// with --history-threshold, this session's runs included.
void judge_session(Results& results) {
  if (auto read = read_history_thresholds(results); !read) {
    std::fprintf(stderr, "ixo-bench: --history-threshold: %s\n", read.error().c_str());
  }
  if (!results.comparisons.empty()) judge_pairs(results);
}

// The files before the terminal: a reader of standard output that went
// away, or a signal while the tables are printed, costs no report. True
// when every file was written.
bool report_session(const std::vector<PreparedReport>& reports, Results& results,
                    std::size_t width) {
  const bool written = write_session_reports(reports, results);
  if (results.interrupted) {
    std::fprintf(stderr, "ixo-bench: interrupted by %s: reporting the %zu runs measured so far\n",
                 results.interrupted_by.c_str(), results.runs.size());
  }
  if (!prints_nothing(results.options)) {
    write_text(stdout, render_tables(results, colour_on(stdout, results.options), width));
  }
  std::fflush(stdout);
  return written;
}

// Why storing stopped, and how many runs the database took.
void say_what_was_stored(const Results& results, const std::optional<Recorder>& recorder,
                         const std::optional<std::string>& store_failure) {
  if (store_failure) {
    std::fprintf(stderr, "ixo-bench: stopped measuring: %s\n", store_failure->c_str());
  }
  if (recorder) {
    std::fprintf(stderr, "ixo-bench: %zu runs appended to %s\n", recorder->appended(),
                 results::database_name(*results.options.db).c_str());
  }
}

}  // namespace

std::expected<int, UsageError> measure_and_report(Results& results) {
  auto labels = check_measuring_options(results);
  if (!labels) return std::unexpected(labels.error());
  auto reports = prepare_reports(results);
  if (!reports) return std::unexpected(reports.error());
  std::optional<Recorder> recorder;
  if (auto ended = open_database(results.options, recorder)) return *ended;
  if (auto set_up = set_up_session(results); !set_up) {
    return std::unexpected(UsageError{set_up.error()});
  }
  if (results.options.shard && results.benchmarks.empty()) {
    // Still a part of the suite: its (empty) reports say that it was run.
    std::fprintf(stderr, "ixo-bench: shard %s holds none of these benchmarks: nothing to measure\n",
                 shard_text(*results.options.shard).c_str());
  }
  if (auto stopped = check_and_identify_modules(results, *labels)) return *stopped;
  const std::size_t width = output_width(results.options);
  show_header(results, width);

  MeasureHooks hooks;
  std::optional<std::string> store_failure;
  if (recorder) {
    if (auto ended = record_rounds(*recorder, results, hooks, store_failure)) return *ended;
  }
  measure_session(results, hooks);
  // Only a session measured to its end is complete; the gate leaves out
  // the others unless asked.
  if (recorder && !results.interrupted && !store_failure) {
    if (auto finished = recorder->finish(); !finished) store_failure = finished.error();
  }
  judge_session(results);
  say_what_was_stored(results, recorder, store_failure);
  const bool written = report_session(*reports, results, width);
  const bool failed = any_failed(results) || gate_failed(results) || missing_benchmarks(results);
  return failed || !written || store_failure ? kExitFailedRuns : kExitOk;
}

}  // namespace ixo::bench
