// The options of every subcommand, as CLI11 parses them into one
// Invocation, and the checks that need more than CLI11's: the thresholds,
// the metric and what it asks of the runs, the shard and the machine.
#pragma once

#include <CLI/CLI.hpp>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runner/cli/history.hpp"
#include "runner/model.hpp"
#include "runner/options.hpp"
#include "runner/serve/server.hpp"

namespace ixo::bench {

// A mistake on the command line: one line naming the argument, exit status 2.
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
  HistoryRequest history;
  bool history_json = false;
  serve::ServeOptions serve;
  std::string shard;            // --shard as given, resolved after parsing
  std::string report_metric;    // report: judge again on this metric; empty: the file's
  std::optional<double> fdr_q;  // --fdr as given
  bool no_fdr = false;
  // bisect: the ends named by --good and --bad (empty: the first and the
  // last build), and --step, one step for git bisect run.
  std::string bisect_good, bisect_bad;
  bool bisect_step = false;
};

// The host built beside the runner: bin/ixo-host beside an installed
// bin/ixo-bench, or build/host beside build/ixo-bench.
std::filesystem::path default_host();

std::expected<void, UsageError> read_thresholds(const std::vector<std::string>& given,
                                                double& noise, double& exact);
std::expected<Metric, UsageError> read_metric(const std::string& name);

// The options of the measuring commands (run; compare, which judges too), of
// history, of report and merge. Each command's help lists exactly what it
// takes.
void add_run_options(CLI::App& app, Invocation& in);
void add_compare_options(CLI::App& app, Invocation& in);
void add_history_options(CLI::App& app, Invocation& in);
void add_serve_options(CLI::App& app, Invocation& in);
void add_report_command_options(CLI::App& app, Invocation& in);
void add_merge_options(CLI::App& app, Invocation& in);
void add_submit_options(CLI::App& app, Invocation& in);

// The options that need more than CLI11's checks: the thresholds, the
// metric and what it asks of the runs.
std::expected<void, UsageError> read_invocation(Invocation& in);

// --shard into K of N (from the scheduler's variables for auto); an empty
// --machine would record runs under no machine at all.
std::expected<void, UsageError> resolve_team_options(Invocation& in);

// A password in a connection string given on the command line is starred
// in place once parsed, so `ps` and /proc show it no longer; the
// moment before remains, which PGPASSWORD or ~/.pgpass avoid.
void hide_passwords(int argc, char** argv);

}  // namespace ixo::bench
