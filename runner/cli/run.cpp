// run: every benchmark given measured on its own, judged against nothing.
#include "runner/cli/commands.hpp"
#include "runner/cli/measuring.hpp"
#include "runner/measure/shard.hpp"
#include "runner/measure/suite.hpp"

namespace ixo::bench {

std::expected<int, UsageError> command_run(Invocation& in) {
  Results results;
  results.command = "run";
  results.options = in.options;
  std::vector<Benchmark> benchmarks;
  for (const std::string& path : in.paths) {
    auto found = load_benchmarks(path);
    if (!found) return std::unexpected(UsageError{found.error()});
    benchmarks.insert(benchmarks.end(), found->begin(), found->end());
  }
  for (const Benchmark& b : take_shard(benchmarks, results.options.shard, {})) {
    results.benchmarks.push_back({b, "", std::nullopt, 0, 0, {}, std::nullopt});
  }
  return measure_and_report(results);
}

}  // namespace ixo::bench
