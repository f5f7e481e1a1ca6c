// The verdicts in one table, shared by comparisons and the history.
#include "runner/stats/verdict.hpp"

namespace ixo::bench {
namespace {

constexpr struct {
  Verdict verdict;
  const char* name;
} kVerdictNames[] = {
    {Verdict::Faster, "faster"},
    {Verdict::Slower, "slower"},
    {Verdict::NoDifference, "no significant difference"},
    {Verdict::TooFewRuns, "too few runs"},
};

}  // namespace

const char* verdict_name(Verdict verdict) {
  for (const auto& row : kVerdictNames) {
    if (row.verdict == verdict) return row.name;
  }
  // Reached only by a value with no row in kVerdictNames, so a new enumerator needs its row there
  // too.
  return "?";
}

Verdict verdict_for(const Interval& ratio, double threshold_percent) {
  const double margin = threshold_percent / 100;
  // At a threshold of 2, an interval of 0.95 to 0.97 ends below 0.98 and is Faster; one ending
  // exactly at 0.98 is NoDifference.
  if (ratio.high < 1 - margin) return Verdict::Faster;
  if (ratio.low > 1 + margin) return Verdict::Slower;
  return Verdict::NoDifference;
}

Verdict verdict_for(const Interval& ratio, double threshold_percent, std::size_t samples,
                    std::size_t least) {
  // Tested before the interval, so however narrow it is, too few samples give no direction;
  // exactly `least` is enough.
  if (samples < least) return Verdict::TooFewRuns;
  return verdict_for(ratio, threshold_percent);
}

}  // namespace ixo::bench
