// The numbers a statistic returns: a sample's summary, an estimate with its
// interval, and the three verdicts. Plain data, so the model and every
// report can hold them without knowing how they were computed.
#pragma once

#include <cstddef>

namespace ixo::bench {

struct Stats {
  std::size_t count = 0;
  double min = 0;
  double median = 0;
  double mean = 0;
  double stddev = 0;
  double mad = 0;         // median absolute deviation, unscaled
  double resolution = 0;  // the smallest step the values can take; floors the MAD for outliers
  double p25 = 0;
  double p75 = 0;
  double p90 = 0;
  double max = 0;
  std::size_t outliers = 0;  // outside median +- 5 MAD
};

struct Interval {
  double estimate = 0;
  double low = 0;
  double high = 0;
};

// TooFewRuns: fewer samples than kMinVerdictSamples, so no verdict at all.
enum class Verdict { Faster, Slower, NoDifference, TooFewRuns };

}  // namespace ixo::bench
