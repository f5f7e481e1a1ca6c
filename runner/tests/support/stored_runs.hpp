// What the process tests of a results database check of the runs read back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "runner/results/store.hpp"

namespace ixo::bench::test {

// True when the runs' indices are 0, 1, 2, ... once sorted: no run lost or
// written twice between the first and the last.
inline bool numbered_without_gaps(std::vector<results::StoredRun> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const auto& a, const auto& b) { return a.run_index < b.run_index; });
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].run_index != static_cast<std::int64_t>(i)) return false;
  }
  return true;
}

}  // namespace ixo::bench::test
