// Google Benchmark's JSON, for the dashboards and tools (its compare.py)
// that read it: one entry per measured run as a repetition of one
// iteration, then the mean, median and stddev aggregates of each benchmark.
#pragma once

#include <string>
#include <string_view>

#include "runner/model.hpp"

namespace ixo::bench {

// The benchmarks of one suite ("" for a run): real_time is the runtime line,
// cpu_time the process's user and system time, both in microseconds.
std::string render_gbench_json(const Results& results, std::string_view suite);

}  // namespace ixo::bench
