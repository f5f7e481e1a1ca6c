// report/: results in, text out: terminal, JSON, CSV, Markdown and HTML,
// from the model and the statistics, never from measuring's internals.
//
// Numbers in full precision (shortest round-trip digits) so that a reader
// gets back exactly what was measured.
#include "runner/report/csv.hpp"

#include <fmt/format.h>


namespace ixo::bench {
namespace {

// Quoted only when it must be: a comma, a quote or a line break.
std::string cell(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

std::string render_csv(const Results& results) {
  // The run's own columns, then one per metric in the table's order, then
  // how it ended.
  std::string out = "benchmark,suite,round,order,warmup,outcome,outlier";
  for (const MetricInfo& row : kMetrics) out += fmt::format(",{}", row.json_key);
  out += ",exit_status,signal,output_hash,simulated\n";
  for (const Run& r : results.runs) {
    const BenchmarkResult& b = results.benchmarks[r.benchmark];
    out += fmt::format("{},{},{},{},{},{},{}", cell(b.benchmark.name), cell(b.suite), r.round,
                       r.order, r.warmup ? 1 : 0, outcome_key(r.outcome), r.outlier ? 1 : 0);
    for (const MetricInfo& row : kMetrics) {
      const auto value = recorded_value(row, r);
      out += value ? std::visit([](auto v) { return fmt::format(",{}", v); }, *value) : ",";
    }
    out +=
        fmt::format(",{},{},{},{}\n", r.exit_status >= 0 ? fmt::format("{}", r.exit_status) : "",
                    r.signal != 0 ? fmt::format("{}", r.signal) : "",
                    r.outcome != Outcome::SpawnFailed ? fmt::format("{:016x}", r.output_hash) : "",
                    r.simulated ? 1 : 0);
  }
  return out;
}

}  // namespace ixo::bench
