// The paired test of every judgement on the rounds' distribution, the
// correction of its p-values across every pair of every build, the
// smallest change the rounds could have shown, and the verdict that needs
// both the test and the interval. Exact counts are never tested: their
// ratio has no noise to test against.
#pragma once

#include "runner/model.hpp"

namespace ixo::bench {

// Fills p_value, adjusted_p_value and detectable_percent of every tested
// judgement, judges it again (faster or slower only when its adjusted
// p-value is under q and its interval beyond its threshold), keeps the
// chosen metric's verdict as each pair's, and says in results.correction
// what was applied over how many pairs. `looks`: how many times a session
// run to a precision could have stopped (1 for a fixed number of rounds);
// the error is split between them.
void test_significance(Results& results, std::size_t looks);

}  // namespace ixo::bench
