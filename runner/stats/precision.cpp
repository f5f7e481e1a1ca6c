// A pair stops at a look only on its interval's width, which moves with the
// spread of its rounds and not with where they lie: shifting every log
// ratio by the same amount leaves the width as it was. That alone keeps the
// test's false rate near its level, not at it (simulated: 5.35 % for 5 %,
// heavy-tailed rounds, looks every 1.5 times), so the error is split
// between the looks as well, and looks are few.
#include "runner/stats/precision.hpp"

#include <algorithm>
#include <cmath>

namespace ixo::bench {

LookShares even_shares(std::size_t looks) {
  const double each = 1 / static_cast<double>(std::max<std::size_t>(looks, 1));
  return {each, each};
}

LookShares final_heavy_shares(std::size_t looks) {
  if (looks <= 1) return {1, 1};
  return {kInterimShare / static_cast<double>(looks - 1), kFinalShare};
}

double half_width_percent(const Interval& ratio) {
  if (ratio.estimate <= 0) return INFINITY;
  return (ratio.high - ratio.low) / (2 * ratio.estimate) * 100;
}

bool precise_enough(const Interval& ratio, std::size_t rounds, std::size_t least, double percent) {
  return rounds >= least && half_width_percent(ratio) < percent;
}

std::vector<std::size_t> look_rounds(std::size_t first, std::size_t last, double growth) {
  std::vector<std::size_t> looks;
  for (std::size_t n = std::max<std::size_t>(first, 1); n < last;
       n = static_cast<std::size_t>(std::ceil(static_cast<double>(n) * growth))) {
    looks.push_back(n);
  }
  if (!looks.empty() && static_cast<double>(last) < 1.5 * static_cast<double>(looks.back())) {
    looks.back() = last;
  } else {
    looks.push_back(last);
  }
  return looks;
}

}  // namespace ixo::bench
