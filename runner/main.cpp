// ixo-bench: repeated runs of modules under the host, their statistics,
// comparisons of two suites and reports.
#include "runner/cli/cli.hpp"

int main(int argc, char** argv) { return ixo::bench::run_cli(argc, argv); }
