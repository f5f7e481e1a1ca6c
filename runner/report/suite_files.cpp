// Naming a suite's own file, picking a suite's benchmarks out of results,
// and the counts every export carries.
#include "runner/report/suite_files.hpp"

#include <algorithm>

#include "runner/results.hpp"

namespace ixo::bench {

std::vector<std::string> suites_of(const Results& results) {
  std::vector<std::string> suites;
  for (const BenchmarkResult& r : results.benchmarks) {
    if (std::find(suites.begin(), suites.end(), r.suite) == suites.end()) suites.push_back(r.suite);
  }
  // Without benchmarks the list still holds the unnamed suite, so a loop over it runs once.
  if (suites.empty()) suites.push_back("");
  return suites;
}

std::filesystem::path suite_path(const std::filesystem::path& file, std::string_view suite) {
  if (suite.empty()) return file;
  std::filesystem::path named = file;
  // Only the last extension is split off: "out.tar.json" becomes "out.tar.A.json", and a plain
  // "out" becomes "out.A". The directory is kept.
  named.replace_filename(file.stem().string() + "." + std::string(suite) +
                         file.extension().string());
  return named;
}

std::vector<std::size_t> benchmarks_of(const Results& results, std::string_view suite) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < results.benchmarks.size(); ++i) {
    if (results.benchmarks[i].suite == suite) indices.push_back(i);
  }
  return indices;
}

std::vector<const MetricInfo*> exported_counts() {
  std::vector<const MetricInfo*> rows;
  for (const MetricInfo& row : kMetrics) {
    // The pointer goes to the table's own row, so the loop must bind by reference; a copy would
    // leave it dangling.
    if (row.source != MetricSource::Run) rows.push_back(&row);
  }
  return rows;
}

std::vector<MetricNumber> count_values(const Results& results, std::size_t b,
                                       const MetricInfo& row) {
  std::vector<MetricNumber> values;
  for (const Run& run : results.runs) {
    const bool simulated = row.source == MetricSource::Simulation;
    if (run.benchmark != b || !is_counted(run) || run.simulated != simulated) continue;
    // A run without a value adds no entry, so positions here are not run numbers: 10, nothing, 12
    // gives {10, 12}.
    if (auto value = recorded_value(row, run)) values.push_back(*value);
  }
  return values;
}

}  // namespace ixo::bench
