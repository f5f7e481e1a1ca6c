// The command line: the subcommands (run, compare, report, merge, check,
// history, serve, submit, bisect) and the exit status of the whole program.
#pragma once

namespace ixo::bench {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailedRuns = 1;
inline constexpr int kExitUsage = 2;
// Stopped by a signal N (SIGINT, SIGTERM, SIGHUP), after writing what it
// has: 128 + N, as a shell reports a command the signal ended.
inline constexpr int kExitSignalBase = 128;

int run_cli(int argc, char** argv);

}  // namespace ixo::bench
