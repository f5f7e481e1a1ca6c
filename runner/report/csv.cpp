// report/: results in, text out: terminal, JSON, CSV, Markdown and HTML,
// from the model and the statistics, never from measuring's internals.
//
// Numbers in full precision (shortest round-trip digits) so that a reader
// gets back exactly what was measured.
#include "runner/report/csv.hpp"

#include <fmt/format.h>

#include "runner/report/json.hpp"

namespace ixo::bench {
namespace {

// Quoted only when it must be: a comma, a quote or a line break.
std::string cell(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

template <typename T>
std::string optional_cell(const std::optional<T>& value) {
  return value ? fmt::format("{}", *value) : "";
}

}  // namespace

std::string render_csv(const Results& results) {
  std::string out =
      "benchmark,suite,round,order,warmup,outcome,outlier,runtime_ms,wall_ms,overhead_ms,user_ms,"
      "sys_ms,peak_rss_kib,instructions,cycles,exit_status,signal,output_hash,simulated,"
      "sim_instructions,sim_cycles,sim_l1_hits,sim_ll_hits,sim_memory_accesses\n";
  for (const Run& r : results.runs) {
    const BenchmarkResult& b = results.benchmarks[r.benchmark];
    const bool ok = r.outcome == Outcome::Ok;
    const bool ended = r.outcome != Outcome::SpawnFailed;
    auto number = [](bool has, double v) { return has ? fmt::format("{}", v) : std::string(); };
    out +=
        fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n",
                    cell(b.benchmark.name), cell(b.suite), r.round, r.order, r.warmup ? 1 : 0,
                    outcome_key(r.outcome), r.outlier ? 1 : 0, number(ok, r.runtime_ms),
                    number(ended, r.wall_ms), number(ok, r.overhead_ms), number(ended, r.user_ms),
                    number(ended, r.sys_ms), ended ? fmt::format("{}", r.peak_rss_kib) : "",
                    optional_cell(r.instructions), optional_cell(r.cycles),
                    r.exit_status >= 0 ? fmt::format("{}", r.exit_status) : "",
                    r.signal != 0 ? fmt::format("{}", r.signal) : "",
                    ended ? fmt::format("{:016x}", r.output_hash) : "", r.simulated ? 1 : 0,
                    optional_cell(r.sim_instructions), optional_cell(r.sim_cycles),
                    optional_cell(r.sim_l1_hits), optional_cell(r.sim_ll_hits),
                    optional_cell(r.sim_memory_accesses));
  }
  return out;
}

}  // namespace ixo::bench
