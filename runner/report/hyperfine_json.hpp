// hyperfine's JSON, for the tools that read its --export-json: one result
// per benchmark with its times in seconds, one per measured run.
#pragma once

#include <string>
#include <string_view>

#include "runner/model.hpp"

namespace ixo::bench {

// The benchmarks of one suite ("" for a run). command is the benchmark's
// name, times are the runtime lines, user and system the mean process CPU
// times; a benchmark of one of several inputs (quicksort/200) carries the
// input's name as hyperfine's parameter "size", and each count that runs
// measured (instructions, cycles, sim_instructions, ...) is a list of one
// value per run that counted it. A benchmark with no measured run has no
// result.
std::string render_hyperfine_json(const Results& results, std::string_view suite);

// Every suite in one file, as hyperfine writes several commands: for each
// benchmark, each suite's result in turn, named "A: fib", "B: fib", ...
std::string render_hyperfine_combined_json(const Results& results);

}  // namespace ixo::bench
