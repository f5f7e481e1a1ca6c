// Control of false discoveries across a whole suite: with 40 pairs judged
// at 5 % each, some pair of an unchanged suite is called changed in most
// compares; the adjusted p-values keep the expected share of false calls
// among all calls at q.
#pragma once

#include <span>
#include <vector>

namespace ixo::bench {

inline constexpr double kDefaultFdrQ = 0.05;

// Benjamini–Hochberg adjusted p-values, in the order given: the smallest q
// at which each hypothesis would be rejected by the step-up rule,
// min over j >= rank of (m / j) p_(j), capped at 1.
std::vector<double> benjamini_hochberg(std::span<const double> p_values);

}  // namespace ixo::bench
