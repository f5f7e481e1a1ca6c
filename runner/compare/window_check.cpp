// Medians and MADs over rounds rather than means and deviations: a run
// that a loaded machine delayed by milliseconds is one run of many, and
// moves neither.
#include "runner/compare/window_check.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "runner/stats/order.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::bench {
namespace {

// The MAD of normal values times this is their standard deviation.
constexpr double kMadToDeviation = 1.4826;

// Each measured round's time outside the window of one benchmark, where
// its native run succeeded.
std::map<std::size_t, double> outside_by_round(const Results& results, std::size_t benchmark) {
  std::map<std::size_t, double> by_round;
  for (const Run& run : results.runs) {
    if (run.benchmark == benchmark && is_measured(run)) by_round[run.round] = run.overhead_ms;
  }
  return by_round;
}

OutsideWindow summarize_outside(const std::vector<double>& values) {
  return {median(values), kMadToDeviation * median_absolute_deviation(values)};
}

}  // namespace

std::optional<std::string> window_doubt(const Results& results, const Pair& pair,
                                        const std::string& build) {
  const std::map<std::size_t, double> a_rounds = outside_by_round(results, pair.a);
  const std::map<std::size_t, double> b_rounds = outside_by_round(results, pair.b);
  std::vector<double> a, b;
  for (const auto& [round, value] : a_rounds) {
    if (auto other = b_rounds.find(round); other != b_rounds.end()) {
      a.push_back(value);
      b.push_back(other->second);
    }
  }
  // One or two rounds have no spread to measure a change by.
  if (a.size() < kMinVerdictSamples) return std::nullopt;
  const OutsideWindow in_a = summarize_outside(a), in_b = summarize_outside(b);
  const double growth = in_b.median_ms - in_a.median_ms;
  // Either member's noise moves its median, and three rounds of a loaded
  // machine can leave one member's spread near 0 while the other's is
  // milliseconds: the larger spread is the one a change must clear.
  const double spread = std::max(in_a.spread_ms, in_b.spread_ms);
  if (growth <= kWindowDoubtMs || growth <= kWindowDoubtSpreads * spread) {
    return std::nullopt;
  }
  char figures[160];
  std::snprintf(figures, sizeof figures, "%s's time outside it %.2f ms against A's %.2f ms",
                build.c_str(), in_b.median_ms, in_a.median_ms);
  return std::string("the timed window may not hold the work: ") + figures;
}

}  // namespace ixo::bench
