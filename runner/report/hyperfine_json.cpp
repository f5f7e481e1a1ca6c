// hyperfine gives stddev as null for a single run, where it has no meaning.
#include "runner/report/hyperfine_json.hpp"

#include <nlohmann/json.hpp>

#include "runner/report/suite_files.hpp"
#include "runner/stats/order.hpp"

namespace ixo::bench {
namespace {

using nlohmann::json;

constexpr double kSecondsPerMs = 1e-3;

}  // namespace

std::string render_hyperfine_json(const Results& results, std::string_view suite) {
  json entries = json::array();
  for (std::size_t b : benchmarks_of(results, suite)) {
    std::vector<double> times;
    std::vector<int> exit_codes;
    double user = 0, system = 0;
    for (const Run& run : results.runs) {
      if (run.benchmark != b || !is_measured(run)) continue;
      times.push_back(run.runtime_ms * kSecondsPerMs);
      exit_codes.push_back(run.exit_status);
      user += run.user_ms * kSecondsPerMs;
      system += run.sys_ms * kSecondsPerMs;
    }
    if (times.empty()) continue;
    const Stats s = summarize(times);
    const double n = static_cast<double>(times.size());
    entries.push_back({{"command", results.benchmarks[b].benchmark.name},
                       {"mean", s.mean},
                       {"stddev", times.size() > 1 ? json(s.stddev) : json(nullptr)},
                       {"median", s.median},
                       {"user", user / n},
                       {"system", system / n},
                       {"min", s.min},
                       {"max", s.max},
                       {"times", times},
                       {"exit_codes", exit_codes}});
  }
  const json doc = {{"results", entries}};
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace ixo::bench
