// A function missing from one member's profile ran no instruction there, so
// it counts 0 rather than being left out: a function that appeared or
// vanished is a change too.
#include "runner/compare/functions.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "runner/results.hpp"
#include "runner/stats/order.hpp"

namespace ixo::bench {
namespace {

// Each function's median count over one benchmark's measured simulated runs.
std::map<std::string, double> median_costs(const Results& results,
                                           std::span<const std::size_t> runs) {
  std::size_t simulated = 0;
  std::map<std::string, std::vector<double>> costs;
  for (std::size_t at : runs) {
    const Run& run = results.runs[at];
    if (!run.simulated || !is_counted(run)) continue;
    for (const FunctionCost& f : run.functions) {
      auto& values = costs[f.name];
      values.resize(simulated, 0);  // 0 in the runs before that never ran it
      values.push_back(static_cast<double>(f.instructions));
    }
    ++simulated;
    for (auto& [name, values] : costs) values.resize(simulated, 0);
  }
  std::map<std::string, double> medians;
  for (const auto& [name, values] : costs) medians[name] = median(values);
  return medians;
}

}  // namespace

std::vector<FunctionChange> function_changes(const Results& results, std::size_t a, std::size_t b,
                                             std::size_t top) {
  return function_changes(results, runs_by_benchmark(results), a, b, top);
}

std::vector<FunctionChange> function_changes(const Results& results, const RunsOf& runs_of,
                                             std::size_t a, std::size_t b, std::size_t top) {
  const auto costs_a = median_costs(results, runs_of[a]);
  const auto costs_b = median_costs(results, runs_of[b]);
  if (costs_a.empty() || costs_b.empty()) return {};
  std::map<std::string, FunctionChange> changes;
  for (const auto& [name, cost] : costs_a) {
    changes[name] = {name, static_cast<std::uint64_t>(std::llround(cost)), 0};
  }
  for (const auto& [name, cost] : costs_b) {
    FunctionChange& change = changes[name];
    change.name = name;
    change.b = static_cast<std::uint64_t>(std::llround(cost));
  }
  std::vector<FunctionChange> list;
  for (auto& [name, change] : changes) {
    if (change.a != change.b) list.push_back(change);
  }
  auto size = [](const FunctionChange& c) { return c.a > c.b ? c.a - c.b : c.b - c.a; };
  // Ties by name, so the list is the same on every machine.
  std::sort(list.begin(), list.end(), [&](const FunctionChange& x, const FunctionChange& y) {
    return size(x) != size(y) ? size(x) > size(y) : x.name < y.name;
  });
  if (list.size() > top) list.resize(top);
  return list;
}

}  // namespace ixo::bench
