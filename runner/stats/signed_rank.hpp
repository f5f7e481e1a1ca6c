// The paired test of a comparison: whether the per-round log ratios of two
// builds lean to one side of zero more than swapping the two within rounds
// would make them lean.
#pragma once

#include <span>

namespace ixo::bench {

// Rounds up to this count get the exact distribution of the signed-rank
// sum over every one of the 2^n sign flips; beyond it the normal
// approximation, which is then accurate far into the tails.
inline constexpr std::size_t kExactSignedRankRounds = 100;

// The two-sided p-value of the sign-flip test of the signed ranks of
// `log_ratios` (Wilcoxon's): when A and B are the same build, each round's
// ratio is as likely to be r as 1/r, so every flip of signs is equally
// likely. Zeros carry no sign and are left out; tied magnitudes share their
// mean rank. 1 when no value is left.
double paired_p_value(std::span<const double> log_ratios);

}  // namespace ixo::bench
