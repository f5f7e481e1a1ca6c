// How a benchmark's runtime grows with its input: a benchmark folder with
// several inputs is one benchmark per input, named BENCH/INPUT, and where the
// inputs are named by numbers (a size) the page draws the median runtime
// against the size, one line per suite.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/model.hpp"

namespace ixo::bench {

struct ScalingPoint {
  double size;
  std::size_t benchmark;  // index into Results::benchmarks
};

// One benchmark's inputs in one suite, by size.
struct ScalingSeries {
  std::string suite;
  std::vector<ScalingPoint> points;
};

struct ScalingGroup {
  std::string name;  // BENCH
  std::vector<ScalingSeries> series;
};

// "BENCH/1000" as {"BENCH", 1000}; nothing for a name without a numeric input.
std::optional<std::pair<std::string, double>> split_sized_name(std::string_view name);

// Every benchmark with at least two numeric inputs, in the order of the
// benchmarks, each suite's inputs sorted by size.
std::vector<ScalingGroup> scaling_groups(const Results& results);

// The page's section of scaling plots; empty without such benchmarks.
std::string scaling_html(const Results& results);

}  // namespace ixo::bench
