// ixo-bench --version: the project's version on standard output, and no
// subcommand needed.
#include <gtest/gtest.h>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

TEST(VersionTest, PrintsTheProjectsVersionAndExitsZero) {
  const BenchRun run = run_bench({"--version"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string("ixo-bench ") + IXO_BENCH_VERSION + "\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace ixo::bench::test
