// The stored runs as the history and the gate read them: grouped by
// benchmark, machine and label in the one order of the history. Pure
// functions over the runs the store returns; judging them is compare/'s.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runner/label_runs.hpp"
#include "runner/model.hpp"
#include "runner/results/store.hpp"

namespace ixo::results {

using bench::BenchmarkOnMachine;
using bench::LabelRuns;

// Each benchmark's labels on each machine in the order of their first run
// (runs arrive in time order per benchmark; sorting again keeps that true
// for any input).
std::map<BenchmarkOnMachine, std::vector<LabelRuns>> group_by_label(
    std::span<const StoredRun> runs, bench::Metric metric = bench::Metric::Runtime);

// A stored run's value of a metric, when it has one: the native metrics of
// native runs, the simulated ones of simulated runs.
std::optional<double> stored_value(const StoredRun& run, bench::Metric metric);

// The machines the runs were made on, in name order ("" for runs recorded
// before machines were kept).
std::vector<std::string> machines_of(std::span<const StoredRun> runs);

}  // namespace ixo::results
