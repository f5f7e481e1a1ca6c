// ixo-bench compare of two suites: an A/A control of a module against a
// copy of itself, and the benchmarks found in one suite only.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

using nlohmann::json;

TEST(CompareTest, ModuleAgainstACopyOfItselfIsNoSignificantDifference) {
  TempDir a, b;
  a.add_benchmark("steady", "steady");
  a.add_benchmark("only_a", "steady");
  b.add_benchmark("steady", "steady");
  b.add_benchmark("only_b", "steady");
  const auto json_path = a.path() / "r.json";
  // Twenty rounds and a 5% threshold: noise alone then gives a verdict far
  // less often than one run in a thousand.
  const BenchRun run =
      run_bench({"compare", "--runs", "20", "--warmup", "1", "--threshold", "5", "--json",
                 json_path.string(), a.path().string(), b.path().string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("no significant difference (identical modules: A/A control)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("only in A (not measured): only_a\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("only in B (not measured): only_b\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\ngeometric mean "), std::string::npos) << run.out;

  const json doc = json::parse(read_file(json_path));
  ASSERT_EQ(doc["comparisons"].size(), 1u);
  const json& c = doc["comparisons"][0];
  EXPECT_EQ(c["build"], "B");
  ASSERT_EQ(c["pairs"].size(), 1u);
  EXPECT_TRUE(c["pairs"][0]["identical"].get<bool>());
  EXPECT_EQ(c["pairs"][0]["verdict"], "no significant difference");
  EXPECT_EQ(c["pairs"][0]["round_ratios"].size(), 20u);
  const json& ratio = c["pairs"][0]["ratio"];
  EXPECT_LE(ratio["low"].get<double>(), ratio["estimate"].get<double>());
  EXPECT_LE(ratio["estimate"].get<double>(), ratio["high"].get<double>());
  // Two benchmarks measured, each 21 times, interleaved round by round.
  ASSERT_EQ(doc["runs"].size(), 42u);
  for (std::size_t i = 0; i < 42; i += 2) {
    EXPECT_EQ(doc["runs"][i]["round"], doc["runs"][i + 1]["round"]);
    EXPECT_NE(doc["runs"][i]["benchmark"], doc["runs"][i + 1]["benchmark"]);
  }
}

TEST(CompareTest, DifferentModulesAreNotCalledIdentical) {
  TempDir a, b;
  a.add_benchmark("x", "steady");
  b.add_benchmark("x", "lazy");
  const BenchRun run = run_bench({"compare", "--runs", "3", "--warmup", "0", "--no-output-check",
                                  a.path().string(), b.path().string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("identical modules"), std::string::npos) << run.out;
}

TEST(CompareTest, APairWithAFailedMemberIsNotCompared) {
  TempDir a, b;
  a.add_benchmark("x", "steady");
  b.add_benchmark("x", "segv");
  const BenchRun run =
      run_bench({"compare", "--runs", "3", "--warmup", "0", a.path().string(), b.path().string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("not compared: a run failed"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("B: x: 1 failed run (first: run "), std::string::npos) << run.out;
}

}  // namespace
}  // namespace ixo::bench::test
