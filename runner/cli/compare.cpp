// compare: suites measured interleaved, paired by benchmark name, each
// later suite judged against the first.
#include "runner/cli/commands.hpp"
#include "runner/cli/measuring.hpp"
#include "runner/measure/pairing.hpp"
#include "runner/measure/shard.hpp"
#include "runner/measure/suite.hpp"
#include "runner/results.hpp"

namespace ixo::bench {

std::expected<int, UsageError> command_compare(Invocation& in) {
  if (in.paths.size() < 2) {
    return std::unexpected(
        UsageError{"compare: needs at least two suites, SUITE_A SUITE_B [SUITE_C ...]"});
  }
  std::vector<std::vector<Benchmark>> suites;
  for (const std::string& path : in.paths) {
    auto suite = load_suite(path);
    if (!suite) return std::unexpected(UsageError{suite.error()});
    suites.push_back(std::move(*suite));
  }
  Results results;
  results.command = "compare";
  results.options = in.options;
  pair_suites(suites, in.paths, results);
  for (const Comparison& c : results.comparisons) {
    if (c.pairs.empty()) {
      return std::unexpected(UsageError{"compare: no benchmark name is in both " +
                                        in.paths.front() + " and " + c.suite_b.string()});
    }
  }
  if (results.options.shard) {
    // Every suite split by the same names: a pair stays in one part.
    results.benchmarks.clear();
    results.comparisons.clear();
    for (std::size_t s = 0; s < suites.size(); ++s) {
      keep_suite_modules(*results.options.shard, suite_letter(s), suites[s]);
      suites[s] = take_shard(suites[s], results.options.shard, {});
    }
    pair_suites(suites, in.paths, results);
  }
  return measure_and_report(results);
}

}  // namespace ixo::bench
