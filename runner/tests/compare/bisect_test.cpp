// The search on made-up verdicts: every position of the first bad build in
// every length up to 70 is found exactly within ⌈log₂ N⌉ + 2 steps, the bad
// end is judged first, and a step that cannot decide ends the search with
// the range that remains.
#include "runner/compare/bisect.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ixo::bench {
namespace {

TEST(BisectTest, MostComparesIsTheCeilingOfLogTwoPlusTwo) {
  constexpr struct {
    std::size_t builds, most;
  } kCases[] = {{2, 3}, {3, 4}, {4, 4}, {5, 5}, {12, 6}, {64, 8}, {65, 9}};
  for (const auto& c : kCases) {
    EXPECT_EQ(most_bisect_compares(c.builds), c.most) << c.builds << " builds";
  }
}

TEST(BisectTest, FindsEveryFirstBadBuildWithinTheBound) {
  for (std::size_t builds = 2; builds <= 70; ++builds) {
    for (std::size_t first_bad = 1; first_bad < builds; ++first_bad) {
      std::set<std::size_t> judged;
      const BisectOutcome outcome = bisect_builds(0, builds - 1, [&](std::size_t candidate) {
        EXPECT_TRUE(judged.insert(candidate).second) << "judged twice: " << candidate;
        EXPECT_NE(candidate, 0u) << "the good end needs no compare";
        return candidate >= first_bad ? StepVerdict::Bad : StepVerdict::Good;
      });
      ASSERT_TRUE(outcome.found()) << builds << " builds, first bad " << first_bad;
      EXPECT_EQ(outcome.first_bad, first_bad) << builds << " builds";
      EXPECT_EQ(outcome.last_good, first_bad - 1) << builds << " builds";
      EXPECT_LE(outcome.steps.size(), most_bisect_compares(builds)) << builds << " builds";
      EXPECT_EQ(outcome.steps.front().build, builds - 1);
    }
  }
}

TEST(BisectTest, NamedEndsBoundTheSearch) {
  const BisectOutcome outcome = bisect_builds(3, 9, [](std::size_t candidate) {
    EXPECT_GT(candidate, 3u);
    EXPECT_LE(candidate, 9u);
    return candidate >= 5 ? StepVerdict::Bad : StepVerdict::Good;
  });
  EXPECT_TRUE(outcome.found());
  EXPECT_EQ(outcome.first_bad, 5u);
  EXPECT_EQ(outcome.last_good, 4u);
}

TEST(BisectTest, ABadEndThatIsNotSlowerEndsBeforeAnyHalf) {
  for (StepVerdict end : {StepVerdict::Good, StepVerdict::Undecided}) {
    const BisectOutcome outcome = bisect_builds(0, 11, [&](std::size_t) { return end; });
    EXPECT_FALSE(outcome.bad_end_bad);
    EXPECT_FALSE(outcome.found());
    ASSERT_EQ(outcome.steps.size(), 1u);
    EXPECT_EQ(outcome.steps[0].build, 11u);
  }
}

TEST(BisectTest, AStepThatCannotDecideLeavesTheRangeOpen) {
  // Builds 0..11, bad from 8: 5 is good, 8 bad, then 6 cannot tell.
  const BisectOutcome outcome = bisect_builds(0, 11, [](std::size_t candidate) {
    if (candidate == 6) return StepVerdict::Undecided;
    return candidate >= 8 ? StepVerdict::Bad : StepVerdict::Good;
  });
  EXPECT_FALSE(outcome.found());
  EXPECT_EQ(outcome.last_good, 5u);
  EXPECT_EQ(outcome.first_bad, 8u);
  ASSERT_FALSE(outcome.steps.empty());
  EXPECT_EQ(outcome.steps.back().build, 6u);
  EXPECT_EQ(outcome.steps.back().verdict, StepVerdict::Undecided);
}

}  // namespace
}  // namespace ixo::bench
