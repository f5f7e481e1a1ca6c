// Judging each pair of a comparison on every metric both members measured,
// and the suite's geometric mean over the pairs of the chosen metric.
#pragma once

#include <cmath>
#include <map>
#include <optional>
#include <vector>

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
// more rounds.
std::vector<std::size_t> precise_benchmarks(const Results& results);

// What a session run until each pair could see a change looks at after a
// round: each pair's rounds, whether it already passes the test at the level
// one change alone needs (so no other pair's p-value can take its verdict
// away), and the smallest change it could see now; settled when it is
// called or could see Options::detect_percent, or can have no verdict (a
// member failed) or needs none (counts that repeat).
struct Sighting {
  std::size_t comparison = 0;  // index into Results::comparisons
  std::size_t pair = 0;        // and into its pairs
  std::size_t rounds = 0;
  bool called = false;
  bool settled = false;
  double detectable_percent = INFINITY;
};
std::vector<Sighting> detect_sightings(const Results& results);

// A run of one build: the smallest change of a benchmark's own runtime
// that its rounds could tell at q over the looks, at detection_power; none
// when no run measured it.
std::optional<double> benchmark_detectable_percent(const Results& results, std::size_t benchmark);
// The same over the benchmark's runs as runs_by_benchmark found them.
std::optional<double> benchmark_detectable_percent(const Results& results,
                                                   std::span<const std::size_t> runs);

// The benchmarks every pair of which is settled, or for a run those that
// could see Options::detect_percent: they need no more rounds.
std::vector<std::size_t> settled_benchmarks(const Results& results);

// One build's pairs and geometric mean (its bootstrap seeded by Options::seed).
void judge_comparison(const Results& results, Comparison& comparison);

// The ratio B/A of `metric` in each measured round in which both members
// succeeded and measured it.
std::map<std::size_t, double> ratios_by_round(const Results& results, std::size_t a, std::size_t b,
                                              Metric metric = Metric::Runtime);
std::map<std::size_t, double> ratios_by_round(const Results& results, const RunsOf& runs_of,
                                              std::size_t a, std::size_t b, Metric metric);

// One metric of one pair: exact when both members' counts repeat, else on
// the distribution of the rounds' ratios.
MetricJudgement judge_metric(const Results& results, const Pair& pair, Metric metric);
MetricJudgement judge_metric(const Results& results, const RunsOf& runs_of, const Pair& pair,
                             Metric metric);

}  // namespace ixo::bench
