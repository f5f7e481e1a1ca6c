// What the tests read out of a saved JSON report's runs.
#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace ixo::bench::test {

// Each benchmark's runs, warm-ups included, by "SUITE:name" (A's and B's
// apart in a compare; a run's benchmarks have no suite, so ":name").
inline std::map<std::string, std::size_t> runs_by_benchmark(const nlohmann::json& doc) {
  std::map<std::string, std::size_t> runs;
  for (const nlohmann::json& r : doc["runs"]) {
    const nlohmann::json& b = doc["benchmarks"][r["benchmark"].get<std::size_t>()];
    const std::string suite = b["suite"].is_string() ? b["suite"].get<std::string>() : "";
    ++runs[suite + ":" + b["name"].get<std::string>()];
  }
  return runs;
}

}  // namespace ixo::bench::test
