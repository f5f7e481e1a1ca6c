// The exact path of a verdict: a count that every run of both members
// repeated is judged on the ratio of the two counts alone, with no interval,
// since there is no noise for an interval to describe.
#pragma once

#include <optional>
#include <span>

#include "runner/model.hpp"

namespace ixo::bench {

// The one count of each member, when every one of its runs gave it.
struct ExactCounts {
  double a = 0;
  double b = 0;
};

// Both members' counts when each is the same in every run (and A's is not
// 0); nullopt when either varies or has no runs.
std::optional<ExactCounts> exact_counts(std::span<const double> a, std::span<const double> b);

// (max - min) / median in percent: how far a count that should repeat
// strayed across runs.
double spread_percent(std::span<const double> values);

// B/A of the counts as a point estimate, judged against the threshold.
MetricJudgement judge_exact(Metric metric, const ExactCounts& counts, double threshold_percent);

}  // namespace ixo::bench
