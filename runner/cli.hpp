// The command line: the subcommands run, compare and check, their options
// with the defaults --help shows, and the exit status of the whole program.
#pragma once

namespace ixo::bench {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailedRuns = 1;
inline constexpr int kExitUsage = 2;

int run_cli(int argc, char** argv);

}  // namespace ixo::bench
