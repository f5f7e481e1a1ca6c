// Both members of a pair run in every round, so the ratio of one round
// cancels whatever the machine did during it; the bootstrap then resamples
// rounds, never single runs.
#include "runner/compare/distribution.hpp"

#include "runner/stats/bootstrap.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::bench {

MetricJudgement judge_distribution(Metric metric, std::span<const double> round_ratios,
                                   std::uint64_t seed, double threshold_percent) {
  MetricJudgement j;
  j.metric = metric;
  j.threshold_percent = threshold_percent;
  j.round_ratios.assign(round_ratios.begin(), round_ratios.end());
  if (round_ratios.empty()) return j;
  j.ratio = bootstrap_median(round_ratios, seed);
  j.verdict = verdict_for(*j.ratio, threshold_percent, round_ratios.size());
  return j;
}

}  // namespace ixo::bench
