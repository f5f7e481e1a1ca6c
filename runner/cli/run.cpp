// run: every benchmark given measured on its own, judged against nothing.
#include "runner/cli/commands.hpp"
#include "runner/cli/measuring.hpp"
#include "runner/measure/shard.hpp"
#include "runner/measure/suite.hpp"
#include "runner/results.hpp"

namespace ixo::bench {

// Loads every path before measuring starts, so one that cannot be loaded ends the command as a
// usage error with nothing measured.
std::expected<int, UsageError> command_run(Invocation& in) {
  Results results;
  results.command = "run";
  results.options = in.options;
  std::vector<Benchmark> benchmarks;
  for (const std::string& path : in.paths) {
    auto found = load_benchmarks(path);
    if (!found) return std::unexpected(UsageError{found.error()});
    // Appended in command-line order with no check for repeats: a path given twice lists its
    // benchmarks twice here.
    benchmarks.insert(benchmarks.end(), found->begin(), found->end());
  }
  if (results.options.shard) keep_suite_modules(*results.options.shard, "", benchmarks);
  // Runs with or without a shard set; only the module filter above depends on one.
  for (const Benchmark& b : take_shard(benchmarks, results.options.shard, {})) {
    BenchmarkResult result;
    result.benchmark = b;
    results.benchmarks.push_back(std::move(result));
  }
  return measure_and_report(results);
}

}  // namespace ixo::bench
