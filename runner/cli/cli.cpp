// Each subcommand is a row of kCommands: a name, what --help says, the
// function that adds its options, and the function that carries it out, so
// one more subcommand or option is one more row or one more line in
// options.cpp. Usage errors are one line naming the argument and exit
// status 2.
#include "runner/cli/cli.hpp"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/cli/commands.hpp"
#include "runner/cli/options.hpp"
#include "runner/measure/interrupt.hpp"
#include "runner/results/database.hpp"

namespace ixo::bench {
namespace {

struct CommandRow {
  const char* name;
  const char* help;
  const char* positional;  // null: none
  const char* positional_help;
  bool positional_required;
  void (*add_options)(CLI::App&, Invocation&);  // null: none
  std::expected<int, UsageError> (*carry_out)(Invocation&);
};

constexpr CommandRow kCommands[] = {
    {"run", "Measure every benchmark (a folder with libapp.so, or the libapp.so)", "BENCH",
     "Benchmark folders or libapp.so files", true, add_run_options, command_run},
    {"compare",
     "Measure suites interleaved, pairing benchmarks by folder name, and judge each later suite "
     "against the first",
     "SUITES", "SUITE_A SUITE_B [SUITE_C ...]", true, add_compare_options, command_compare},
    {"report",
     "Render a saved JSON report again (a run, a compare or a merge), judging its verdicts "
     "again under the options given; or judge two saved run reports, A B, against each other, "
     "unpaired, by the gate",
     "FILE", "The JSON report (--json) of an earlier run or compare, or two run reports", true,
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
    {"serve",
     "Serve the results database as web pages and JSON, read-only: the labels of every machine, "
     "compares judged as the gate judges, each benchmark's history, each session",
     nullptr, nullptr, false, add_serve_options, command_serve},
    {"submit",
     "Store saved JSON reports (of run, compare or merge) in a results database, each session "
     "once: submitting a report again stores nothing",
     "REPORT", "The JSON reports (--json) to store", true, add_submit_options, command_submit},
    {"bisect",
     "Find the first build of BUILD_1 ... BUILD_N (oldest first) that is slower than the good "
     "one, each step a compare judged by the gate; --step GOOD CANDIDATE for git bisect run",
     "BUILDS", "Build folders (suites or benchmarks), oldest first", true, add_bisect_options,
     command_bisect},
    {"system",
     "Say what on this machine adds noise to runtimes (the frequency governor, turbo, address "
     "randomization, isolated CPUs, perf_event_paranoid) and how to change each",
     nullptr, nullptr, false, nullptr, command_system},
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

bool named_on_line(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == name) return true;
  }
  return false;
}

using Subcommand = std::pair<CLI::App*, const CommandRow*>;

// -V and --version, on the program and on each subcommand, as the tools a
// user of this one knows have them.
void add_version_flag(CLI::App& app) {
  app.set_version_flag("-V,--version", std::string("ixo-bench ") + kRunnerVersion,
                       "Print the version and exit");
}

// Only a subcommand named on the line gets its options: building every
// one's (some two hundred) was a third of the start-up of any command,
// --version included. The listing of --help needs only names and helps.
std::vector<Subcommand> add_subcommands(CLI::App& app, Invocation& in, int argc, char** argv) {
  std::vector<Subcommand> commands;
  for (const CommandRow& row : kCommands) {
    CLI::App* sub = app.add_subcommand(row.name, row.help);
    commands.emplace_back(sub, &row);
    if (!named_on_line(argc, argv, row.name)) continue;
    // Before the positional, so that `run --version` answers instead of
    // asking for the benchmarks.
    add_version_flag(*sub);
    if (row.positional != nullptr) {
      CLI::Option* positional = sub->add_option(row.positional, in.paths, row.positional_help);
      if (row.positional_required) positional->required();
    }
    if (row.add_options != nullptr) row.add_options(*sub, in);
  }
  return commands;
}

// A first argument that is no option and no subcommand, said in one line
// that lists the subcommands.
bool names_unknown_subcommand(int argc, char** argv) {
  if (argc <= 1 || argv[1][0] == '-') return false;
  for (const CommandRow& row : kCommands) {
    if (std::string_view(argv[1]) == row.name) return false;
  }
  std::fprintf(stderr,
               "ixo-bench: unknown subcommand %s (run, compare, report, merge, check, history, "
               "serve, submit, bisect or system)\n",
               argv[1]);
  return true;
}

// The exit status where parsing ends the command (--help, --version, a
// usage error), else nothing.
std::optional<int> parse_line(CLI::App& app, int argc, char** argv) {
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
  return std::nullopt;
}

// The options the parser filled, read into the configuration the commands
// take.
std::expected<void, UsageError> complete_invocation(Invocation& in) {
  if (!in.cpu_list.empty()) {
    auto cpus = parse_cpu_list(in.cpu_list);
    if (!cpus) return std::unexpected(UsageError{cpus.error()});
    in.options.cpus = *cpus;
  }
  if (auto read = read_invocation(in); !read) return read;
  if (auto team = resolve_team_options(in); !team) return team;
  in.options.output_check = !in.no_output_check;
  in.options.fdr = !in.no_fdr;
  in.options.fdr_q = in.fdr_q.value_or(in.options.fdr_q);
  in.options.arguments = in.paths;
  return {};
}

// The status of the one subcommand parsed: a signal that stopped it wins
// over what it measured, and output that could not be written fails it.
int carry_out_parsed(const std::vector<Subcommand>& commands, Invocation& in) {
  for (const auto& [sub, row] : commands) {
    if (!sub->parsed()) continue;
    auto status = row->carry_out(in);
    if (!status) {
      std::fprintf(stderr, "ixo-bench: %s\n", status.error().message.c_str());
      return kExitUsage;
    }
    const int written = with_output_written(*status);
    const int signal = InterruptWatch::received();
    return signal != 0 ? kExitSignalBase + signal : written;
  }
  return kExitUsage;
}

}  // namespace

int run_cli(int argc, char** argv) {
  CLI::App app{"ixo-bench: repeated runs of modules under the host, statistics and comparisons"};
  app.require_subcommand(1);
  add_version_flag(app);
  Invocation in;
  in.options.host = default_host();
  const std::vector<Subcommand> commands = add_subcommands(app, in, argc, argv);
  if (names_unknown_subcommand(argc, argv)) return kExitUsage;
  if (const auto ended = parse_line(app, argc, argv)) return *ended;
  hide_passwords(argc, argv);
  if (auto read = complete_invocation(in); !read) {
    std::fprintf(stderr, "ixo-bench: %s\n", read.error().message.c_str());
    return kExitUsage;
  }
  // From here on SIGINT, SIGTERM and SIGHUP only stop measuring: the
  // command writes what it has, and then ends with 128 + N.
  const InterruptWatch interrupts;
  return carry_out_parsed(commands, in);
}

}  // namespace ixo::bench
