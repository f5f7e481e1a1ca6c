// Pairing suites by benchmark name before they are measured together: the
// first suite is the baseline every later one is judged against.
#pragma once

#include <string>
#include <vector>

#include "runner/model.hpp"

namespace ixo::bench {

// "A" for the first suite, "B", "C", ... for the next.
std::string suite_letter(std::size_t index);

// Puts every paired benchmark of the baseline and then of each build into
// results.benchmarks, and one comparison per build (suites[1], ...) into
// results.comparisons, with its pairs and the names found in one of the
// two suites only. `paths` are the suites as given.
void pair_suites(const std::vector<std::vector<Benchmark>>& suites,
                 const std::vector<std::string>& paths, Results& results);

}  // namespace ixo::bench
