// Microseconds, because compare.py prints times without decimals and the
// samples' runtimes are a few milliseconds. The counts are user counters, as
// Google Benchmark writes its own: each repetition carries the window's
// counts of its run, and each aggregate every count's statistic over the
// runs that counted it (callgrind's runs are not repetitions of the timed
// ones, so their counts are in the aggregates alone). A benchmark with no measured run
// is one entry with error_occurred, as Google Benchmark writes a benchmark
// that skipped with an error.
#include "runner/report/gbench_json.hpp"

#include <nlohmann/json.hpp>
#include <variant>

#include "runner/report/suite_files.hpp"
#include "runner/results.hpp"
#include "runner/stats/order.hpp"

namespace ixo::bench {
namespace {

using nlohmann::json;

// Runs hold their times in milliseconds, so a runtime_ms of 2.5 is written as 2500 with the
// time_unit "us".
constexpr double kMicrosecondsPerMs = 1e3;

// The suite-wide half of the document. interrupted_by becomes null rather than an empty string
// when nothing is recorded, so a reader can test it without comparing text.
json context_json(const Results& results, std::string_view suite) {
  const Environment& e = results.environment;
  return {{"date", results.started_utc},
          {"host_name", e.host_name},
          {"executable", results.options.host.string()},
          {"num_cpus", e.cpu_count},
          {"mhz_per_cpu", 0},
          // Scaling is said to be on only where a governor other than
          // performance was read; an unreadable one says nothing of it.
          {"cpu_scaling_enabled", e.governor && *e.governor != "performance"},
          {"caches", json::array()},
          {"load_avg", {e.load[0], e.load[1], e.load[2]}},
          {"library_build_type", "release"},
          {"library_version", std::string("ixo-bench ") + kRunnerVersion},
          {"suite", std::string(suite)},
          {"interrupted", results.interrupted},
          {"interrupted_by",
           results.interrupted_by.empty() ? json(nullptr) : json(results.interrupted_by)},
          {"database_stopped", results.database_stopped}};
}

// The keys that run, failure and aggregate entries share. It sets run_name to the name it is
// given, which suits a single run; an aggregate has to put the plain benchmark name back
// afterwards.
json entry(const std::string& name, std::size_t family, std::size_t repetitions) {
  return {{"name", name},     {"family_index", family},     {"per_family_instance_index", 0},
          {"run_name", name}, {"repetitions", repetitions}, {"threads", 1}};
}

json counter_json(const MetricNumber& value) {
  return std::visit([](auto v) { return json(v); }, value);
}

// One measured run's own counts.
void add_run_counters(json& entry, const Run& run) {
  for (const MetricInfo* row : exported_counts()) {
    if (auto value = recorded_value(*row, run); value && !run.simulated) {
      entry[row->json_key] = counter_json(*value);
    }
  }
}

// The aggregate's statistic of every count the benchmark's runs have.
void add_aggregate_counters(json& entry, const BenchmarkResult& r, double Stats::*statistic) {
  for (const MetricInfo* row : exported_counts()) {
    if (const Stats* s = stats_of(r, row->metric)) entry[row->json_key] = s->*statistic;
  }
}

}  // namespace

std::string render_gbench_json(const Results& results, std::string_view suite) {
  json benchmarks = json::array();
  const std::vector<std::size_t> indices = benchmarks_of(results, suite);
  for (std::size_t family = 0; family < indices.size(); ++family) {
    const std::size_t b = indices[family];
    const std::string& name = results.benchmarks[b].benchmark.name;
    std::vector<double> real, cpu;
    std::vector<const Run*> measured;
    for (const Run& run : results.runs) {
      if (run.benchmark != b || !is_measured(run)) continue;
      real.push_back(run.runtime_ms * kMicrosecondsPerMs);
      cpu.push_back((run.user_ms + run.sys_ms) * kMicrosecondsPerMs);
      measured.push_back(&run);
    }
    if (real.empty()) {
      json failed = entry(name, family, 0);
      failed.update({{"run_type", "iteration"},
                     {"repetition_index", 0},
                     {"iterations", 0},
                     {"real_time", 0},
                     {"cpu_time", 0},
                     {"time_unit", "us"},
                     {"error_occurred", true},
                     {"error_message", "every run failed; see the ixo-bench report"}});
      benchmarks.push_back(std::move(failed));
      continue;
    }
    for (std::size_t i = 0; i < real.size(); ++i) {
      json run = entry(name, family, real.size());
      run.update({{"run_type", "iteration"},
                  {"repetition_index", i},
                  {"iterations", 1},
                  {"real_time", real[i]},
                  {"cpu_time", cpu[i]},
                  {"time_unit", "us"}});
      add_run_counters(run, *measured[i]);
      benchmarks.push_back(std::move(run));
    }
    const Stats r = summarize(real), c = summarize(cpu);
    const struct {
      const char* name;
      double real, cpu;
      double Stats::*statistic;
    } aggregates[] = {{"mean", r.mean, c.mean, &Stats::mean},
                      {"median", r.median, c.median, &Stats::median},
                      {"stddev", r.stddev, c.stddev, &Stats::stddev}};
    for (const auto& a : aggregates) {
      json aggregate = entry(name + "_" + a.name, family, real.size());
      aggregate["run_name"] = name;
      aggregate.update({{"run_type", "aggregate"},
                        {"aggregate_name", a.name},
                        {"aggregate_unit", "time"},
                        {"iterations", real.size()},
                        {"real_time", a.real},
                        {"cpu_time", a.cpu},
                        {"time_unit", "us"}});
      add_aggregate_counters(aggregate, results.benchmarks[b], a.statistic);
      benchmarks.push_back(std::move(aggregate));
    }
  }
  const json doc = {{"context", context_json(results, suite)}, {"benchmarks", benchmarks}};
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace ixo::bench
