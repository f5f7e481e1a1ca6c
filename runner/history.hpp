// The history of each benchmark across labels, the regression gate, and
// their renderings, as pure functions over the runs the store returns.
// Labels are measured at different times, so every ratio here is unpaired.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/stats.hpp"
#include "runner/store.hpp"

namespace ixo::results {

// A median or a ratio (new / old) with its bootstrap interval; a verdict is
// faster or slower only when the whole interval lies beyond the threshold.
using Estimate = bench::Interval;
using bench::kMinResamples;
using bench::Verdict;

struct HistoryOptions {
  double threshold_percent = 1.0;
  std::uint64_t seed = 1;
  int resamples = kMinResamples;
};

struct LabelSummary {
  std::string label;
  std::string module_sha256;  // of the label's first run
  TimePoint first_time{};
  std::size_t runs = 0;    // successful runs with a runtime
  std::size_t failed = 0;  // failed runs, never part of a number
  std::optional<Estimate> runtime_ms;
  // Against the nearest earlier label that has a runtime.
  std::optional<Estimate> ratio_to_previous;
  std::optional<Verdict> verdict;
};

struct BenchmarkHistory {
  std::string benchmark;
  std::vector<LabelSummary> labels;  // in the order of their first run
  std::string trend;
};

std::vector<BenchmarkHistory> build_history(std::span<const StoredRun> runs,
                                            const HistoryOptions& options);

// One block character per label from "▁" (the lowest median) to "█" (the
// highest); a space for a label with no runtime.
std::string trend_line(std::span<const std::optional<double>> medians);

struct GateRequest {
  std::string baseline;
  std::string against;
  double fail_above_percent = 0;
};

struct GateRow {
  std::string benchmark;
  Estimate ratio;  // against / baseline, of median runtimes
  bool fails = false;
};

struct GateResult {
  GateRequest request;
  std::vector<GateRow> compared;
  // Benchmarks with failed runs under `against`: a build that crashes is
  // no faster for it.
  std::vector<std::string> failed_runs;
  // Benchmarks lacking a successful run under one of the two labels.
  std::vector<std::string> not_in_both;
  bool failed() const;
};

struct UnknownLabel {
  std::string label;
  std::vector<std::string> known;
};

std::expected<GateResult, UnknownLabel> evaluate_gate(std::span<const StoredRun> runs,
                                                      const GateRequest& request,
                                                      const HistoryOptions& options);

// 12.35 ms, 850.2 µs, 1.234 s: the unit chosen by magnitude.
std::string format_duration_ms(double ms);

std::string render_terminal(std::span<const BenchmarkHistory> history,
                            const HistoryOptions& options, const GateResult* gate);
std::string render_json(std::span<const BenchmarkHistory> history, const HistoryOptions& options,
                        const GateResult* gate);
std::string render_html(std::span<const BenchmarkHistory> history, const HistoryOptions& options,
                        const GateResult* gate);

}  // namespace ixo::results
