// What a person reads on the terminal: the machine, one aligned table of the
// runtimes with a histogram per benchmark, every failure with the end of its
// standard error, and for a comparison the ratio table and geometric mean.
#pragma once

#include <string>
#include <vector>

#include "runner/model.hpp"

namespace ixo::bench {

// Each table fits `width` columns (0: as wide as its cells), giving way as
// TableFit says, in the order each table states; the lines around them
// are fitted by fit_lines.
std::string render_header(const Results& results);
// Drops, in order: p90, mean, outliers, overhead, distribution, MAD, min, max,
// runs, σ.
std::string render_runtime_table(const Results& results, std::size_t width = 0);
// The other metrics of each benchmark (window counts, simulation, peak
// RSS), and how many runs lacked their window counts; empty for none.
// Drops, in order: min, max, runs, spread.
std::string render_metric_table(const Results& results, std::size_t width = 0);
std::string render_failures(const Results& results);
// With `colour`, each verdict in the colour of its kind (ANSI escapes).
// The verdict wraps within its column; then adjusted p, the A median and
// the B median go, in order; then the verdict goes under its row.
std::string render_comparison(const Results& results, bool colour = false, std::size_t width = 0);
// Every judged metric of every pair side by side, with the module sizes:
// as the comparison, dropping the A median and the B median.
// One line per pair in hyperfine's words, "fib: B ran 1.23 ± 0.05 times
// slower than A", with the verdict after it.
std::string render_summary(const Results& results);
std::string render_metrics(const Results& results, std::size_t width = 0);

// With --precision: every pair reached it, or which fell short and what
// half-width they reached after how many rounds.
std::string render_precision(const Results& results);

// With --detect: the pairs that could not see the change asked for, with
// what they could see and after how many rounds, or that every pair has a
// verdict or could have seen it.
std::string render_detect(const Results& results);
// Per pair, the functions whose simulated instructions changed most; empty
// without simulated runs. Drops, in order: A's count, B's count.
std::string render_function_changes(const Results& results, std::size_t width = 0);

// The verdicts' names, each kept on one line when a verdict wraps.
std::vector<std::string> verdict_phrases();

// The counts drawn with one block character each, the tallest a full block.
std::string block_histogram(const std::vector<std::size_t>& counts);

}  // namespace ixo::bench
