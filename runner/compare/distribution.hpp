// The distribution path of a verdict: a metric that varies from run to run
// is judged on the ratios of the rounds both members ran in, through a
// bootstrap interval of their median. The significance tests add their
// figures to the same judgement.
#pragma once

#include <cstdint>
#include <span>

#include "runner/model.hpp"

namespace ixo::bench {

// The median of the round ratios with its 95 % bootstrap interval from
// `seed`, judged against the threshold. No ratios: no ratio, no verdict.
MetricJudgement judge_distribution(Metric metric, std::span<const double> round_ratios,
                                   std::uint64_t seed, double threshold_percent);

}  // namespace ixo::bench
