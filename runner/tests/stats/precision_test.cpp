// The looks of a session run to a precision, and an interval's half-width.
#include "runner/stats/precision.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ixo::bench {
namespace {

TEST(PrecisionTest, LooksGrowThreefoldAndEndAtTheLimit) {
  const struct {
    std::size_t first, last;
    std::vector<std::size_t> looks;
  } cases[] = {
      {10, 270, {10, 30, 90, 270}},
      // 100 is too near 90 to be a look of its own: it takes 90's place.
      {10, 100, {10, 30, 100}},
      {10, 200, {10, 30, 90, 200}},
      {10, 10, {10}},
      {10, 12, {12}},
      // A limit below the first look is the only look.
      {10, 4, {4}},
      {1, 3, {1, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(look_rounds(c.first, c.last), c.looks) << c.first << ".." << c.last;
  }
}

TEST(PrecisionTest, HalfWidthInPercentOfTheEstimate) {
  EXPECT_DOUBLE_EQ(half_width_percent({1, 0.98, 1.02}), 2);
  EXPECT_NEAR(half_width_percent({2, 1.9, 2.1}), 5, 1e-12);
  EXPECT_EQ(half_width_percent({0, 0, 0}), INFINITY);
}

}  // namespace
}  // namespace ixo::bench
