// Pairing and judging on made-up runs, so the ratios are known exactly.
#include "runner/compare/judge.hpp"

#include <gtest/gtest.h>

#include "runner/measure/pairing.hpp"

namespace ixo::bench {
namespace {

Results two_benchmarks(const std::vector<double>& a, const std::vector<double>& b) {
  Results results;
  results.options.seed = 1;
  results.comparison = Comparison{};
  results.benchmarks.resize(2);
  results.comparison->pairs.push_back(
      Pair{"x", 0, 1, false, std::nullopt, Verdict::NoDifference, {}});
  for (std::size_t round = 0; round < a.size(); ++round) {
    for (std::size_t bench : {0u, 1u}) {
      Run run;
      run.benchmark = bench;
      run.round = round;
      run.runtime_ms = bench == 0 ? a[round] : b[round];
      results.runs.push_back(run);
    }
  }
  return results;
}

TEST(CompareTest, RatiosArePerRoundAndJudged) {
  const struct {
    std::vector<double> a, b;
    double estimate;
    Verdict verdict;
  } cases[] = {
      {{10, 12, 9, 11, 10}, {10, 12, 9, 11, 10}, 1, Verdict::NoDifference},
      // B is 20% slower in every round, however much the rounds drift.
      {{10, 20, 5, 40, 10}, {12, 24, 6, 48, 12}, 1.2, Verdict::Slower},
      {{10, 20, 5, 40, 10}, {9, 18, 4.5, 36, 9}, 0.9, Verdict::Faster},
  };
  for (const auto& c : cases) {
    Results results = two_benchmarks(c.a, c.b);
    judge_pairs(results);
    const Pair& pair = results.comparison->pairs[0];
    ASSERT_TRUE(pair.ratio.has_value());
    EXPECT_NEAR(pair.ratio->estimate, c.estimate, 1e-12);
    EXPECT_EQ(pair.verdict, c.verdict);
    EXPECT_EQ(pair.round_ratios.size(), c.a.size());
    ASSERT_TRUE(results.comparison->geomean.has_value());
    EXPECT_NEAR(results.comparison->geomean->estimate, c.estimate, 1e-12);
  }
}

TEST(CompareTest, FailedAndWarmupRunsGiveNoRatio) {
  Results results = two_benchmarks({10, 10, 10}, {11, 11, 11});
  results.runs[0].warmup = true;                      // round 0 of A
  results.runs[3].outcome = Outcome::OutputMismatch;  // round 1 of B
  const auto ratios = ratios_by_round(results, 0, 1);
  ASSERT_EQ(ratios.size(), 1u);
  EXPECT_DOUBLE_EQ(ratios.at(2), 1.1);
}

TEST(CompareTest, PairsByNameAndListsTheRest) {
  auto bench = [](const char* name) {
    Benchmark b;
    b.name = name;
    b.module = "/nonexistent/libapp.so";
    return b;
  };
  Results results;
  results.comparison = Comparison{};
  pair_suites({bench("a"), bench("b"), bench("c")}, {bench("b"), bench("c"), bench("d")}, results);
  const Comparison& c = *results.comparison;
  ASSERT_EQ(c.pairs.size(), 2u);
  EXPECT_EQ(c.pairs[0].name, "b");
  EXPECT_EQ(results.benchmarks[c.pairs[0].a].suite, "A");
  EXPECT_EQ(results.benchmarks[c.pairs[0].b].suite, "B");
  EXPECT_EQ(results.benchmarks[c.pairs[1].b].benchmark.name, "c");
  EXPECT_EQ(c.only_a, std::vector<std::string>{"a"});
  EXPECT_EQ(c.only_b, std::vector<std::string>{"d"});
}

}  // namespace
}  // namespace ixo::bench
