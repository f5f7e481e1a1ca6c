// The command line: the subcommands (run, compare, report, merge, check,
// history) and the exit status of the whole program.
#pragma once

namespace ixo::bench {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailedRuns = 1;
inline constexpr int kExitUsage = 2;
// Stopped by SIGINT, after reporting what was measured: 128 + SIGINT, as a
// shell reports a command Ctrl-C ended.
inline constexpr int kExitInterrupted = 130;

int run_cli(int argc, char** argv);

}  // namespace ixo::bench
