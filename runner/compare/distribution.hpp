// The distribution path of a verdict: a metric that varies from run to run
// is judged on the ratios of the rounds both members ran in, through the
// trimmed mean of their logs and its t interval. The significance tests
// add their figures to the same judgement and draw its interval again at
// the level the suite's correction leaves.
#pragma once

#include <span>

#include "runner/model.hpp"
#include "runner/stats/trimmed_mean.hpp"

namespace ixo::bench {

// The location of the log ratios of the rounds (non-positive ratios left out).
Location round_location(std::span<const double> round_ratios);

// The trimmed-mean ratio of the rounds with its 95 % interval, judged
// against the threshold. No ratios: no ratio, no verdict.
MetricJudgement judge_distribution(Metric metric, std::span<const double> round_ratios,
                                   double threshold_percent);

}  // namespace ixo::bench
