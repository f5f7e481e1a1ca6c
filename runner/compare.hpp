// Pairing two suites by benchmark name and judging each pair from the
// ratios of the rounds both members ran in.
#pragma once

#include <map>
#include <vector>

#include "runner/model.hpp"

namespace ixo::bench {

// Puts every paired benchmark of A and then of B into results.benchmarks
// and lists in `comparison` the pairs and the names found in one suite only.
void pair_suites(const std::vector<Benchmark>& a, const std::vector<Benchmark>& b,
                 Results& results);

// Per-round ratios B/A of runtimes, each pair's interval and verdict, and the
// geometric mean over the pairs, once measuring is done.
void judge_pairs(Results& results);

// The ratio B/A of each measured round in which both members succeeded.
std::map<std::size_t, double> ratios_by_round(const Results& results, std::size_t a, std::size_t b);

}  // namespace ixo::bench
