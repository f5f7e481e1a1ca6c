// Order statistics over rounds rather than means and deviations: a run
// that a loaded machine delayed by milliseconds is one run of many, and
// moves none of them. B is taken at its lower quartile, so three of its
// rounds in four must lie beyond A's median: a member whose rounds a load
// spread over milliseconds, one of them far out, is not a window moved,
// while work moved out of the window moves every round.
#include "runner/compare/window_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

#include "runner/compare/significance.hpp"
#include "runner/results.hpp"
#include "runner/stats/order.hpp"

namespace ixo::bench {
namespace {

// The MAD of normal values times this is their standard deviation.
constexpr double kMadToDeviation = 1.4826;

// Each measured round's time outside the window of one benchmark, where
// its native run succeeded.
std::map<std::size_t, double> outside_by_round(const Results& results,
                                               std::span<const std::size_t> runs) {
  std::map<std::size_t, double> by_round;
  for (std::size_t at : runs) {
    const Run& run = results.runs[at];
    if (is_measured(run)) by_round[run.round] = run.overhead_ms;
  }
  return by_round;
}

double lower_quartile(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return quantile_sorted(values, 0.25);
}

}  // namespace

std::optional<std::string> window_doubt(const Results& results, const Pair& pair,
                                        const std::string& build) {
  return window_doubt(results, runs_by_benchmark(results), pair, build);
}

std::optional<std::string> window_doubt(const Results& results, const RunsOf& runs_of,
                                        const Pair& pair, const std::string& build) {
  const std::map<std::size_t, double> a_rounds = outside_by_round(results, runs_of[pair.a]);
  const std::map<std::size_t, double> b_rounds = outside_by_round(results, runs_of[pair.b]);
  std::vector<double> a, b;
  for (const auto& [round, value] : a_rounds) {
    if (auto other = b_rounds.find(round); other != b_rounds.end()) {
      a.push_back(value);
      b.push_back(other->second);
    }
  }
  // Rounds too few for any verdict have none to withhold, and a few rounds
  // of a loaded machine can all fall late for one member.
  const Options& o = results.options;
  if (too_few_rounds(a.size(), o.fdr_q, look_shares(o).final)) return std::nullopt;
  return window_doubt_between(a, b, "A", build);
}

std::optional<std::string> window_doubt_between(std::span<const double> a,
                                                std::span<const double> b,
                                                const std::string& a_name,
                                                const std::string& b_name) {
  if (a.empty() || b.empty()) return std::nullopt;
  const std::vector<double> a_values(a.begin(), a.end()), b_values(b.begin(), b.end());
  const double a_median = median(a_values);
  const double a_spread = kMadToDeviation * median_absolute_deviation(a_values);
  const double growth = lower_quartile(b_values) - a_median;
  if (growth <= kWindowDoubtMs || growth <= kWindowDoubtSpreads * a_spread) return std::nullopt;
  return fmt::format("the timed window may not hold the work: {}'s time outside it {:.2f} ms "
                     "against {}'s {:.2f} ms",
                     b_name, median(b_values), a_name, a_median);
}

}  // namespace ixo::bench
