// Suites paired by benchmark name with the first, the baseline: the
// baseline's members first (each once, however many builds it is paired
// with), then each build's members in the baseline's order, so a report
// lists each suite in one block.
#include "runner/measure/pairing.hpp"

#include <map>

#include "runner/measure/suite.hpp"
#include "runner/results.hpp"

namespace ixo::bench {

std::string suite_letter(std::size_t index) {
  return index < 26 ? std::string(1, static_cast<char>('A' + index))
                    : "S" + std::to_string(index + 1);
}

void pair_suites(const std::vector<std::vector<Benchmark>>& suites,
                 const std::vector<std::string>& paths, Results& results) {
  const std::vector<Benchmark>& baseline = suites.front();
  std::vector<std::map<std::string, const Benchmark*>> in_build(suites.size());
  for (std::size_t s = 1; s < suites.size(); ++s) {
    for (const Benchmark& bench : suites[s]) in_build[s][bench.name] = &bench;
  }
  // The baseline's index of each of its benchmarks that some build has.
  std::map<std::string, std::size_t> baseline_index;
  for (const Benchmark& bench : baseline) {
    bool paired = false;
    for (std::size_t s = 1; s < suites.size(); ++s)
      paired = paired || in_build[s].contains(bench.name);
    if (!paired) continue;
    baseline_index[bench.name] = results.benchmarks.size();
    results.benchmarks.push_back({bench, "A", std::nullopt, 0, 0, {}, std::nullopt, "", "", ""});
  }
  for (std::size_t s = 1; s < suites.size(); ++s) {
    Comparison comparison;
    comparison.build = suite_letter(s);
    comparison.suite_a = paths.front();
    comparison.suite_b = paths[s];
    std::map<std::string, const Benchmark*> unpaired = in_build[s];
    for (const Benchmark& bench : baseline) {
      auto found = unpaired.find(bench.name);
      if (found == unpaired.end()) {
        comparison.only_a.push_back(bench.name);
        continue;
      }
      Pair pair;
      pair.name = bench.name;
      pair.a = baseline_index.at(bench.name);
      pair.b = results.benchmarks.size();
      pair.identical = same_bytes(bench.module, found->second->module);
      results.benchmarks.push_back(
          {*found->second, comparison.build, std::nullopt, 0, 0, {}, std::nullopt, "", "", ""});
      comparison.pairs.push_back(std::move(pair));
      unpaired.erase(found);
    }
    for (const auto& [name, bench] : unpaired) comparison.only_b.push_back(name);
    results.comparisons.push_back(std::move(comparison));
  }
}

}  // namespace ixo::bench
