/*
 * Turns the --sort setting into lists of indices, so callers can walk the benchmarks or pairs in
 * order while the results stay as they are. Each public function picks the condition for sorting
 * and a key, and the shared template does the rest. Pairs are ranked by the mean runtime of their
 * A side alone.
 */
#include "runner/report/sorting.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

#include "runner/results.hpp"

namespace ixo::bench {
namespace {

// Unknown where the benchmark has no runtime, which sorts last.
double mean_runtime(const Results& results, std::size_t b) {
  const Stats* s =
      b < results.benchmarks.size() ? stats_of(results.benchmarks[b], Metric::Runtime) : nullptr;
  // Infinity compares equal to itself, so under the stable sort those without a runtime also keep
  // their given order: means of 5, none, 3, none come out as 2, 0, 1, 3.
  return s != nullptr ? s->mean : std::numeric_limits<double>::infinity();
}

// Indices 0..n-1, stably ordered by `key` when `by_key`.
template <typename Key>
std::vector<std::size_t> ordered(std::size_t n, bool by_key, Key key) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (by_key) {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return key(x) < key(y); });
  }
  return order;
}

}  // namespace

std::vector<std::size_t> table_order(const Results& results) {
  return ordered(results.benchmarks.size(), results.options.sort == "mean-time",
                 [&](std::size_t b) { return mean_runtime(results, b); });
}

std::vector<std::size_t> table_order(const Results& results, const Comparison& comparison) {
  return ordered(comparison.pairs.size(), results.options.sort == "mean-time",
                 [&](std::size_t p) { return mean_runtime(results, comparison.pairs[p].a); });
}

std::vector<std::size_t> summary_order(const Results& results, const Comparison& comparison) {
  return ordered(comparison.pairs.size(), results.options.sort != "command",
                 [&](std::size_t p) { return mean_runtime(results, comparison.pairs[p].a); });
}

}  // namespace ixo::bench
