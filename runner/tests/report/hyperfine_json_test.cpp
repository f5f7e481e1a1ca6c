// hyperfine's results as its own tools read them: a benchmark of one of
// several inputs carries the input as its parameter in every file, and the
// counts are lists beside the times, present only where runs counted them.
#include "runner/report/hyperfine_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runner/tests/support/made_up_results.hpp"

namespace ixo::bench {
namespace {

// The made-up comparison with its second benchmark an input of "sort".
Results with_an_input() {
  Results r = test::made_up_comparison();
  for (BenchmarkResult& b : r.benchmarks) {
    if (b.benchmark.name == "sort") b.benchmark.name = "sort/200";
  }
  return r;
}

TEST(ReportHyperfineJsonTest, EachSuitesFileCarriesTheInputAsItsParameter) {
  const Results r = with_an_input();
  for (const char* suite : {"A", "B"}) {
    SCOPED_TRACE(suite);
    const auto results = nlohmann::json::parse(render_hyperfine_json(r, suite))["results"];
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["command"], "fib");
    EXPECT_FALSE(results[0].contains("parameters"));
    EXPECT_EQ(results[1]["command"], "sort/200");
    EXPECT_EQ(results[1]["parameters"], nlohmann::json({{"size", "200"}}));
  }
  const auto combined = nlohmann::json::parse(render_hyperfine_combined_json(r))["results"];
  for (const auto& result : combined) {
    EXPECT_EQ(result.contains("parameters"), result["command"].get<std::string>().ends_with("/200"))
        << result["command"];
  }
}

TEST(ReportHyperfineJsonTest, CountsAreListsOfTheRunsThatCountedThem) {
  const auto results =
      nlohmann::json::parse(render_hyperfine_json(with_an_input(), "A"))["results"];
  const auto& fib = results[0];
  EXPECT_EQ(fib["instructions"], nlohmann::json(std::vector<int>(8, 1000)));
  EXPECT_EQ(fib["times"].size(), 8u);
  EXPECT_EQ(fib["sim_instructions"], nlohmann::json({5000}));
  EXPECT_EQ(fib["sim_cycles"], nlohmann::json({7000}));
  EXPECT_FALSE(fib.contains("cycles"));
  EXPECT_FALSE(fib.contains("sim_l1_hits"));
}

}  // namespace
}  // namespace ixo::bench
