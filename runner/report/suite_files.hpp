// Exports that hold one suite each: a comparison writes one file per suite,
// named from the file given on the command line with the suite's letter
// before the extension (gbench.json: gbench.A.json, gbench.B.json), so each
// file is what a peer tool would have written for that build alone.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runner/model.hpp"

namespace ixo::bench {

// The suites of the benchmarks in order of first appearance: {""} for a run.
std::vector<std::string> suites_of(const Results& results);

// FILE for a run's suite "", else FILE with ".SUITE" before its extension.
std::filesystem::path suite_path(const std::filesystem::path& file, std::string_view suite);

// The indices of the benchmarks of one suite, in report order.
std::vector<std::size_t> benchmarks_of(const Results& results, std::string_view suite);

}  // namespace ixo::bench
