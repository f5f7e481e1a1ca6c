// Benjamini–Hochberg's adjusted p-values on lists worked out by hand.
#include "runner/stats/false_discovery.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ixo::bench {
namespace {

TEST(FalseDiscoveryTest, AdjustedPValuesInTheOrderGiven) {
  const struct {
    std::vector<double> p, adjusted;
  } cases[] = {
      {{}, {}},
      {{0.5}, {0.5}},
      // Sorted 0.005 0.01 0.03 0.04 scale by 4/1 4/2 4/3 4/4 to 0.02 0.02
      // 0.04 0.04; each keeps the smallest from its rank up.
      {{0.01, 0.04, 0.03, 0.005}, {0.02, 0.04, 0.04, 0.02}},
      // A larger p-value further up lowers the ones below it.
      {{0.9, 0.8}, {0.9, 0.9}},
      {{0.6, 0.7, 0.8}, {0.8, 0.8, 0.8}},
      // Scaled past 1 is capped at 1.
      {{0.9, 1.0, 0.95}, {1.0, 1.0, 1.0}},
      // Equal p-values get equal adjusted ones.
      {{0.01, 0.01, 0.01, 0.01}, {0.01, 0.01, 0.01, 0.01}},
  };
  for (const auto& c : cases) {
    const std::vector<double> got = benjamini_hochberg(c.p);
    ASSERT_EQ(got.size(), c.adjusted.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i], c.adjusted[i], 1e-12) << testing::PrintToString(c.p) << " at " << i;
    }
  }
}

}  // namespace
}  // namespace ixo::bench
