// Alerts from the change points of each series: the step's labels, its
// ratio from the runs either side, its direction by the metric, and its
// status from the levels that came after it.
#include "runner/compare/alerts.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "runner/stats/order.hpp"

namespace ixo::bench {
namespace {

std::vector<std::vector<double>> values_of(const std::vector<LabelRuns>& labels) {
  std::vector<std::vector<double>> values;
  for (const LabelRuns& label : labels) values.push_back(label.values);
  return values;
}

// The runs of up to kAlertSideLabels labels with values in [from, to),
// nearest `to` when `from_end`, else nearest `from`.
std::vector<double> side_runs(const std::vector<LabelRuns>& labels, std::size_t from,
                              std::size_t to, bool from_end) {
  std::vector<double> runs;
  std::size_t taken = 0;
  for (std::size_t k = 0; k < to - from && taken < kAlertSideLabels; ++k) {
    const LabelRuns& label = labels[from_end ? to - 1 - k : from + k];
    if (label.values.empty()) continue;
    runs.insert(runs.end(), label.values.begin(), label.values.end());
    ++taken;
  }
  return runs;
}

// A level's median: the median of its labels' medians.
double level_of(const std::vector<LabelRuns>& labels, std::size_t from, std::size_t to) {
  std::vector<double> medians;
  for (std::size_t i = from; i < to; ++i) {
    if (!labels[i].values.empty()) medians.push_back(median(labels[i].values));
  }
  return median(medians);
}

TimePoint latest_label_time(const LabelsByBenchmark& grouped) {
  TimePoint latest{};
  for (const auto& [key, labels] : grouped) {
    for (const LabelRuns& label : labels) latest = std::max(latest, label.first_time);
  }
  return latest;
}

// One series' alerts: `cuts` are the first bad labels, so the levels are
// [0, cuts[0]), [cuts[0], cuts[1]), ... up to the last label.
void add_series(const BenchmarkOnMachine& key, const std::vector<LabelRuns>& labels,
                const std::vector<ChangePoint>& steps, const AlertOptions& options,
                TimePoint new_since, std::vector<Alert>& out) {
  std::vector<std::size_t> starts{0};
  for (const ChangePoint& step : steps) starts.push_back(step.first_bad);
  starts.push_back(labels.size());
  std::vector<double> levels;
  for (std::size_t j = 0; j + 1 < starts.size(); ++j) {
    levels.push_back(level_of(labels, starts[j], starts[j + 1]));
  }
  const double threshold = threshold_of(options.history) / 100;
  const Bootstraps& bootstraps = bootstraps_of(options.history);
  for (std::size_t j = 0; j < steps.size(); ++j) {
    const ChangePoint& step = steps[j];
    Alert alert;
    alert.benchmark = key.benchmark;
    alert.machine = key.machine;
    alert.metric = options.history.metric;
    alert.last_good = labels[step.last_good].label;
    alert.first_bad = labels[step.first_bad].label;
    alert.first_bad_time = labels[step.first_bad].first_time;
    const auto before = side_runs(labels, starts[j], starts[j + 1], true);
    const auto after = side_runs(labels, starts[j + 1], starts[j + 2], false);
    alert.ratio = bootstraps.ratio_of_medians(after, before, options.history.seed,
                                              resamples_of(options.history));
    const bool up = alert.ratio.estimate > 1;
    alert.direction = up == lower_is_better(alert.metric) ? AlertDirection::Regression
                                                          : AlertDirection::Improvement;
    const bool recovered =
        std::any_of(levels.begin() + static_cast<std::ptrdiff_t>(j) + 2, levels.end(),
                    [&](double later) { return std::fabs(later / levels[j] - 1) <= threshold; });
    alert.status = recovered                           ? AlertStatus::Recovered
                   : alert.first_bad_time >= new_since ? AlertStatus::New
                                                       : AlertStatus::StillPresent;
    out.push_back(std::move(alert));
  }
}

}  // namespace

bool lower_is_better(Metric) { return true; }

TimePoint new_since_of(const LabelsByBenchmark& grouped, const AlertOptions& options) {
  return options.new_since.value_or(latest_label_time(grouped) - kNewWithin);
}

std::vector<Alert> find_alerts(const LabelsByBenchmark& grouped, const AlertOptions& options) {
  const TimePoint new_since = new_since_of(grouped, options);
  ChangePointOptions change;
  change.min_step_percent = threshold_of(options.history);
  change.false_rate = options.false_rate;
  std::vector<Alert> alerts;
  for (const auto& [key, labels] : grouped) {
    const auto values = values_of(labels);
    add_series(key, labels, change_points(values, change), options, new_since, alerts);
  }
  sort_newest_first(alerts);
  return alerts;
}

void sort_newest_first(std::vector<Alert>& alerts) {
  // A label's place is its earliest first run among the alerts, so every
  // alert of one first bad label sorts together even where its series met
  // it at different times.
  std::map<std::string, TimePoint> first;
  for (const Alert& a : alerts) {
    auto [at, inserted] = first.try_emplace(a.first_bad, a.first_bad_time);
    if (!inserted) at->second = std::min(at->second, a.first_bad_time);
  }
  std::stable_sort(alerts.begin(), alerts.end(), [&](const Alert& x, const Alert& y) {
    const TimePoint tx = first.at(x.first_bad), ty = first.at(y.first_bad);
    if (tx != ty) return tx > ty;
    return std::tie(x.first_bad, x.benchmark, x.machine, x.metric) <
           std::tie(y.first_bad, y.benchmark, y.machine, y.metric);
  });
}

bool fails_above(const Alert& alert, double percent) {
  return alert.direction == AlertDirection::Regression && alert.status != AlertStatus::Recovered &&
         alert.ratio.low > 1 + percent / 100;
}

std::string_view direction_name(AlertDirection direction) {
  return direction == AlertDirection::Regression ? "regression" : "improvement";
}

std::string_view status_name(AlertStatus status) {
  switch (status) {
    case AlertStatus::New:
      return "new";
    case AlertStatus::StillPresent:
      return "still present";
    case AlertStatus::Recovered:
      return "recovered";
  }
  return "still present";
}

}  // namespace ixo::bench
