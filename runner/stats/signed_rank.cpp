// The signed-rank sign-flip test, counted exactly: its p-value needs no seed
// and resolves down to 2^-n, which a correction over hundreds of pairs needs
// (a Monte-Carlo count of 10,000 flips could never go below 1e-4). Ranks
// rather than the values keep one round hit by a burst of load from
// deciding the sum.
#include "runner/stats/signed_rank.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ixo::bench {
namespace {

// Twice the mid-rank of each magnitude, so tied ranks stay integers.
std::vector<std::uint32_t> doubled_ranks(const std::vector<double>& magnitudes) {
  std::vector<std::size_t> order(magnitudes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t x, std::size_t y) { return magnitudes[x] < magnitudes[y]; });
  std::vector<std::uint32_t> ranks(magnitudes.size());
  for (std::size_t start = 0; start < order.size();) {
    std::size_t end = start;
    while (end + 1 < order.size() && magnitudes[order[end + 1]] == magnitudes[order[start]]) ++end;
    // Ranks start..end (from 1) share their mean; doubled, that is start + end + 2.
    for (std::size_t k = start; k <= end; ++k) {
      ranks[order[k]] = static_cast<std::uint32_t>(start + end + 2);
    }
    start = end + 1;
  }
  return ranks;
}

// P(S <= s) and P(S >= s) for the sum S of the ranks given a plus sign, each
// sign a fair coin: the distribution built one rank at a time.
double exact_two_sided(const std::vector<std::uint32_t>& ranks, std::uint64_t observed) {
  std::uint64_t total = 0;
  for (std::uint32_t r : ranks) total += r;
  std::vector<double> p(total + 1, 0.0);
  p[0] = 1;
  std::uint64_t reach = 0;
  for (std::uint32_t r : ranks) {
    reach += r;
    for (std::uint64_t s = reach; s >= r; --s) p[s] = 0.5 * (p[s] + p[s - r]);
    for (std::uint64_t s = std::min<std::uint64_t>(r, reach + 1); s-- > 0;) p[s] *= 0.5;
  }
  double below = 0, above = 0;
  for (std::uint64_t s = 0; s <= total; ++s) {
    if (s <= observed) below += p[s];
    if (s >= observed) above += p[s];
  }
  return std::min(1.0, 2 * std::min(below, above));
}

// The normal approximation, its variance that of the ranks as they are (ties
// included), and half a step of the untied lattice for continuity.
double normal_two_sided(const std::vector<std::uint32_t>& ranks, std::uint64_t observed) {
  double mean = 0, variance = 0;
  for (std::uint32_t r : ranks) {
    mean += r / 2.0;
    variance += static_cast<double>(r) * r / 4.0;
  }
  if (variance == 0) return 1;
  const double distance = std::max(0.0, std::fabs(static_cast<double>(observed) - mean) - 1.0);
  return std::min(1.0, std::erfc(distance / std::sqrt(2 * variance)));
}

}  // namespace

double paired_p_value(std::span<const double> log_ratios) {
  std::vector<double> magnitudes;
  std::vector<bool> positive;
  for (double d : log_ratios) {
    if (d == 0 || std::isnan(d)) continue;
    magnitudes.push_back(std::fabs(d));
    positive.push_back(d > 0);
  }
  if (magnitudes.empty()) return 1;
  const std::vector<std::uint32_t> ranks = doubled_ranks(magnitudes);
  std::uint64_t observed = 0;
  for (std::size_t i = 0; i < ranks.size(); ++i) observed += positive[i] ? ranks[i] : 0;
  return ranks.size() <= kExactSignedRankRounds ? exact_two_sided(ranks, observed)
                                                : normal_two_sided(ranks, observed);
}

}  // namespace ixo::bench
