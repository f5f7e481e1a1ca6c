// One family per metric: every pair of every build tested on it. A suite's
// runtime verdicts are corrected together however many builds were
// compared, and a metric shown beside them never weakens them.
//
// The test and the interval are one statistic (stats/trimmed_mean.hpp).
// After the correction each tested interval is drawn at the level that
// picks out exactly the pairs it passed: R passed of m at q, the interval
// at 1 - R q / m (1 - q / m when none did), so a pair's interval lies
// beyond its threshold exactly when its adjusted p-value is under q.
#include "runner/compare/significance.hpp"

#include <algorithm>
#include <cmath>

#include "runner/compare/distribution.hpp"
#include "runner/results.hpp"
#include "runner/stats/false_discovery.hpp"
#include "runner/stats/trimmed_mean.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::bench {
namespace {

bool tested(const MetricJudgement& j) { return !j.exact && j.ratio && !j.round_ratios.empty(); }

// Every tested judgement of one metric, across builds.
std::vector<MetricJudgement*> family_of(Results& results, Metric metric) {
  std::vector<MetricJudgement*> family;
  for (Comparison& c : results.comparisons) {
    for (Pair& p : c.pairs) {
      for (MetricJudgement& j : p.metrics) {
        if (j.metric == metric && tested(j)) family.push_back(&j);
      }
    }
  }
  return family;
}

}  // namespace

double lone_change_level(const Options& options, std::size_t family, double share) {
  const double q = options.fdr_q * share;
  return options.fdr ? q / static_cast<double>(std::max<std::size_t>(family, 1)) : q;
}

bool too_few_rounds(std::size_t rounds, double q, double share) {
  // Every round on one side gives a sign-flip test its smallest p-value,
  // 2^(1 - n): at or above the level, no change of any size could be told
  // from the rounds' order alone, so they are too few for a verdict.
  if (rounds == 0) return true;
  return std::ldexp(1.0, 1 - static_cast<int>(std::min<std::size_t>(rounds, 1100))) >=
         q * share;
}

void test_significance(Results& results, double share) {
  const Options& o = results.options;
  const double split = 1 / share;
  results.correction = {o.fdr, o.fdr_q, 0};
  for (const MetricInfo& row : kMetrics) {
    std::vector<MetricJudgement*> family = family_of(results, row.metric);
    if (family.empty()) continue;
    std::vector<Location> locations;
    std::vector<double> p;
    for (MetricJudgement* j : family) {
      locations.push_back(round_location(j->round_ratios));
      j->p_value =
          std::min(1.0, split * beyond_threshold_p_value(locations.back(), j->threshold_percent));
      p.push_back(*j->p_value);
    }
    const std::vector<double> adjusted = o.fdr ? benjamini_hochberg(p) : p;
    const std::size_t passed = static_cast<std::size_t>(
        std::count_if(adjusted.begin(), adjusted.end(), [&](double a) { return a < o.fdr_q; }));
    const double m = static_cast<double>(family.size());
    const double alpha =
        (o.fdr ? static_cast<double>(std::max<std::size_t>(passed, 1)) * o.fdr_q / m : o.fdr_q) /
        split;
    const double lone = lone_change_level(o, family.size(), share);
    for (std::size_t i = 0; i < family.size(); ++i) {
      MetricJudgement& j = *family[i];
      j.adjusted_p_value = adjusted[i];
      j.ratio = location_interval(locations[i], alpha);
      j.confidence = 1 - alpha;
      if (too_few_rounds(j.round_ratios.size(), o.fdr_q, share)) {
        j.verdict = Verdict::TooFewRuns;
        continue;
      }
      j.detectable_percent =
          detectable_change_percent(locations[i], j.threshold_percent, lone, detection_power(o));
      if (j.verdict != Verdict::TooFewRuns) j.verdict = verdict_for(*j.ratio, j.threshold_percent);
    }
    if (row.metric == o.metric) results.correction.tests = family.size();
  }
}

}  // namespace ixo::bench
