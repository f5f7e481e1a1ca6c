// Pairing two suites by benchmark name before they are measured together.
#pragma once

#include <vector>

#include "runner/model.hpp"

namespace ixo::bench {

// Puts every paired benchmark of A and then of B into results.benchmarks
// and lists in `comparison` the pairs and the names found in one suite only.
void pair_suites(const std::vector<Benchmark>& a, const std::vector<Benchmark>& b,
                 Results& results);

}  // namespace ixo::bench
