// Two suites paired by benchmark name: every pair's A member first, then
// every B member, so a report lists each suite in one block.
#include "runner/measure/pairing.hpp"

#include <map>

#include "runner/measure/suite.hpp"

namespace ixo::bench {

void pair_suites(const std::vector<Benchmark>& a, const std::vector<Benchmark>& b,
                 Results& results) {
  Comparison& comparison = *results.comparison;
  std::map<std::string, const Benchmark*> in_b;
  for (const Benchmark& bench : b) in_b[bench.name] = &bench;
  std::vector<const Benchmark*> partners;
  for (const Benchmark& bench : a) {
    auto found = in_b.find(bench.name);
    if (found == in_b.end()) {
      comparison.only_a.push_back(bench.name);
      continue;
    }
    partners.push_back(found->second);
    Pair pair;
    pair.name = bench.name;
    pair.a = results.benchmarks.size();
    pair.identical = same_bytes(bench.module, found->second->module);
    in_b.erase(found);
    results.benchmarks.push_back({bench, "A", std::nullopt, 0, 0, {}, std::nullopt});
    comparison.pairs.push_back(pair);
  }
  for (const auto& [name, bench] : in_b) comparison.only_b.push_back(name);
  for (std::size_t i = 0; i < partners.size(); ++i) {
    comparison.pairs[i].b = results.benchmarks.size();
    results.benchmarks.push_back({*partners[i], "B", std::nullopt, 0, 0, {}, std::nullopt});
  }
}

}  // namespace ixo::bench
