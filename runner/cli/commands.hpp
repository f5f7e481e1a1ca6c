// One function per subcommand, each in its own file: what it reads, which
// steps it calls, in order, and its exit status.
#pragma once

#include <cstdio>
#include <expected>
#include <string>

#include "runner/cli/cli.hpp"
#include "runner/cli/options.hpp"
#include "runner/measure/environment.hpp"

namespace ixo::bench {

std::expected<int, UsageError> command_run(Invocation& in);
std::expected<int, UsageError> command_compare(Invocation& in);
std::expected<int, UsageError> command_report(Invocation& in);
std::expected<int, UsageError> command_merge(Invocation& in);
std::expected<int, UsageError> command_check(Invocation& in);
std::expected<int, UsageError> command_history(Invocation& in);
std::expected<int, UsageError> command_serve(Invocation& in);
std::expected<int, UsageError> command_submit(Invocation& in);
std::expected<int, UsageError> command_bisect(Invocation& in);
std::expected<int, UsageError> command_system(Invocation& in);

// compare's options and bisect's own: --good, --bad, --step.
void add_bisect_options(CLI::App& app, Invocation& in);

// Checks one module and writes what it found to standard error, "PATH: ok"
// to standard output for nothing when say_ok; false when the module has an
// error or cannot be read. Without show_warnings a module that has only
// warnings is passed in silence.
bool check_and_show(const std::string& path, bool say_ok, bool show_warnings);

// What `system` prints: a heading, then each condition, its reading, and
// ok, noisy or unknown with how to change it.
std::string render_system_advice(const std::vector<NoiseAdvice>& advice);

}  // namespace ixo::bench
