// hyperfine gives stddev as null for a single run, where it has no meaning.
// A benchmark of one of several inputs (quicksort/200) is, in hyperfine's
// words, a command run with a parameter: its input's name is the value, in
// every file, so that each suite's file plots as one line of its own. The
// counts are extra fields beside hyperfine's, one value per run that counted,
// as hyperfine lists a time per run.
#include "runner/report/hyperfine_json.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

#include "runner/report/suite_files.hpp"
#include "runner/results.hpp"
#include "runner/stats/order.hpp"

namespace ixo::bench {
namespace {

using nlohmann::json;

constexpr double kSecondsPerMs = 1e-3;
constexpr const char* kInputParameter = "size";

// One benchmark's result, named `command`; none without a measured run.
std::optional<json> result_of(const Results& results, std::size_t b, const std::string& command) {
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
  if (times.empty()) return std::nullopt;
  const Stats s = summarize(times);
  const double n = static_cast<double>(times.size());
  json result = {{"command", command},
                 {"mean", s.mean},
                 {"stddev", times.size() > 1 ? json(s.stddev) : json(nullptr)},
                 {"median", s.median},
                 {"user", user / n},
                 {"system", system / n},
                 {"min", s.min},
                 {"max", s.max},
                 {"times", times},
                 {"exit_codes", exit_codes}};
  // A folder's name holds no slash: one after it names the input.
  const std::string& name = results.benchmarks[b].benchmark.name;
  if (const auto slash = name.rfind('/'); slash != std::string::npos) {
    result["parameters"] = {{kInputParameter, name.substr(slash + 1)}};
  }
  for (const MetricInfo* row : exported_counts()) {
    const std::vector<MetricNumber> values = count_values(results, b, *row);
    if (values.empty()) continue;
    json& list = result[row->json_key] = json::array();
    for (const MetricNumber& value : values) {
      std::visit([&list](auto v) { list.push_back(v); }, value);
    }
  }
  return result;
}

std::string dump(const json& entries) {
  const json doc = {{"results", entries}};
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string render_hyperfine_json(const Results& results, std::string_view suite) {
  json entries = json::array();
  for (std::size_t b : benchmarks_of(results, suite)) {
    if (auto entry = result_of(results, b, results.benchmarks[b].benchmark.name)) {
      entries.push_back(std::move(*entry));
    }
  }
  return dump(entries);
}

std::string render_hyperfine_combined_json(const Results& results) {
  std::vector<std::string> names;
  for (const BenchmarkResult& r : results.benchmarks) {
    if (std::find(names.begin(), names.end(), r.benchmark.name) == names.end()) {
      names.push_back(r.benchmark.name);
    }
  }
  json entries = json::array();
  for (const std::string& name : names) {
    for (const std::string& suite : suites_of(results)) {
      for (std::size_t b : benchmarks_of(results, suite)) {
        if (results.benchmarks[b].benchmark.name != name) continue;
        auto entry = result_of(results, b, suite.empty() ? name : suite + ": " + name);
        if (!entry) continue;
        entries.push_back(std::move(*entry));
      }
    }
  }
  return dump(entries);
}

}  // namespace ixo::bench
