// The alerts of a history: every step of every series (a benchmark on one
// machine, one metric) that the change points found, with the labels
// either side of it, its size and whether it is still there. What a team
// reads each morning, and what a CI job fails on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/compare/change_points.hpp"
#include "runner/compare/history.hpp"
#include "runner/label_runs.hpp"
#include "runner/model.hpp"
#include "runner/stats/summary.hpp"

namespace ixo::bench {

enum class AlertDirection { Regression, Improvement };
// New: first measured since the boundary; recovered: a later level lies
// within the threshold of the level before the step.
enum class AlertStatus { New, StillPresent, Recovered };

struct Alert {
  std::string benchmark;
  std::string machine;
  Metric metric = Metric::Runtime;
  std::string last_good;
  std::string first_bad;
  TimePoint first_bad_time{};  // the first run of the first bad label on this series
  Interval ratio;              // the first bad side's median over the last good side's
  AlertDirection direction = AlertDirection::Regression;
  AlertStatus status = AlertStatus::StillPresent;
};

// Labels of each side whose runs the ratio is drawn from: the nearest ones,
// so the size is the step's and not the drift of a long level.
inline constexpr std::size_t kAlertSideLabels = 10;
// Without a boundary, a step is new when its first bad label came in the
// last day of the history (by its latest label, not by this machine's clock).
inline constexpr auto kNewWithin = std::chrono::hours(24);

struct AlertOptions {
  HistoryOptions history;  // the metric, its threshold, the seed and resamples
  // A step whose first bad label was first measured at or after this is
  // new; absent: within kNewWithin of the history's latest label.
  std::optional<TimePoint> new_since;
  double false_rate = ChangePointOptions{}.false_rate;
};

// The boundary of "new" that find_alerts applies to these runs.
TimePoint new_since_of(const LabelsByBenchmark& grouped, const AlertOptions& options);

// Every metric so far is better lower: a ratio above 1 is a regression.
bool lower_is_better(Metric metric);

// The alerts of the grouped runs of options.history.metric, newest first
// (see newest_first).
std::vector<Alert> find_alerts(const LabelsByBenchmark& grouped, const AlertOptions& options);

// By first bad label, the latest first measured first; within a label by
// benchmark, machine and metric. Alerts of one first bad label stay together.
void sort_newest_first(std::vector<Alert>& alerts);

// What a CI job fails on: a regression not recovered whose whole interval
// lies above `percent` (the gate's rule for one benchmark).
bool fails_above(const Alert& alert, double percent);

std::string_view direction_name(AlertDirection direction);
std::string_view status_name(AlertStatus status);

}  // namespace ixo::bench
