// compare/: judging a comparison from the runs the session measured, over
// the model and the statistics only.
//
// Both members of a pair run in every round, so the ratio of one round
// cancels whatever the machine did during it; the bootstrap then resamples
// rounds, never single runs.
#include "runner/compare/judge.hpp"

#include <map>

#include "runner/stats/bootstrap.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::bench {
namespace {

// Each measured round's runtime of one benchmark, when that run succeeded.
std::map<std::size_t, double> runtimes_by_round(const Results& results, std::size_t benchmark) {
  std::map<std::size_t, double> by_round;
  for (const Run& run : results.runs) {
    if (run.benchmark == benchmark && is_measured(run)) {
      by_round[run.round] = run.runtime_ms;
    }
  }
  return by_round;
}

}  // namespace

std::map<std::size_t, double> ratios_by_round(const Results& results, std::size_t a,
                                              std::size_t b) {
  const auto runtimes_a = runtimes_by_round(results, a);
  const auto runtimes_b = runtimes_by_round(results, b);
  std::map<std::size_t, double> ratios;
  for (const auto& [round, runtime_a] : runtimes_a) {
    auto other = runtimes_b.find(round);
    // A zero runtime has no ratio; such a round tells nothing either way.
    if (other != runtimes_b.end() && runtime_a > 0) ratios[round] = other->second / runtime_a;
  }
  return ratios;
}

void judge_pairs(Results& results) {
  Comparison& comparison = *results.comparison;
  const double threshold = results.options.threshold_percent;
  std::vector<std::map<std::size_t, double>> judged;
  for (std::size_t i = 0; i < comparison.pairs.size(); ++i) {
    Pair& pair = comparison.pairs[i];
    auto by_round = ratios_by_round(results, pair.a, pair.b);
    pair.round_ratios.clear();
    for (const auto& [round, ratio] : by_round) pair.round_ratios.push_back(ratio);
    if (pair.round_ratios.empty()) continue;
    pair.ratio = bootstrap_median(pair.round_ratios, results.options.seed + i);
    pair.verdict = verdict_for(*pair.ratio, threshold);
    judged.push_back(std::move(by_round));
  }
  if (judged.empty()) return;
  // One draw of rounds serves every pair, so only the rounds in which every
  // judged pair has a ratio take part.
  std::vector<std::vector<double>> rows(judged.size());
  for (const auto& [round, ratio] : judged.front()) {
    bool everywhere = true;
    for (const auto& other : judged) everywhere = everywhere && other.contains(round);
    if (!everywhere) continue;
    for (std::size_t p = 0; p < judged.size(); ++p) rows[p].push_back(judged[p].at(round));
  }
  if (rows.front().empty()) return;
  comparison.geomean = bootstrap_geomean(rows, results.options.seed);
  comparison.geomean_verdict = verdict_for(*comparison.geomean, threshold);
}

}  // namespace ixo::bench
