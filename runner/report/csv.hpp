// The CSV reports: one row per run, warm-ups included and marked, with every
// raw value (empty cells where a run has no such value); and the summary,
// one row per benchmark and metric.
#pragma once

#include <string>

#include "runner/model.hpp"

namespace ixo::bench {

std::string render_csv(const Results& results);

// One row per benchmark and metric it measured, in the order of the
// benchmarks and of the metric table: its successful measured runs and
// their min, median, mean, standard deviation and max, the metric named by
// its JSON key, which carries its unit (runtime_ms, peak_rss_kib).
std::string render_csv_summary(const Results& results);

}  // namespace ixo::bench
