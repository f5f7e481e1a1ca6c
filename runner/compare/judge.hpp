// Judging each pair of a comparison from the ratios of the rounds both
// members ran in, and the suite's geometric mean over the pairs.
#pragma once

#include <map>

#include "runner/model.hpp"

namespace ixo::bench {

// Per-round ratios B/A of runtimes, each pair's interval and verdict, and the
// geometric mean over the pairs, once measuring is done.
void judge_pairs(Results& results);

// The ratio B/A of each measured round in which both members succeeded.
std::map<std::size_t, double> ratios_by_round(const Results& results, std::size_t a, std::size_t b);

}  // namespace ixo::bench
