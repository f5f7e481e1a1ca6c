// The user's own commands around a benchmark's runs, --setup (once, before
// its first run) and --prepare (before each run), each through /bin/sh -c
// as hyperfine runs them: outside the host and its window, so nothing of
// theirs is timed, and their output is not the benchmark's.
#pragma once

#include <csignal>
#include <expected>
#include <string>

#include "runner/model.hpp"

namespace ixo::bench {

// How a command ended: succeeded is exit status 0; the end of its standard
// error says why it did not.
struct ShellEnd {
  int exit_status = -1;  // -1 when killed by a signal
  int signal = 0;
  bool timed_out = false;
  bool interrupted = false;  // ended because `stop` was set
  std::string stderr_tail;

  bool succeeded() const { return exit_status == 0 && !timed_out && !interrupted; }
};

// `command` through /bin/sh -c in the runner's folder, its standard input
// /dev/null, with the runner's environment and IXO_BENCHMARK (the
// benchmark's name) and IXO_BENCHMARK_DIR (its folder); timeout_ms 0 for no
// limit. The error is an errno value from starting the shell.
std::expected<ShellEnd, int> run_shell(const std::string& command, const Benchmark& benchmark,
                                       double timeout_ms,
                                       const volatile std::sig_atomic_t* stop = nullptr);

// The failure a command's end makes of the run it came before (--prepare)
// or of the benchmark (--setup): `outcome` with its exit status or signal,
// and its standard error as the tail.
Failure shell_failure(Outcome outcome, const std::expected<ShellEnd, int>& end,
                      const std::string& command);

}  // namespace ixo::bench
