// Pairing and judging on made-up runs, so the ratios are known exactly.
#include "runner/compare/judge.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "runner/measure/pairing.hpp"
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

// B of x fails in 3 of 12 rounds, B of y in its first run (and so is not
// run again): x is judged on the 9 rounds both kept and says so; y has no
// ratio; the geometric mean leaves y out and gives no verdict unless
// failed pairs are allowed.
TEST(CompareTest, FailedRunsMarkThePairAndWithholdTheGeometricMean) {
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    Results results;
    results.options.allow_failed = allowed;
    results.benchmarks.resize(4);
    results.comparisons = {Comparison{}};
    for (const auto& [name, a, b] : {std::tuple{"x", 0u, 1u}, {"y", 2u, 3u}}) {
      Pair pair;
      pair.name = name;
      pair.a = a;
      pair.b = b;
      results.comparisons[0].pairs.push_back(pair);
    }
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

}  // namespace
}  // namespace ixo::bench
