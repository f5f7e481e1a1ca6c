// report/: results in, text out: terminal, JSON, CSV, Markdown and HTML,
// from the model and the statistics, never from measuring's internals.
//
// Numbers in full precision (shortest round-trip digits) so that a reader
// gets back exactly what was measured.
#include "runner/report/csv.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "runner/results.hpp"

namespace ixo::bench {
namespace {

// Quoted only when it must be: a comma, a quote or a line break.
std::string cell(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The columns in the order the CSV has always had them, so a script that
// reads them by position finds the same cells: the native metrics, how the
// run ended (the empty entry), then the simulated ones. A metric added to
// the table after them comes last, in the table's order.
std::vector<std::optional<Metric>> metric_columns() {
  std::vector<std::optional<Metric>> columns = {Metric::Runtime,      Metric::Wall,
                                                Metric::Overhead,     Metric::User,
                                                Metric::Sys,          Metric::PeakRss,
                                                Metric::Instructions, Metric::Cycles,
                                                std::nullopt,         Metric::SimInstructions,
                                                Metric::SimCycles,    Metric::SimL1Hits,
                                                Metric::SimLlHits,    Metric::SimMemoryAccesses};
  for (const MetricInfo& row : kMetrics) {
    if (std::find(columns.begin(), columns.end(), row.metric) == columns.end()) {
      columns.push_back(row.metric);
    }
  }
  return columns;
}

}  // namespace

std::string render_csv(const Results& results) {
  const std::vector<std::optional<Metric>> columns = metric_columns();
  std::string out = "benchmark,suite,round,order,warmup,outcome,outlier";
  for (const std::optional<Metric>& column : columns) {
    out += column ? fmt::format(",{}", metric_info(*column).json_key)
                  : ",exit_status,signal,output_hash,simulated";
  }
  out += "\n";
  for (const Run& r : results.runs) {
    const BenchmarkResult& b = results.benchmarks[r.benchmark];
    out += fmt::format("{},{},{},{},{},{},{}", cell(b.benchmark.name), cell(b.suite), r.round,
                       r.order, r.warmup ? 1 : 0, outcome_key(r.outcome), r.outlier ? 1 : 0);
    for (const std::optional<Metric>& column : columns) {
      if (!column) {
        out +=
            fmt::format(",{},{},{},{}", r.exit_status >= 0 ? fmt::format("{}", r.exit_status) : "",
                        r.signal != 0 ? fmt::format("{}", r.signal) : "",
                        host_started(r.outcome) ? fmt::format("{:016x}", r.output_hash) : "",
                        r.simulated ? 1 : 0);
        continue;
      }
      const auto value = recorded_value(metric_info(*column), r);
      out += value ? std::visit([](auto v) { return fmt::format(",{}", v); }, *value) : ",";
    }
    out += "\n";
  }
  return out;
}

std::string render_csv_summary(const Results& results) {
  std::string out = "benchmark,metric,runs,min,median,mean,stddev,max\n";
  for (const BenchmarkResult& r : results.benchmarks) {
    for (const MeasureStats& m : r.stats) {
      const Stats& s = m.stats;
      out += fmt::format("{},{},{},{},{},{},{},{}\n", cell(display_label(results, r)),
                         metric_info(m.measure).json_key, s.count, s.min, s.median, s.mean,
                         s.stddev, s.max);
    }
  }
  return out;
}

}  // namespace ixo::bench
