// ixo-bench --version and -V: the project's version on standard output, with
// no subcommand or after any one, whose required arguments it does not need.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

TEST(VersionTest, PrintsTheProjectsVersionAndExitsZero) {
  const std::vector<std::vector<std::string>> lines = {
      {"--version"},           {"-V"},
      {"run", "--version"},    {"compare", "-V"},
      {"report", "--version"}, {"check", "--version"},
      {"history", "-V"},       {"run", "--runs", "3", "--version"},
  };
  for (const auto& args : lines) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const BenchRun run = run_bench(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string("ixo-bench ") + IXO_BENCH_VERSION + "\n");
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace ixo::bench::test
