// The normal quantile and the detectable change on intervals worked out
// with an independent implementation (Python's statistics.NormalDist).
#include "runner/stats/detectable.hpp"

#include <gtest/gtest.h>

namespace ixo::bench {
namespace {

TEST(DetectableTest, NormalQuantiles) {
  const struct {
    double p, x;
  } cases[] = {{0.5, 0},
               {0.975, 1.9599639845400536},
               {0.8, 0.8416212335729144},
               {0.025, -1.9599639845400536},
               {1e-6, -4.753424308822899}};
  for (const auto& c : cases) EXPECT_NEAR(normal_quantile(c.p), c.x, 1e-12) << c.p;
}

TEST(DetectableTest, DetectableChangeFromTheIntervalWidth) {
  const struct {
    Interval ratio;
    double threshold_percent, test_level, detectable;
  } cases[] = {
      // The threshold plus 1.96 + 0.84 standard errors of a +-2% interval.
      {{1, 0.98, 1.02}, 1, 0.05, 3.9294661635406465},
      // One pair among 40 at q 0.05 needs p under 0.00125: the test, not
      // the threshold, sets the bar.
      {{1, 0.98, 1.02}, 0, 0.05 / 40, 4.23992968032253},
      {{1.3, 0.999 * 1.3, 1.001 * 1.3}, 1, 0.05, 1.14447333349747},
      // Rounds that never varied can show any change beyond the threshold.
      {{1, 1, 1}, 1, 0.05, 1},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(detectable_percent(c.ratio, c.threshold_percent, c.test_level), c.detectable, 1e-9)
        << c.ratio.low << ".." << c.ratio.high << " threshold " << c.threshold_percent;
  }
}

}  // namespace
}  // namespace ixo::bench
