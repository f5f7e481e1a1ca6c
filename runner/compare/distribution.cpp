// Both members of a pair run in every round, so the ratio of one round
// cancels whatever the machine did during it; the statistic then treats
// rounds, never single runs, as the independent draws.
#include "runner/compare/distribution.hpp"

#include <cmath>
#include <vector>

#include "runner/stats/trimmed_mean.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::bench {

Location round_location(std::span<const double> round_ratios) {
  std::vector<double> logs;
  logs.reserve(round_ratios.size());
  // A zero ratio (B measured nothing) has no log; it tells nothing either way.
  for (double r : round_ratios) {
    if (r > 0) logs.push_back(std::log(r));
  }
  return trimmed_location(logs);
}

MetricJudgement judge_distribution(Metric metric, std::span<const double> round_ratios,
                                   double threshold_percent) {
  MetricJudgement j;
  j.metric = metric;
  j.threshold_percent = threshold_percent;
  j.round_ratios.assign(round_ratios.begin(), round_ratios.end());
  if (round_ratios.empty()) return j;
  j.ratio = location_interval(round_location(round_ratios), 1 - j.confidence);
  j.verdict = verdict_for(*j.ratio, threshold_percent, round_ratios.size());
  return j;
}

}  // namespace ixo::bench
