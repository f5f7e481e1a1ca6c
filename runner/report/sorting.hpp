// --sort as hyperfine means it: the summary's lines by time unless the
// order given is asked for, a table's rows as given unless ordered by time.
#pragma once

#include <cstddef>
#include <vector>

#include "runner/model.hpp"

namespace ixo::bench {

// The benchmarks' indices in a table's order: as given, or with --sort
// mean-time by mean runtime, the fastest first and those without last.
std::vector<std::size_t> table_order(const Results& results);

// A comparison's pairs' indices in the summary's order: by A's mean
// runtime (auto, mean-time), or as given (command).
std::vector<std::size_t> summary_order(const Results& results, const Comparison& comparison);

// A comparison's pairs in a table: as given, or by A's mean runtime with
// --sort mean-time.
std::vector<std::size_t> table_order(const Results& results, const Comparison& comparison);

}  // namespace ixo::bench
