// Exports that hold one suite each: a comparison writes one file per suite,
// named from the file given on the command line with the suite's letter
// before the extension (gbench.json: gbench.A.json, gbench.B.json), so each
// file is what a peer tool would have written for that build alone. Beside
// the times the exports carry the counts, which the peers have no field of
// their own for.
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

// The metrics the exports carry as counts beside the times: the window's
// instructions and cycles and callgrind's counts, rows of kMetrics.
std::vector<const MetricInfo*> exported_counts();

// Benchmark b's value of a count in each run that counted it, in run order:
// the measured runs for the window's, the simulated ones for callgrind's.
// Empty where none did.
std::vector<MetricNumber> count_values(const Results& results, std::size_t b,
                                       const MetricInfo& row);

}  // namespace ixo::bench
