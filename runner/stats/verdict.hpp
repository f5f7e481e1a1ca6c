// A ratio's verdict against the noise threshold, and its name as reports
// show it.
#pragma once

#include "runner/stats/summary.hpp"

namespace ixo::bench {

// "faster", "slower" or "no significant difference", as reports show it.
const char* verdict_name(Verdict verdict);

// "faster" or "slower" only when the whole interval lies beyond the noise
// threshold on one side of 1.
Verdict verdict_for(const Interval& ratio, double threshold_percent);

// The verdict of a tested pair: faster or slower only when its adjusted
// p-value is under q as well, so noise in a large suite is not called a
// change.
Verdict tested_verdict(const Interval& ratio, double threshold_percent, double adjusted_p_value,
                       double q);

}  // namespace ixo::bench
