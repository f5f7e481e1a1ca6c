// Joining the saved reports of the parts (--shard) of one compare or run
// into one: the benchmarks and runs side by side, for judge_saved to judge
// every pair again together, so the verdicts' corrections and the
// geometric mean cover the whole suite. Reports of different compares, or of parts that overlap,
// are refused with a message naming both files.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "runner/model.hpp"
#include "runner/results.hpp"

namespace ixo::bench {

struct SavedPart {
  std::filesystem::path file;
  Results results;
};

struct MergedResults {
  Results results;
  // The names of the suite that no given part measured, by the parts
  // missing ("2/3"); empty when the parts cover the whole suite.
  std::vector<std::string> missing_parts;
  std::vector<std::string> missing_names;
};

std::expected<MergedResults, std::string> merge_parts(std::vector<SavedPart> parts);

}  // namespace ixo::bench
