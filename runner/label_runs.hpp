// The runs of one benchmark under one label, as the results store reads
// them out: what the history and the gate in compare/ judge, and the only
// form in which stored runs reach a verdict.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace ixo::bench {

using TimePoint = std::chrono::system_clock::time_point;

struct LabelRuns {
  std::string label;
  std::string module_sha256;
  TimePoint first_time{};
  std::vector<double> values;     // of the metric asked for, in time order
  std::vector<double> overheads;  // each successful native run's time outside the window, in ms
  std::size_t failed = 0;         // failed runs, warm-ups included
  std::string first_failure;      // why the first of them failed, as the store keeps it
  std::set<std::string> output_hashes;  // of its successful runs
};

// A benchmark on one machine: what a history and the gate judge. Runs of
// two machines are never pooled: a faster machine is not a faster build.
struct BenchmarkOnMachine {
  std::string benchmark;
  std::string machine;
  auto operator<=>(const BenchmarkOnMachine&) const = default;
};

}  // namespace ixo::bench
