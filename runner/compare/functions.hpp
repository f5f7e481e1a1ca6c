// Where a change went: each function's simulated window instructions in A
// and in B, and the functions whose count changed most.
#pragma once

#include <cstddef>
#include <vector>

#include "runner/model.hpp"

namespace ixo::bench {

inline constexpr std::size_t kFunctionChangesShown = 10;

// The `top` functions by absolute change of their median count over each
// member's simulated runs (0 where a member never ran it), largest first;
// functions that did not change are left out.
std::vector<FunctionChange> function_changes(const Results& results, std::size_t a, std::size_t b,
                                             std::size_t top);
// The same over each benchmark's runs as runs_by_benchmark found them.
std::vector<FunctionChange> function_changes(const Results& results, const RunsOf& runs_of,
                                             std::size_t a, std::size_t b, std::size_t top);

}  // namespace ixo::bench
