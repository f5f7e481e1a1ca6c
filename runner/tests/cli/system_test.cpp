// ixo-bench system on this machine: whatever its files say, every
// condition is named once with a reading and a state, and it exits 0 (what
// each reading means is tested on made-up files in environment_test).
#include <gtest/gtest.h>

#include <regex>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

TEST(SystemTest, NamesEveryConditionWithItsStateAndExitsZero) {
  const BenchRun run = run_bench({"system"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const char* what :
       {"CPU frequency governor", "turbo boost", "address space layout randomization",
        "isolated CPUs", "perf_event_paranoid"}) {
    const std::regex entry(std::string("\n  ") + what + ": [^\n]+\n    (ok|noisy|unknown)");
    EXPECT_TRUE(std::regex_search(run.out, entry)) << what << "\n" << run.out;
  }
  // Nothing is offered beyond the advice.
  const BenchRun extra = run_bench({"system", "now"});
  EXPECT_EQ(extra.status, 2) << extra.out;
}

}  // namespace
}  // namespace ixo::bench::test
