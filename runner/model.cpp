// What every folder computes from the model alike: the names of outcomes,
// each benchmark's statistics over its measured runs, and CPU lists as text.
#include "runner/model.hpp"

#include <fmt/format.h>

#include <charconv>

#include "runner/stats/order.hpp"

namespace ixo::bench {
namespace {

constexpr struct {
  Outcome outcome;
  const char* name;
} kOutcomeNames[] = {
    {Outcome::Ok, "ok"},
    {Outcome::ExitStatus, "exit status"},
    {Outcome::Signal, "signal"},
    {Outcome::NoRuntimeLine, "no runtime line"},
    {Outcome::Panic, "module crash (ixo_panic)"},
    {Outcome::OutputMismatch, "output mismatch"},
    {Outcome::SpawnFailed, "could not start the host"},
};

}  // namespace

const char* outcome_name(Outcome outcome) {
  for (const auto& row : kOutcomeNames) {
    if (row.outcome == outcome) return row.name;
  }
  return "?";
}

void compute_stats(Results& results) {
  struct Pick {
    Measure measure;
    std::optional<double> (*value)(const Run&);
  };
  static constexpr Pick kPicks[] = {
      {Measure::Runtime, [](const Run& r) -> std::optional<double> { return r.runtime_ms; }},
      {Measure::Wall, [](const Run& r) -> std::optional<double> { return r.wall_ms; }},
      {Measure::Overhead, [](const Run& r) -> std::optional<double> { return r.overhead_ms; }},
      {Measure::User, [](const Run& r) -> std::optional<double> { return r.user_ms; }},
      {Measure::Sys, [](const Run& r) -> std::optional<double> { return r.sys_ms; }},
      {Measure::PeakRss,
       [](const Run& r) -> std::optional<double> { return static_cast<double>(r.peak_rss_kib); }},
      {Measure::Instructions,
       [](const Run& r) -> std::optional<double> {
         if (!r.instructions) return std::nullopt;
         return static_cast<double>(*r.instructions);
       }},
      {Measure::Cycles,
       [](const Run& r) -> std::optional<double> {
         if (!r.cycles) return std::nullopt;
         return static_cast<double>(*r.cycles);
       }},
  };
  for (std::size_t i = 0; i < results.benchmarks.size(); ++i) {
    BenchmarkResult& result = results.benchmarks[i];
    result.stats.clear();
    for (const Pick& pick : kPicks) {
      std::vector<double> values;
      for (const Run& run : results.runs) {
        if (run.benchmark != i || !is_measured(run)) continue;
        if (auto v = pick.value(run)) values.push_back(*v);
      }
      if (!values.empty()) result.stats.push_back({pick.measure, summarize(values)});
    }
    // Outliers are flagged where they lie and stay in every statistic.
    if (const Stats* runtime = stats_of(result, Measure::Runtime)) {
      for (Run& run : results.runs) {
        if (run.benchmark != i || !is_measured(run)) continue;
        run.outlier = is_outlier(run.runtime_ms, *runtime);
      }
    }
  }
}

std::vector<double> measured_runtimes(const Results& results, std::size_t benchmark) {
  std::vector<double> values;
  for (const Run& run : results.runs) {
    if (run.benchmark == benchmark && is_measured(run)) values.push_back(run.runtime_ms);
  }
  return values;
}

std::expected<std::vector<int>, std::string> parse_cpu_list(const std::string& text) {
  std::vector<int> cpus;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    int lo = -1, hi = -1;
    const char* p = piece.data();
    const char* stop = p + piece.size();
    auto [after_lo, e1] = std::from_chars(p, stop, lo);
    bool ok = e1 == std::errc() && lo >= 0;
    if (ok && after_lo != stop) {
      auto [after_hi, e2] = std::from_chars(after_lo + 1, stop, hi);
      ok = *after_lo == '-' && e2 == std::errc() && after_hi == stop && hi >= lo;
    } else {
      hi = lo;
    }
    if (!ok || hi >= CPU_SETSIZE)
      return std::unexpected("--cpu: bad CPU list piece '" + piece + "'");
    for (int cpu = lo; cpu <= hi; ++cpu) cpus.push_back(cpu);
    start = end + 1;
  }
  return cpus;
}

std::string format_cpu_list(const std::vector<int>& cpus) {
  std::string text;
  for (std::size_t i = 0; i < cpus.size();) {
    std::size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += j == i ? fmt::format("{}", cpus[i]) : fmt::format("{}-{}", cpus[i], cpus[j]);
    i = j + 1;
  }
  return text;
}

}  // namespace ixo::bench
