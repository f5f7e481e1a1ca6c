// Judging each pair of a comparison on every metric both members measured,
// and the suite's geometric mean over the pairs of the chosen metric.
#pragma once

#include <map>

#include "runner/model.hpp"

namespace ixo::bench {

// Every judged metric of every pair of every build (exact where the counts repeat, on the
// rounds' distribution otherwise), Options::metric's judgement as the
// pair's ratio and verdict, the functions that changed most, and the
// geometric mean, once measuring is done.
void judge_pairs(Results& results);

// A saved report's results as read back: every benchmark's statistics from
// its runs and judge_pairs under the options set now, keeping the functions
// that changed most as the file gave them, since the file holds no run's
// functions to find them again from.
void judge_saved(Results& results);

// What a session run to a precision looks at after a round: the benchmarks
// every pair of which has an interval of Options::metric with a half-width
// under the precision, or can have none (a member failed), so they need no
// more rounds. The intervals are drawn from the seeds judging uses.
std::vector<std::size_t> precise_benchmarks(const Results& results);

// One build's pairs and geometric mean, each pair's bootstrap seeded from
// `first_seed` on.
void judge_comparison(const Results& results, Comparison& comparison, std::uint64_t first_seed);

// The ratio B/A of `metric` in each measured round in which both members
// succeeded and measured it.
std::map<std::size_t, double> ratios_by_round(const Results& results, std::size_t a, std::size_t b,
                                              Metric metric = Metric::Runtime);

// One metric of one pair: exact when both members' counts repeat, else on
// the distribution of the rounds' ratios. `seed` seeds the bootstrap.
MetricJudgement judge_metric(const Results& results, const Pair& pair, Metric metric,
                             std::uint64_t seed);

}  // namespace ixo::bench
