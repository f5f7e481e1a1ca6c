// The intervals drawn again each time they are asked for.
#include "runner/stats/bootstraps.hpp"

#include "runner/stats/bootstrap.hpp"

namespace ixo::bench {

Interval Bootstraps::median(std::span<const double> values, std::uint64_t seed,
                                   std::size_t resamples) const {
  // A count below kMinResamples is raised to it, so asking for 500 draws 2000; the confidence
  // stays at the default 0.95.
  return bootstrap_median(values, seed, resamples);
}

Interval Bootstraps::ratio_of_medians(std::span<const double> numerator,
                                             std::span<const double> denominator,
                                             std::uint64_t seed, std::size_t resamples) const {
  // If either sample is empty, the result is a value-initialized Interval and nothing is divided.
  return bootstrap_ratio_of_medians(numerator, denominator, seed, resamples);
}

const Bootstraps& drawn_bootstraps() {
  // Built once, on the first call, so the returned reference stays valid until program exit.
  static const Bootstraps drawn;
  return drawn;
}

}  // namespace ixo::bench
