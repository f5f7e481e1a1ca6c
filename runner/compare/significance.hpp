// The paired test of every judgement on the rounds' distribution, the
// correction of its p-values across every pair of every build, the
// smallest change the rounds could have shown, and the verdict, which the
// test and the interval give alike. Exact counts are never tested: their
// ratio has no noise to test against.
#pragma once

#include "runner/model.hpp"

namespace ixo::bench {

// Fills p_value, adjusted_p_value and detectable_percent of every tested
// judgement, draws its interval again at the level the correction leaves
// (and says it in `confidence`), judges it again (faster or slower exactly
// when its adjusted p-value is under q), keeps the chosen metric's verdict
// as each pair's, and says in results.correction what was applied over how
// many pairs. `share`: the share of q the final judgement has of a
// session that could have stopped at several looks (1 for a fixed number
// of rounds).
void test_significance(Results& results, double share);

// The level one change alone among `family` tested pairs must pass at
// with `share` of the error: q share / m under the correction.
double lone_change_level(const Options& options, std::size_t family, double share);

// Whether `rounds` are too few for any verdict at `share` of q.
bool too_few_rounds(std::size_t rounds, double q, double share);

}  // namespace ixo::bench
