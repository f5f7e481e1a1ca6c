// Pairing and judging on made-up runs, so the ratios are known exactly.
#include "runner/compare/judge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "runner/compare/distribution.hpp"
#include "runner/compare/significance.hpp"
#include "runner/measure/pairing.hpp"
#include "runner/results.hpp"
#include "runner/stats/precision.hpp"
#include "runner/stats/trimmed_mean.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::bench {
namespace {

Results two_benchmarks(const std::vector<double>& a, const std::vector<double>& b) {
  Results results;
  results.options.seed = 1;
  results.comparisons = {Comparison{}};
  results.benchmarks.resize(2);
  Pair pair;
  pair.name = "x";
  pair.a = 0;
  pair.b = 1;
  results.comparisons[0].pairs.push_back(pair);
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
      {{10, 12, 9, 11, 10, 13}, {10, 12, 9, 11, 10, 13}, 1, Verdict::NoDifference},
      // B is 20% slower in every round, however much the rounds drift.
      {{10, 20, 5, 40, 10, 15, 25, 30}, {12, 24, 6, 48, 12, 18, 30, 36}, 1.2, Verdict::Slower},
      {{10, 20, 5, 40, 10, 15, 25, 30}, {9, 18, 4.5, 36, 9, 13.5, 22.5, 27}, 0.9, Verdict::Faster},
      // Five rounds can never pass the test at 0.05: all five on one side is
      // 2 of 32 sign flips, so they are too few for any verdict, and say so
      // rather than "no difference"; six can (2 of 64).
      {{10, 20, 5, 40, 10}, {12, 24, 6, 48, 12}, 1.2, Verdict::TooFewRuns},
      {{10, 12, 9, 11, 10}, {10, 12, 9, 11, 10}, 1, Verdict::TooFewRuns},
      {{10, 20, 5, 40, 10, 15}, {12, 24, 6, 48, 12, 18}, 1.2, Verdict::Slower},
  };
  for (const auto& c : cases) {
    Results results = two_benchmarks(c.a, c.b);
    judge_pairs(results);
    const MetricJudgement* decided = deciding(results.comparisons[0].pairs[0], results.options);
    ASSERT_TRUE(decided != nullptr && decided->ratio.has_value());
    EXPECT_NEAR(decided->ratio->estimate, c.estimate, 1e-12);
    EXPECT_EQ(decided->verdict, c.verdict);
    EXPECT_EQ(decided->round_ratios.size(), c.a.size());
    ASSERT_TRUE(results.comparisons[0].geomean.has_value());
    EXPECT_NEAR(results.comparisons[0].geomean->estimate, c.estimate, 1e-12);
  }
}

// Two builds against one baseline form one family: B about 20 % slower in
// all eight rounds has a p-value far under q, doubled by the correction
// over the two pairs, and its interval is drawn at 1 - q / 2, the level
// that picks the one pair passed; C, the same as A, has nothing to test.
// An exact count is not tested at all.
TEST(CompareTest, EveryBuildIsTestedInOneFamilyAndCountsAreNot) {
  Results results = two_benchmarks({10, 20, 5, 40, 10, 15, 25, 30},
                                   {12.1, 23.8, 6.05, 48.5, 11.9, 18.2, 29.8, 36.4});
  results.benchmarks.resize(3);
  Comparison c;
  c.build = "C";
  c.pairs.push_back(results.comparisons[0].pairs[0]);
  c.pairs[0].b = 2;
  results.comparisons.push_back(c);
  for (std::size_t round = 0; round < 8; ++round) {
    ixo::bench::Run run = results.runs[2 * round];
    run.benchmark = 2;
    results.runs.push_back(run);
  }
  for (ixo::bench::Run& run : results.runs) run.instructions = 1000;
  judge_pairs(results);
  EXPECT_EQ(results.correction.tests, 2u);
  EXPECT_TRUE(results.correction.applied);
  const MetricJudgement* b = judgement_of(results.comparisons[0].pairs[0], Metric::Runtime);
  const MetricJudgement* same = judgement_of(results.comparisons[1].pairs[0], Metric::Runtime);
  ASSERT_TRUE(b && same && b->p_value && same->p_value);
  EXPECT_LT(*b->p_value, 1e-4);
  EXPECT_DOUBLE_EQ(*b->adjusted_p_value, 2 * *b->p_value);
  EXPECT_EQ(b->verdict, Verdict::Slower);
  EXPECT_DOUBLE_EQ(b->confidence, 1 - 0.05 / 2);
  EXPECT_EQ(deciding(results.comparisons[0].pairs[0], results.options), b);
  EXPECT_DOUBLE_EQ(*same->p_value, 1);
  EXPECT_EQ(same->verdict, Verdict::NoDifference);
  ASSERT_TRUE(same->detectable_percent);
  EXPECT_DOUBLE_EQ(*same->detectable_percent, 1);  // no noise at all: the threshold
  const MetricJudgement* count =
      judgement_of(results.comparisons[0].pairs[0], Metric::Instructions);
  ASSERT_NE(count, nullptr);
  EXPECT_TRUE(count->exact);
  EXPECT_FALSE(count->p_value);
  EXPECT_FALSE(count->detectable_percent);

  // Uncorrected, each p-value is its own adjusted one.
  results.options.fdr = false;
  judge_pairs(results);
  EXPECT_FALSE(results.correction.applied);
  b = judgement_of(results.comparisons[0].pairs[0], Metric::Runtime);
  EXPECT_DOUBLE_EQ(*b->adjusted_p_value, *b->p_value);
  EXPECT_DOUBLE_EQ(b->confidence, 1 - 0.05);
}

// A benchmark whose module moved 30 % between sessions in the database is
// judged against that, not the 1 % threshold; other metrics keep theirs.
TEST(CompareTest, AThresholdFromHistoryCanOnlyRaiseTheRuntimes) {
  Results results =
      two_benchmarks({10, 20, 5, 40, 10, 15, 25, 30}, {12, 24, 6, 48, 12, 18, 30, 36});
  judge_pairs(results);
  EXPECT_EQ(deciding(results.comparisons[0].pairs[0], results.options)->verdict, Verdict::Slower);
  results.options.benchmark_thresholds = {{"x", 30}, {"other", 50}};
  judge_pairs(results);
  const MetricJudgement* runtime = judgement_of(results.comparisons[0].pairs[0], Metric::Runtime);
  EXPECT_EQ(runtime->threshold_percent, 30);
  EXPECT_EQ(deciding(results.comparisons[0].pairs[0], results.options)->verdict,
            Verdict::NoDifference);
  results.options.benchmark_thresholds = {{"x", 0.5}};
  judge_pairs(results);
  EXPECT_EQ(judgement_of(results.comparisons[0].pairs[0], Metric::Runtime)->threshold_percent, 1);
}

TEST(CompareTest, FailedAndWarmupRunsGiveNoRatio) {
  Results results = two_benchmarks({10, 10, 10}, {11, 11, 11});
  results.runs[0].warmup = true;                      // round 0 of A
  results.runs[3].outcome = Outcome::OutputMismatch;  // round 1 of B
  const auto ratios = ratios_by_round(results, 0, 1);
  ASSERT_EQ(ratios.size(), 1u);
  EXPECT_DOUBLE_EQ(ratios.at(2), 1.1);
}

// Simulated runs of both members with the given counts, one per round.
Results simulated(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  Results results =
      two_benchmarks(std::vector<double>(a.size(), 10), std::vector<double>(a.size(), 10));
  for (std::size_t round = 0; round < a.size(); ++round) {
    for (std::size_t bench : {0u, 1u}) {
      Run run;
      run.benchmark = bench;
      run.round = round;
      run.simulated = true;
      run.runtime_ms = 1000;  // the simulator's: never part of the runtime's judgement
      run.sim_instructions = bench == 0 ? a[round] : b[round];
      results.runs.push_back(run);
    }
  }
  return results;
}

TEST(CompareTest, CountsThatRepeatAreJudgedExactly) {
  const struct {
    std::vector<std::uint64_t> a, b;
    bool exact;
    double estimate;
    Verdict verdict;
  } cases[] = {
      {{1'000'000, 1'000'000}, {1'000'000, 1'000'000}, true, 1, Verdict::NoDifference},
      // Twice the exact threshold of 0.1 %: slower with no interval to pass.
      {{1'000'000, 1'000'000}, {1'002'000, 1'002'000}, true, 1.002, Verdict::Slower},
      {{1'000'000, 1'000'000}, {998'000, 998'000}, true, 0.998, Verdict::Faster},
      // Half the threshold: no difference, however exact.
      {{1'000'000, 1'000'000}, {1'000'500, 1'000'500}, true, 1.0005, Verdict::NoDifference},
      // Runs that differ: judged on the rounds' ratios and tested, flagged
      // with the spread.
      {{1'000'000, 1'000'100, 1'000'000, 1'000'100, 1'000'000, 1'000'100, 1'000'000, 1'000'100},
       {1'010'000, 1'010'100, 1'010'000, 1'010'100, 1'010'000, 1'010'100, 1'010'000, 1'010'100},
       false,
       1.01,
       Verdict::Slower},
  };
  for (const auto& c : cases) {
    Results results = simulated(c.a, c.b);
    results.options.metric = Metric::SimInstructions;
    judge_pairs(results);
    const Pair& pair = results.comparisons[0].pairs[0];
    const MetricJudgement* j = judgement_of(pair, Metric::SimInstructions);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->exact, c.exact) << c.b[0];
    // The simulated count decides: its judgement is the pair's.
    ASSERT_EQ(deciding(pair, results.options), j);
    ASSERT_TRUE(j->ratio.has_value());
    EXPECT_NEAR(j->ratio->estimate, c.estimate, 1e-4) << c.b[0];
    EXPECT_EQ(j->verdict, c.verdict) << c.b[0];
    EXPECT_EQ(j->threshold_percent, 0.1);
    if (c.exact) {
      EXPECT_EQ(j->ratio->low, j->ratio->estimate);
      EXPECT_EQ(j->ratio->high, j->ratio->estimate);
      EXPECT_FALSE(j->spread_percent);
      EXPECT_TRUE(results.comparisons[0].geomean_exact);
    } else {
      ASSERT_TRUE(j->spread_percent.has_value());
      EXPECT_NEAR(*j->spread_percent, 0.01, 1e-3);
      EXPECT_FALSE(results.comparisons[0].geomean_exact);
    }
    // The runtime is judged beside it on the native runs alone.
    const MetricJudgement* runtime = judgement_of(pair, Metric::Runtime);
    ASSERT_NE(runtime, nullptr);
    EXPECT_FALSE(runtime->exact);
    EXPECT_EQ(runtime->round_ratios.size(), c.a.size());
    EXPECT_DOUBLE_EQ(runtime->ratio->estimate, 1);
  }
}

TEST(CompareTest, EachKindOfMetricHasItsOwnThreshold) {
  // 0.5 % slower: past an exact threshold of 0.1 %, within a noise threshold of 1 %.
  Results results =
      simulated(std::vector<std::uint64_t>(8, 1'000'000), std::vector<std::uint64_t>(8, 1'005'000));
  // B's native runs, one a round, come second in each round's two.
  for (std::size_t round = 0; round < 8; ++round) results.runs[2 * round + 1].runtime_ms = 10.05;
  judge_pairs(results);
  const Pair& pair = results.comparisons[0].pairs[0];
  EXPECT_EQ(judgement_of(pair, Metric::SimInstructions)->verdict, Verdict::Slower);
  EXPECT_EQ(judgement_of(pair, Metric::Runtime)->verdict, Verdict::NoDifference);
  // The runtime decides by default.
  EXPECT_EQ(deciding(pair, results.options), judgement_of(pair, Metric::Runtime));
  results.options.exact_threshold_percent = 1;
  results.options.threshold_percent = 0.1;
  judge_pairs(results);
  EXPECT_EQ(judgement_of(pair, Metric::SimInstructions)->verdict, Verdict::NoDifference);
  EXPECT_EQ(judgement_of(pair, Metric::Runtime)->verdict, Verdict::Slower);
}

TEST(CompareTest, FunctionsThatChangedMostComeFirstWithBothCounts) {
  Results results = simulated({1000, 1000}, {1000, 1000});
  const std::vector<FunctionCost> a = {{"grow", 100}, {"shrink", 500}, {"same", 50}, {"gone", 5}};
  const std::vector<FunctionCost> b = {{"grow", 400}, {"shrink", 300}, {"same", 50}, {"new", 7}};
  for (ixo::bench::Run& run : results.runs) {
    if (run.simulated) run.functions = run.benchmark == 0 ? a : b;
  }
  judge_pairs(results);
  const std::vector<FunctionChange>& f = results.comparisons[0].pairs[0].functions;
  ASSERT_EQ(f.size(), 4u);  // "same" did not change
  EXPECT_EQ(f[0].name, "grow");
  EXPECT_EQ(f[0].a, 100u);
  EXPECT_EQ(f[0].b, 400u);
  EXPECT_EQ(f[1].name, "shrink");
  EXPECT_EQ(f[1].b, 300u);
  EXPECT_EQ(f[2].name, "new");
  EXPECT_EQ(f[2].a, 0u);
  EXPECT_EQ(f[3].name, "gone");
  EXPECT_EQ(f[3].b, 0u);
}

// Every later suite pairs with the first; a baseline member measured once
// serves every build that has it.
TEST(CompareTest, PairsEachBuildByNameWithTheBaselineAndListsTheRest) {
  auto bench = [](const char* name) {
    Benchmark b;
    b.name = name;
    b.module = "/nonexistent/libapp.so";
    return b;
  };
  Results results;
  pair_suites({{bench("a"), bench("b"), bench("c")},
               {bench("b"), bench("c"), bench("d")},
               {bench("c"), bench("e")}},
              {"A", "B", "C"}, results);
  ASSERT_EQ(results.comparisons.size(), 2u);
  const Comparison& b = results.comparisons[0];
  const Comparison& c = results.comparisons[1];
  EXPECT_EQ(b.build, "B");
  EXPECT_EQ(c.build, "C");
  EXPECT_EQ(c.suite_a, "A");
  EXPECT_EQ(c.suite_b, "C");
  ASSERT_EQ(b.pairs.size(), 2u);
  EXPECT_EQ(b.pairs[0].name, "b");
  EXPECT_EQ(results.benchmarks[b.pairs[0].a].suite, "A");
  EXPECT_EQ(results.benchmarks[b.pairs[0].b].suite, "B");
  EXPECT_EQ(results.benchmarks[b.pairs[1].b].benchmark.name, "c");
  EXPECT_EQ(b.only_a, std::vector<std::string>{"a"});
  EXPECT_EQ(b.only_b, std::vector<std::string>{"d"});
  ASSERT_EQ(c.pairs.size(), 1u);
  EXPECT_EQ(c.pairs[0].a, b.pairs[1].a);
  EXPECT_EQ(results.benchmarks[c.pairs[0].b].suite, "C");
  EXPECT_EQ(c.only_a, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.only_b, std::vector<std::string>{"e"});
  // A's b and c, B's b and c, C's c: "a" is in no build and is not measured.
  EXPECT_EQ(results.benchmarks.size(), 5u);
}

// A runtime under the runtime line's resolution reads 0.000ms: it has no
// ratio, and the pair says so instead of blaming a failed run.
TEST(CompareTest, ARuntimeOfZeroIsNotAFailedRun) {
  const struct {
    std::vector<double> a, b;
    const char* reason;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0}, "A's runtime reads 0.000ms, under the runtime line's resolution"},
      {{1, 1, 1}, {0, 0, 0}, "B's runtime reads 0.000ms, under the runtime line's resolution"},
  };
  for (const auto& c : cases) {
    Results results = two_benchmarks(c.a, c.b);
    judge_pairs(results);
    const Pair& pair = results.comparisons[0].pairs[0];
    const MetricJudgement* decided = deciding(pair, results.options);
    EXPECT_FALSE(decided != nullptr && decided->ratio.has_value());
    EXPECT_EQ(pair.not_compared, c.reason);
    EXPECT_FALSE(results.comparisons[0].geomean_withheld);
  }
}

// Four benchmarks in one comparison: x of 0 and 1, y of 2 and 3.
void two_pairs(Results& results) {
  results.benchmarks.resize(4);
  results.comparisons = {Comparison{}};
  for (const auto& [name, a, b] : {std::tuple{"x", 0u, 1u}, {"y", 2u, 3u}}) {
    Pair pair;
    pair.name = name;
    pair.a = a;
    pair.b = b;
    results.comparisons[0].pairs.push_back(pair);
  }
}

// B of x fails in 3 of 12 rounds, B of y in its first run (and so is not
// run again): x is judged on the 9 rounds both kept and says so; y has no
// ratio; the geometric mean leaves y out and gives no verdict unless
// failed pairs are allowed.
TEST(CompareTest, FailedRunsMarkThePairAndWithholdTheGeometricMean) {
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    Results results;
    results.options.allow_failed = allowed;
    two_pairs(results);
    for (std::size_t round = 0; round < 12; ++round) {
      for (std::size_t bench = 0; bench < 4; ++bench) {
        if (bench == 3 && round > 0) continue;
        ixo::bench::Run run;
        run.benchmark = bench;
        run.round = round;
        run.runtime_ms = bench == 1 ? 12 : 10;
        if ((bench == 1 && round % 4 == 3) || bench == 3) run.outcome = Outcome::Timeout;
        results.runs.push_back(run);
      }
    }
    judge_pairs(results);
    const Comparison& c = results.comparisons[0];
    const Pair& x = c.pairs[0];
    EXPECT_EQ(x.failed_a.failed, 0u);
    EXPECT_EQ(x.failed_b.failed, 3u);
    EXPECT_EQ(x.failed_b.runs, 12u);
    const MetricJudgement* decided = deciding(x, results.options);
    ASSERT_TRUE(decided != nullptr && decided->ratio.has_value());
    EXPECT_NEAR(decided->ratio->estimate, 1.2, 1e-12);
    EXPECT_EQ(decided->round_ratios.size(), 9u);
    const Pair& y = c.pairs[1];
    const MetricJudgement* decided_y = deciding(y, results.options);
    EXPECT_FALSE(decided_y != nullptr && decided_y->ratio.has_value());
    EXPECT_EQ(y.not_compared, "a run failed");
    EXPECT_EQ(y.failed_b.failed, 1u);
    EXPECT_EQ(y.failed_b.runs, 1u);
    ASSERT_EQ(c.geomean_left_out.size(), 1u);
    EXPECT_EQ(c.geomean_left_out[0], (std::pair<std::string, std::string>{"y", "a run failed"}));
    EXPECT_EQ(c.geomean_withheld, !allowed);
    ASSERT_TRUE(c.geomean.has_value());
    EXPECT_NEAR(c.geomean->estimate, 1.2, 1e-12);
    EXPECT_EQ(c.geomean_verdict, Verdict::Slower);
  }
}

// The suite's geometric mean can say no more than the pairs it is drawn
// from: drawn from one pair it is that pair's ratio, interval and verdict,
// and from rounds too few for a pair's verdict it gives none. A benchmark
// with fewer rounds is one a session run to a precision stopped early.
// Each pair is given as B's runtime in each round, A taking 10 ms in all.
TEST(CompareTest, TheGeometricMeanSaysNoMoreThanItsPairs) {
  const std::vector<double> faster = {8.2, 7.9, 8.1, 7.7, 8.3, 8.0, 7.8, 8.1, 8.2, 7.9};
  const struct {
    const char* what;
    std::vector<std::vector<double>> pairs;
    std::vector<Verdict> pair_verdicts;
    Verdict geomean;
    bool exactly_one = false;  // the suite's ratio 1 in every round
  } cases[] = {
      // All three rounds faster, but three are too few for any pair's verdict.
      {"one pair, three rounds", {{6.5, 7.7, 8.7}}, {Verdict::TooFewRuns}, Verdict::TooFewRuns},
      {"one pair, ten rounds", {faster}, {Verdict::Faster}, Verdict::Faster},
      {"one noisy pair, ten rounds",
       {{7.0, 12.5, 9.1, 11.0, 8.4, 10.9, 9.6, 12.0, 8.8, 10.1}},
       {Verdict::NoDifference},
       Verdict::NoDifference},
      {"three pairs, one of four rounds",
       {faster, faster, {8.0, 8.1, 7.9, 8.0}},
       {Verdict::Faster, Verdict::Faster, Verdict::TooFewRuns},
       Verdict::TooFewRuns},
      {"three pairs, each of ten rounds",
       {faster, faster, {8.0, 8.1, 7.9, 8.0, 8.2, 7.8, 8.0, 8.1, 7.9, 8.0}},
       {Verdict::Faster, Verdict::Faster, Verdict::Faster},
       Verdict::Faster},
      // Twice as slow on one and twice as fast on the other, with the same
      // noise in each round: only rounds shared by both pairs keep the
      // suite at exactly 1, its interval of no width.
      {"two pairs whose noise cancels round by round",
       {{20.0, 26.0, 18.0, 22.0, 30.0, 19.0, 24.0, 21.0},
        {5.0, 50.0 / 13, 50.0 / 9, 50.0 / 11, 10.0 / 3, 100.0 / 19, 25.0 / 6, 100.0 / 21}},
       {Verdict::Slower, Verdict::Faster},
       Verdict::NoDifference,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Results results;
    results.options.seed = 1;
    results.comparisons = {Comparison{}};
    for (std::size_t k = 0; k < c.pairs.size(); ++k) {
      Pair pair;
      pair.name = "p" + std::to_string(k);
      pair.a = 2 * k;
      pair.b = 2 * k + 1;
      results.comparisons[0].pairs.push_back(pair);
      for (std::size_t round = 0; round < c.pairs[k].size(); ++round) {
        for (const auto& [bench, ms] : {std::pair{pair.a, 10.0}, {pair.b, c.pairs[k][round]}}) {
          ixo::bench::Run run;
          run.benchmark = bench;
          run.round = round;
          run.runtime_ms = ms;
          results.runs.push_back(run);
        }
      }
    }
    results.benchmarks.resize(2 * c.pairs.size());
    judge_pairs(results);
    const Comparison& comparison = results.comparisons[0];
    ASSERT_EQ(comparison.pairs.size(), c.pair_verdicts.size());
    for (std::size_t k = 0; k < c.pair_verdicts.size(); ++k) {
      const MetricJudgement* decided = deciding(comparison.pairs[k], results.options);
      ASSERT_NE(decided, nullptr) << comparison.pairs[k].name;
      EXPECT_STREQ(verdict_name(decided->verdict), verdict_name(c.pair_verdicts[k]))
          << comparison.pairs[k].name;
    }
    ASSERT_TRUE(comparison.geomean.has_value());
    EXPECT_FALSE(comparison.geomean_withheld);
    EXPECT_STREQ(verdict_name(comparison.geomean_verdict), verdict_name(c.geomean));
    if (c.exactly_one) {
      EXPECT_NEAR(comparison.geomean->estimate, 1, 1e-12);
      EXPECT_NEAR(comparison.geomean->low, 1, 1e-12);
      EXPECT_NEAR(comparison.geomean->high, 1, 1e-12);
    }
    if (c.pairs.size() == 1) {
      const MetricJudgement* decided = deciding(comparison.pairs[0], results.options);
      ASSERT_TRUE(decided != nullptr && decided->ratio);
      const Interval& pair = *decided->ratio;
      EXPECT_NEAR(comparison.geomean->estimate, pair.estimate, 1e-9);
      EXPECT_NEAR(comparison.geomean->low, pair.low, 1e-9);
      EXPECT_NEAR(comparison.geomean->high, pair.high, 1e-9);
    }
  }
}

// The time outside the window guards every pair: B's lower quartile
// beyond A's median by a millisecond and five of A's spreads withholds the
// pair's verdict with both medians, and the geometric mean leaves it out.
// Each case gives each member's time outside the window round by round; A
// takes 10 ms in its window and B 5 ms, so every pair left undoubted is
// called faster (or has too few rounds for a verdict).
TEST(CompareTest, TimeOutsideTheWindowFarBeyondAsWithholdsTheVerdict) {
  const std::vector<double> quiet = {0.91, 0.90, 0.92, 0.89, 0.93, 0.91, 0.90, 0.92};
  const std::vector<double> forged = {8.00, 8.02, 8.04, 8.01, 8.03, 8.02, 8.05, 7.99};
  const std::vector<double> a_bit_more = {1.86, 1.85, 1.87, 1.84, 1.88, 1.86, 1.85, 1.87};
  // Around 3.91 ms, a millisecond either way: a MAD of 1 ms.
  const std::vector<double> noisy = {2.91, 4.91, 2.91, 4.91, 2.91, 4.91, 3.41, 4.41};
  const std::vector<double> tight = {3.91, 3.92, 3.90, 3.91, 3.92, 3.90, 3.91, 3.92};
  const struct {
    const char* what;
    std::vector<double> a, b;
    std::size_t rounds;
    std::string build;
    std::string doubt;  // "" for none
  } cases[] = {
      {"the work moved out of the window", quiet, forged, 8, "B",
       "the timed window may not hold the work: B's time outside it 8.02 ms against A's 0.91 ms"},
      {"named by the judged build's letter", quiet, forged, 8, "C",
       "the timed window may not hold the work: C's time outside it 8.02 ms against A's 0.91 ms"},
      {"under a millisecond more", quiet, a_bit_more, 8, "B", ""},
      // Three of four rounds 2 ms beyond a tight A, however noisy B is.
      {"B noisy, every round beyond A", quiet, noisy, 8, "B",
       "the timed window may not hold the work: B's time outside it 3.91 ms against A's 0.91 ms"},
      {"three milliseconds more, A's own noise larger",
       noisy,
       {6.91, 6.92, 6.90, 6.91, 6.92, 6.90, 6.91, 6.92},
       8,
       "B",
       ""},
      // An A/A compare on a loaded machine: B's median 1.5 ms beyond a
      // tight A's, but two of its six rounds as quick as A's.
      {"B late in four rounds of six",
       {2.88, 2.62, 2.89, 2.85, 2.87, 2.86},
       {6.51, 2.60, 4.31, 2.84, 4.90, 4.40},
       6,
       "B",
       ""},
      {"B outside it for less than A", forged, quiet, 8, "B", ""},
      // Five rounds can give no verdict, so there is none to withhold.
      {"five rounds", quiet, forged, 5, "B", ""},
      {"six rounds", quiet, tight, 6, "B",
       "the timed window may not hold the work: B's time outside it 3.91 ms against A's 0.91 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Results results;
    two_pairs(results);
    results.comparisons[0].build = c.build;
    for (std::size_t round = 0; round < c.rounds; ++round) {
      for (std::size_t bench = 0; bench < 4; ++bench) {
        ixo::bench::Run run;
        run.benchmark = bench;
        run.round = round;
        run.runtime_ms = (bench % 2 == 0 ? 10 : 5) * (1 + 0.001 * static_cast<double>(round % 3));
        // y's members spend what x's A does outside the window.
        run.overhead_ms = bench == 1 ? c.b[round] : bench == 0 ? c.a[round] : quiet[round];
        run.wall_ms = run.runtime_ms + run.overhead_ms;
        results.runs.push_back(run);
      }
      // A round in which B failed says nothing of its window, however long
      // the run took.
      ixo::bench::Run a, failed;
      a.benchmark = 0;
      a.round = failed.round = c.rounds + round;
      a.runtime_ms = 10;
      a.overhead_ms = c.a[round];
      a.wall_ms = a.runtime_ms + a.overhead_ms;
      failed.benchmark = 1;
      failed.outcome = Outcome::Timeout;
      failed.wall_ms = 60000;
      results.runs.push_back(a);
      results.runs.push_back(failed);
    }
    judge_pairs(results);
    const Comparison& comparison = results.comparisons[0];
    const Pair& x = comparison.pairs[0];
    EXPECT_EQ(x.window_doubt.value_or(""), c.doubt);
    EXPECT_FALSE(comparison.pairs[1].window_doubt.has_value());
    const MetricJudgement* decided = deciding(x, results.options);
    if (c.doubt.empty()) {
      ASSERT_NE(decided, nullptr);
      EXPECT_EQ(decided->verdict, c.rounds < 6 ? Verdict::TooFewRuns : Verdict::Faster);
      EXPECT_TRUE(x.not_compared.empty());
      EXPECT_TRUE(comparison.geomean_left_out.empty());
      continue;
    }
    // Withheld on every metric, as builds whose outputs differ are.
    EXPECT_EQ(decided, nullptr);
    EXPECT_TRUE(x.metrics.empty());
    EXPECT_EQ(x.not_compared, c.doubt);
    ASSERT_EQ(comparison.geomean_left_out.size(), 1u);
    EXPECT_EQ(comparison.geomean_left_out[0], (std::pair<std::string, std::string>{"x", c.doubt}));
    ASSERT_TRUE(comparison.geomean.has_value());
    EXPECT_NEAR(comparison.geomean->estimate,
                deciding(comparison.pairs[1], results.options)->ratio->estimate, 1e-12);
  }
}

// A fixed wobble in [-1, 1] with mean 0 over its period of 11 rounds.
double wobble(std::size_t round) {
  return static_cast<double>(static_cast<int>((round * 7) % 11) - 5) / 5;
}

// Pairs whose B/A in each round is `change` times e to the pair's noise
// times the wobble, A taking 10 ms in every round; pair k has rounds[k]
// rounds, as a session that stopped it there left it. With several builds
// every build's pairs are the same against one A.
Results wobbling_pairs(const std::vector<double>& noises, const std::vector<std::size_t>& rounds,
                       double change, std::size_t builds = 1) {
  Results results;
  const std::size_t n = noises.size();
  results.benchmarks.resize(n * (builds + 1));
  for (std::size_t c = 0; c < builds; ++c) {
    Comparison comparison;
    comparison.build = std::string(1, static_cast<char>('B' + c));
    for (std::size_t k = 0; k < n; ++k) {
      Pair pair;
      pair.name = "p" + std::to_string(k);
      pair.a = k;
      pair.b = n * (c + 1) + k;
      comparison.pairs.push_back(pair);
      for (std::size_t round = 0; round < rounds[k]; ++round) {
        ixo::bench::Run run;
        run.benchmark = pair.b;
        run.round = round;
        run.runtime_ms = 10 * change * std::exp(noises[k] * wobble(round + 3 * k));
        results.runs.push_back(run);
        if (c > 0) continue;
        run.benchmark = pair.a;
        run.runtime_ms = 10;
        results.runs.push_back(run);
      }
    }
    results.comparisons.push_back(std::move(comparison));
  }
  return results;
}

bool has(const std::vector<std::size_t>& benchmarks, std::size_t b) {
  return std::find(benchmarks.begin(), benchmarks.end(), b) != benchmarks.end();
}

// A look stops a pair on the interval the report will show of it: drawn
// at the level the correction over every pair and the split over the looks
// leave, never at 95 %. Nothing is changed here, so the report's level is
// that of a lone change and the two intervals are one; `differ` counts the
// pairs a 95 % interval would have judged otherwise.
TEST(CompareTest, ALookStopsAPairOnTheIntervalTheReportShows) {
  const struct {
    const char* what;
    std::vector<double> noises;
    std::size_t rounds;
    bool fdr;
    int max_runs;
    std::size_t builds;
    std::size_t differ;
  } cases[] = {
      {"nine pairs, corrected, the error split over four looks",
       {0.005, 0.012, 0.012, 0.02, 0.02, 0.02, 0.03, 0.03, 0.03},
       10,
       true,
       0,
       1,
       2},
      {"the same uncorrected",
       {0.005, 0.012, 0.012, 0.02, 0.02, 0.02, 0.03, 0.03, 0.03},
       10,
       false,
       0,
       1,
       2},
      {"two pairs at the second look", {0.015, 0.03}, 30, true, 0, 1, 1},
      {"two builds corrected together", {0.005, 0.012}, 10, true, 0, 2, 2},
      // One pair and one look: the report's level is 95 % itself.
      {"one pair, one look", {0.005, 0.012, 0.02}, 10, false, 10, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Results results =
        wobbling_pairs(c.noises, std::vector<std::size_t>(c.noises.size(), c.rounds), 1, c.builds);
    results.options.precision_percent = 1;
    results.options.fdr = c.fdr;
    results.options.max_runs = c.max_runs;
    const std::vector<std::size_t> done = precise_benchmarks(results);
    Results shown = results;
    judge_pairs(shown);
    std::size_t differ = 0;
    for (std::size_t b = 0; b < shown.comparisons.size(); ++b) {
      for (const Pair& pair : shown.comparisons[b].pairs) {
        SCOPED_TRACE(shown.comparisons[b].build + ": " + pair.name);
        const MetricJudgement* j = deciding(pair, shown.options);
        ASSERT_TRUE(j != nullptr && j->ratio);
        EXPECT_EQ(j->verdict, Verdict::NoDifference);
        const bool reached = precise_enough(*j->ratio, c.rounds, kMinVerdictSamples, 1);
        EXPECT_EQ(has(done, pair.a) && has(done, pair.b), reached);
        const MetricJudgement at_95 = judge_metric(results, pair, Metric::Runtime);
        differ += precise_enough(*at_95.ratio, c.rounds, kMinVerdictSamples, 1) != reached;
      }
    }
    EXPECT_EQ(differ, c.differ);
  }
}

// The same for a session run until each pair could see a change: what a
// look says a pair could see is what the report says it could, and a pair
// a look calls is called in the report.
TEST(CompareTest, ADetectLookSeesWhatTheReportShows) {
  for (const double change : {1.0, 1.05}) {
    SCOPED_TRACE(change);
    Results results = wobbling_pairs({0.005, 0.012, 0.02, 0.03}, {20, 20, 25, 25}, change, 2);
    results.options.detect_percent = 2;
    const std::vector<Sighting> sightings = detect_sightings(results);
    judge_pairs(results);
    ASSERT_EQ(sightings.size(), 8u);
    std::size_t called = 0;
    for (const Sighting& s : sightings) {
      const Pair& pair = results.comparisons[s.comparison].pairs[s.pair];
      SCOPED_TRACE(pair.name);
      const MetricJudgement* j = deciding(pair, results.options);
      ASSERT_TRUE(j != nullptr && j->detectable_percent);
      EXPECT_NEAR(s.detectable_percent, *j->detectable_percent, 1e-9);
      EXPECT_EQ(j->verdict, s.called ? Verdict::Slower : j->verdict);
      called += s.called ? 1 : 0;
    }
    EXPECT_EQ(called > 0, change > 1);
  }
}

// A pair run with --detect stops only once it would call a change of
// PERCENT nineteen times in twenty: of unchanged pairs from quiet to loud,
// the quiet ones settle, and those that could see it four times in five but
// not nineteen in twenty go on.
TEST(CompareTest, ADetectPairGoesOnUntilItWouldSeeTheChangeNineteenTimesInTwenty) {
  std::vector<double> noises;
  for (std::size_t k = 0; k < 13; ++k) noises.push_back(0.004 + 0.002 * static_cast<double>(k));
  Results results = wobbling_pairs(noises, std::vector<std::size_t>(noises.size(), 40), 1);
  results.options.detect_percent = 2;
  const double level =
      lone_change_level(results.options, noises.size(), look_shares(results.options).final);
  std::size_t settled = 0, only_four_in_five = 0;
  for (const Sighting& s : detect_sightings(results)) {
    const Pair& pair = results.comparisons[s.comparison].pairs[s.pair];
    SCOPED_TRACE(pair.name);
    const MetricJudgement j = judge_metric(results, pair, Metric::Runtime);
    const double four_in_five = detectable_change_percent(
        round_location(j.round_ratios), j.threshold_percent, level, kDetectionPower);
    EXPECT_FALSE(s.called);
    EXPECT_EQ(s.settled, s.detectable_percent <= 2) << s.detectable_percent;
    EXPECT_LT(four_in_five, s.detectable_percent);
    settled += s.settled ? 1 : 0;
    only_four_in_five += !s.settled && four_in_five <= 2 ? 1 : 0;
  }
  EXPECT_GT(settled, 0u);
  EXPECT_GT(only_four_in_five, 0u);
}

// --precision 1 --threshold 0.5 --max-runs 400 on a 2 % change, the
// session's looks played on made-up rounds: a pair stops at the first look
// at which precise_benchmarks lets it, and keeps the rounds it had. No pair
// the report finds short of 1 % stopped before 400 rounds, while some
// stopped at each earlier look; a look on 95 % intervals stops pairs early
// that the report then lists as short.
TEST(CompareTest, APairThatFellShortHadEveryRoundItWasAllowed) {
  const std::vector<double> noises = {0.005, 0.012, 0.015, 0.025, 0.03, 0.04, 0.055, 0.1, 0.2};
  Options options;
  options.precision_percent = 1;
  options.threshold_percent = 0.5;
  options.max_runs = 400;
  const std::vector<std::size_t> looks = precision_looks(options);
  ASSERT_EQ(looks, (std::vector<std::size_t>{10, 30, 90, 400}));
  const auto play = [&](const auto& stops_at_look) {
    std::vector<std::size_t> rounds(noises.size(), 0);
    std::vector<bool> going(noises.size(), true);
    for (const std::size_t look : looks) {
      for (std::size_t k = 0; k < noises.size(); ++k) rounds[k] = going[k] ? look : rounds[k];
      Results results = wobbling_pairs(noises, rounds, 1.02);
      results.options = options;
      for (std::size_t k = 0; k < noises.size(); ++k) {
        going[k] = going[k] && !stops_at_look(results, results.comparisons[0].pairs[k]);
      }
    }
    Results shown = wobbling_pairs(noises, rounds, 1.02);
    shown.options = options;
    judge_pairs(shown);
    return shown;
  };
  const Results shown = play([](const Results& results, const Pair& pair) {
    const std::vector<std::size_t> done = precise_benchmarks(results);
    return has(done, pair.a) && has(done, pair.b);
  });
  std::vector<std::size_t> stopped_at;
  for (const Pair& pair : shown.comparisons[0].pairs) {
    const MetricJudgement* j = deciding(pair, shown.options);
    ASSERT_TRUE(j != nullptr && j->ratio);
    const std::size_t rounds = j->round_ratios.size();
    stopped_at.push_back(rounds);
    if (half_width_percent(*j->ratio) >= 1) {
      EXPECT_EQ(rounds, 400u) << pair.name;
    }
  }
  EXPECT_EQ(stopped_at, (std::vector<std::size_t>{10, 30, 30, 90, 90, 400, 400, 400, 400}));

  const Results at_95 = play([](const Results& results, const Pair& pair) {
    const MetricJudgement j = judge_metric(results, pair, Metric::Runtime);
    return precise_enough(*j.ratio, j.round_ratios.size(), kMinVerdictSamples, 1);
  });
  std::size_t short_and_stopped = 0;
  for (const Pair& pair : at_95.comparisons[0].pairs) {
    const MetricJudgement* j = deciding(pair, at_95.options);
    short_and_stopped += half_width_percent(*j->ratio) >= 1 && j->round_ratios.size() < 400;
  }
  EXPECT_GT(short_and_stopped, 0u);
}

}  // namespace
}  // namespace ixo::bench
