// A power calculation on the log scale, where the per-round ratios are
// close to normal and a change of +x % and its inverse lie alike far from 0.
#include "runner/stats/detectable.hpp"

#include <algorithm>
#include <cmath>

namespace ixo::bench {

double normal_quantile(double p) {
  // Acklam's rational approximation (relative error 1e-9), then one Newton
  // step on erfc to the double's precision.
  static constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                                 -2.759285104469687e+02, 1.383577518672690e+02,
                                 -3.066479806614716e+01, 2.506628277459239e+00};
  static constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                                 -1.556989798598866e+02, 6.680131188771972e+01,
                                 -1.328068155288572e+01};
  static constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                                 -2.400758277161838e+00, -2.549732539343734e+00,
                                 4.374664141464968e+00,  2.938163982698783e+00};
  static constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01,
                                 2.445134137142996e+00, 3.754408661907416e+00};
  // The ends are answered before the logarithm and the Newton step, which need p strictly between
  // 0 and 1.
  if (p <= 0) return -INFINITY;
  if (p >= 1) return INFINITY;
  constexpr double kLow = 0.02425;
  double x;
  if (p < kLow || p > 1 - kLow) {
    // Only the lower tail is approximated. A p near 1 is folded to 1 - p, and the sign is flipped
    // afterwards, as the normal curve is symmetric.
    const double q = std::sqrt(-2 * std::log(p < kLow ? p : 1 - p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    if (p > 1 - kLow) x = -x;
  } else {
    const double q = p - 0.5;
    const double r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  }
  // The normal distribution function at x is erfc(-x / sqrt(2)) / 2, so this is how far the
  // approximation misses p. The next line divides it by the density at x, written as a
  // multiplication by the density's inverse.
  const double error = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
  return x - error * std::sqrt(2 * M_PI) * std::exp(x * x / 2);
}

double detectable_percent(const Interval& ratio, double threshold_percent, double test_level,
                          double power) {
  const double z_interval = normal_quantile(0.5 + kIntervalConfidence / 2);
  const double z_power = normal_quantile(power);
  const double z_test = normal_quantile(1 - test_level / 2);
  // On the log scale the interval spans z_interval standard errors to each side. From 0.98 to 1.02
  // the log width is 0.0400, and divided by 2 * 1.96 that gives 0.0102. A bound at or below 0 has
  // no logarithm; the error is then 0 and the result is the threshold itself.
  const double standard_error =
      ratio.low > 0 && ratio.high > 0 ? std::log(ratio.high / ratio.low) / (2 * z_interval) : 0;
  const double beyond_threshold =
      std::log1p(threshold_percent / 100) + (z_interval + z_power) * standard_error;
  const double beyond_zero = (z_test + z_power) * standard_error;
  // Both conditions must hold, so the larger change decides. With that 0.0102, a 2 % threshold,
  // level 0.05 and power 0.8, the two are about 0.0484 and 0.0286, and the answer is about 4.96 %.
  return std::expm1(std::max(beyond_threshold, beyond_zero)) * 100;
}

}  // namespace ixo::bench
