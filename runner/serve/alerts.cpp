// The alerts of the whole database, kept per version, and their page and
// JSON. The page is a table per first bad label in a scrolling box, so a
// phone's width never scrolls the page sideways; each status and direction
// is a word, never a colour alone.
#include "runner/serve/alerts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "runner/report/alerts.hpp"
#include "runner/report/html_text.hpp"
#include "runner/results/history.hpp"
#include "runner/serve/api.hpp"
#include "runner/serve/pages.hpp"

namespace ixo::serve {
namespace {

using bench::escape_html;
using nlohmann::json;

constexpr const char* kAlertsStyle =
    ".scroll{overflow-x:auto;max-width:100%}"
    "table.alerts caption{text-align:left;font-weight:bold;padding:.3em 0}"
    "td.regression{color:#c0392b;font-weight:bold}td.improvement{color:#1b7a36;font-weight:bold}";

Problem unavailable(const std::string& message) {
  return {503, "database unavailable", message, {}};
}

std::string link(const std::string& href, const std::string& text) {
  return fmt::format("<a href=\"{}\">{}</a>", escape_html(href), escape_html(text));
}

std::string compare_of(const bench::Alert& a) {
  return compare_href(a.last_good, a.first_bad, a.machine, a.metric);
}

std::string benchmark_of(const bench::Alert& a) {
  return benchmark_href(a.benchmark, a.machine, a.metric);
}

std::string filter_line(const AlertsView& view) {
  std::string out = "<p class=\"filters\">Machine: ";
  out += view.query.machine ? link(alerts_href(std::nullopt, view.query.metric), "every machine")
                            : "every machine";
  for (const std::string& m : view.machines) {
    out += " · " + (view.query.machine == m
                        ? escape_html(machine_text(m))
                        : link(alerts_href(m, view.query.metric), machine_text(m)));
  }
  out += ". Metric: ";
  out += view.query.metric ? link(alerts_href(view.query.machine, std::nullopt), "every metric")
                           : "every metric";
  for (bench::Metric metric : alert_metrics()) {
    const std::string name = bench::metric_info(metric).name;
    out +=
        " · " + (view.query.metric == metric ? escape_html(name)
                                             : link(alerts_href(view.query.machine, metric), name));
  }
  return out + ".</p>\n";
}

std::string group_table(std::span<const bench::Alert> group) {
  const bench::Alert& first = group.front();
  std::string out = fmt::format(
      "<div class=\"scroll\">\n<table class=\"alerts\" data-first-bad=\"{}\">\n<caption>First bad "
      "label {} (first measured {})</caption>\n<thead><tr><th scope=\"col\">benchmark</th>"
      "<th scope=\"col\">machine</th><th scope=\"col\">metric</th><th scope=\"col\">last good"
      "</th><th scope=\"col\">ratio [95%]</th><th scope=\"col\">direction</th><th scope=\"col\">"
      "status</th><th scope=\"col\">compare</th></tr></thead>\n<tbody>\n",
      escape_html(first.first_bad), escape_html(first.first_bad), utc_text(first.first_bad_time));
  for (const bench::Alert& a : group) {
    const std::string direction(bench::direction_name(a.direction));
    out += fmt::format(
        "<tr data-benchmark=\"{}\" data-status=\"{}\"><td>{}</td><td>{}</td><td>{}</td>"
        "<td>{}</td><td class=\"num\">{}</td><td class=\"{}\">{}</td><td>{}</td><td>{}</td></tr>\n",
        escape_html(a.benchmark), bench::status_name(a.status), link(benchmark_of(a), a.benchmark),
        escape_html(machine_text(a.machine)), bench::metric_info(a.metric).name,
        escape_html(a.last_good), escape_html(bench::alert_ratio_text(a.ratio)), direction,
        direction, bench::status_name(a.status),
        link(compare_of(a), a.first_bad + " against " + a.last_good));
  }
  return out + "</tbody>\n</table>\n</div>\n";
}

}  // namespace

std::vector<bench::Metric> alert_metrics() {
  std::vector<bench::Metric> metrics;
  for (const bench::MetricInfo& row : bench::kMetrics) {
    if (row.judged) metrics.push_back(row.metric);
  }
  return metrics;
}

Viewed<std::vector<bench::Alert>> find_all_alerts(results::Store& store, const Judging& judging,
                                                  const results::OpenStore& open,
                                                  unsigned connections) {
  // Every metric's series gathered in one pass, run by run: a team's store
  // is more runs than the server could hold at once.
  const std::vector<bench::Metric> metrics = alert_metrics();
  const auto series = results::gather_series(store, open, {}, metrics, open ? connections : 1);
  if (!series) return std::unexpected(unavailable(series.error().message));
  // Each metric's change points on a thread of its own: they are pure
  // functions of the values, and the kept intervals take any thread.
  std::vector<std::vector<bench::Alert>> found(metrics.size());
  {
    std::vector<std::jthread> finding;
    for (std::size_t m = 0; m < metrics.size(); ++m) {
      finding.emplace_back([&, m] {
        bench::AlertOptions options;
        options.history = history_options(judging, metrics[m]);
        found[m] = bench::find_alerts((*series)[m], options);
      });
    }
  }
  std::vector<bench::Alert> all;
  for (const auto& metric : found) all.insert(all.end(), metric.begin(), metric.end());
  bench::sort_newest_first(all);
  return all;
}

namespace {

// Each metric's series' alerts, in the order of alert_metrics().
using AlertsBySeries = std::vector<std::map<bench::BenchmarkOnMachine, std::vector<bench::Alert>>>;

// The alerts of the series that changed found again, each metric's change
// points on a thread of its own: they are pure functions of the values,
// and the kept intervals take any thread.
void find_again(
    AlertsBySeries& kept,
    const std::vector<std::map<bench::BenchmarkOnMachine, std::vector<bench::LabelRuns>>>& series,
    const std::set<bench::BenchmarkOnMachine>& changed, const Judging& judging,
    bench::TimePoint new_since) {
  const std::vector<bench::Metric> metrics = alert_metrics();
  std::vector<std::jthread> finding;
  for (std::size_t m = 0; m < metrics.size(); ++m) {
    finding.emplace_back([&, m] {
      bench::AlertOptions options;
      options.history = history_options(judging, metrics[m]);
      options.new_since = new_since;
      for (const auto& key : changed) kept[m].erase(key);
      for (bench::Alert& alert : bench::find_alerts(series[m], options)) {
        kept[m][{alert.benchmark, alert.machine}].push_back(std::move(alert));
      }
    });
  }
}

// Every kept alert, newest first. A series not read again keeps its steps,
// ratios and recoveries; only "new" moves with the latest label.
std::vector<bench::Alert> alerts_now(const AlertsBySeries& kept, bench::TimePoint new_since) {
  std::vector<bench::Alert> all;
  for (const auto& metric : kept) {
    for (const auto& [key, alerts] : metric) {
      for (bench::Alert alert : alerts) {
        if (alert.status != bench::AlertStatus::Recovered) {
          alert.status = alert.first_bad_time >= new_since ? bench::AlertStatus::New
                                                           : bench::AlertStatus::StillPresent;
        }
        all.push_back(std::move(alert));
      }
    }
  }
  bench::sort_newest_first(all);
  return all;
}

}  // namespace

// What the one request finding keeps between findings.
struct KeptAlerts::Reading {
  results::SeriesGatherer gathered;
  std::int64_t through_session = 0;  // the sessions read: ids at most this
  std::size_t readings = 0;
  AlertsBySeries by_series;
};

Viewed<std::vector<bench::Alert>> KeptAlerts::find(results::Store& request,
                                                   const Judging& judging) {
  if (on_finding_) on_finding_();
  // On connections of its own where it can: a request's statements are
  // stopped at the server's timeout, and reading a whole store of 10 M runs
  // takes about as long.
  results::OpenStore open;
  if (db_) open = [&] { return results::Store::open(*db_, results::OpenMode::ReadOnly); };
  std::optional<results::Store> own;
  if (open) {
    auto opened = open();
    if (!opened) return std::unexpected(unavailable(opened.error().message));
    own.emplace(std::move(*opened));
  }
  results::Store& store = own ? *own : request;
  const unsigned connections = open ? results::kReadingConnections : 1;
  const auto newest = store.newest_sessions(1);
  if (!newest) return std::unexpected(unavailable(newest.error().message));
  const std::int64_t last = newest->empty() ? 0 : newest->front().id;
  const std::vector<bench::Metric> metrics = alert_metrics();

  // The sessions read before are as they were when their runs are as many
  // (runs are only ever added: to a new session, to an old one submitted
  // again, or by a session finishing); else everything is read again.
  bool whole = reading_ == nullptr;
  if (!whole) {
    results::RunFilter before;
    before.through_session = reading_->through_session;
    const auto count = store.run_count(before);
    if (!count) return std::unexpected(unavailable(count.error().message));
    whole = static_cast<std::size_t>(*count) != reading_->gathered.added();
  }
  std::set<bench::BenchmarkOnMachine> changed;
  std::shared_ptr<Reading> reading = reading_;
  // Held apart until it is whole: a failed reading leaves the kept one as it was.
  reading_ = nullptr;
  results::RunFilter later;
  later.through_session = last;
  if (whole) {
    auto gathered = results::gather_runs(store, open, later, metrics, connections);
    if (!gathered) return std::unexpected(unavailable(gathered.error().message));
    reading = std::make_shared<Reading>(Reading{std::move(*gathered), last, 0, {}});
    reading->by_series.resize(metrics.size());
    changed = reading->gathered.series();
  } else {
    later.after_session = reading->through_session;
    // Each reading's places come after every earlier one's.
    constexpr std::size_t kPlacesPerReading = std::size_t{1} << 44;
    auto added = results::gather_runs(store, open, later, metrics, connections,
                                      ++reading->readings * kPlacesPerReading);
    if (!added) return std::unexpected(unavailable(added.error().message));
    changed = reading->gathered.merge(std::move(*added));
    reading->through_session = last;
  }
  const bench::TimePoint new_since = reading->gathered.latest_first_time() - bench::kNewWithin;
  const auto series = reading->gathered.finish(changed);
  find_again(reading->by_series, series, changed, judging, new_since);
  std::vector<bench::Alert> all = alerts_now(reading->by_series, new_since);
  std::size_t found_series = 0;
  for (const auto& metric : series) found_series += metric.size();
  {
    std::lock_guard lock(mutex_);
    series_found_ = found_series;
    whole_ = whole;
  }
  reading_ = std::move(reading);
  return all;
}

Viewed<AlertsState> KeptAlerts::of(results::Store& store, const Judging& judging) {
  const auto version = store.data_version();
  if (!version) return std::unexpected(unavailable(version.error().message));
  std::unique_lock lock(mutex_);
  // Finding them at 10 M runs takes seconds: every request but the one
  // finding them is answered what is kept rather than waiting for it, and
  // only the first requests of all, with nothing kept, wait.
  found_one_.wait(lock, [&] { return !finding_ || alerts_ != nullptr; });
  if (alerts_ && (version_ == *version || finding_)) {
    return AlertsState{alerts_, version_, version_ != *version};
  }
  finding_ = true;
  lock.unlock();
  auto found = find(store, judging);
  lock.lock();
  finding_ = false;
  if (found) {
    alerts_ = std::make_shared<const std::vector<bench::Alert>>(std::move(*found));
    version_ = *version;
    ++found_;
  }
  found_one_.notify_all();
  if (!found) return std::unexpected(found.error());
  return AlertsState{alerts_, version_, false};
}

std::size_t KeptAlerts::found_count() const {
  std::lock_guard lock(mutex_);
  return found_;
}

std::size_t KeptAlerts::series_found_last() const {
  std::lock_guard lock(mutex_);
  return series_found_;
}

bool KeptAlerts::read_whole_last() const {
  std::lock_guard lock(mutex_);
  return whole_;
}

std::size_t open_alerts(const std::vector<bench::Alert>& all) {
  return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const bench::Alert& a) {
    return a.status != bench::AlertStatus::Recovered;
  }));
}

Viewed<AlertsView> alerts_view(const std::vector<bench::Alert>& all, const AlertsQuery& query) {
  AlertsView view;
  view.query = query;
  for (const bench::Alert& a : all) {
    if (std::find(view.machines.begin(), view.machines.end(), a.machine) == view.machines.end()) {
      view.machines.push_back(a.machine);
    }
    if (query.machine && a.machine != *query.machine) continue;
    if (query.metric && a.metric != *query.metric) continue;
    view.alerts.push_back(a);
  }
  std::sort(view.machines.begin(), view.machines.end());
  view.open = open_alerts(view.alerts);
  return view;
}

Viewed<AlertsView> alerts(results::Store& store, const AlertsQuery& query, const Judging& judging) {
  if (judging.alerts == nullptr)
    return std::unexpected(Problem{404, "not found", "no alerts kept", {}});
  if (query.machine) {
    const auto known = store.machines();
    if (!known) return std::unexpected(unavailable(known.error().message));
    if (std::find(known->begin(), known->end(), *query.machine) == known->end()) {
      std::vector<Link> exists;
      for (const std::string& m : *known) {
        exists.push_back({machine_text(m), alerts_href(m, query.metric)});
      }
      return std::unexpected(Problem{
          404, "not found",
          fmt::format("no runs on machine \"{}\"; the machines are:", *query.machine), exists});
    }
  }
  const auto kept = judging.alerts->of(store, judging);
  if (!kept) return std::unexpected(kept.error());
  auto view = alerts_view(*kept->alerts, query);
  if (view) view->stale = kept->stale;
  return view;
}

std::string alerts_href(const std::optional<std::string>& machine,
                        const std::optional<bench::Metric>& metric) {
  std::string href = "/alerts";
  char sep = '?';
  if (machine) {
    href += fmt::format("{}machine={}", sep, url_encode(*machine));
    sep = '&';
  }
  if (metric) href += fmt::format("{}metric={}", sep, bench::metric_info(*metric).name);
  return href;
}

std::string alerts_page(const AlertsView& view) {
  std::string body = "<h1>Alerts</h1>\n";
  body += fmt::format(
      "<p class=\"summary\">{} alert{}, {} not recovered: each a step in one benchmark's labels "
      "on one machine and metric, newest first bad label first.</p>\n",
      view.alerts.size(), view.alerts.size() == 1 ? "" : "s", view.open);
  if (view.stale) {
    body +=
        "<p class=\"stale\">These are the alerts of an earlier state of the database: the "
        "newest runs are being read, and a reload shortly after shows them.</p>\n";
  }
  body += filter_line(view);
  if (view.alerts.empty()) body += "<p>No alerts.</p>\n";
  for (std::span<const bench::Alert> group : bench::by_first_bad(view.alerts)) {
    body += group_table(group);
  }
  body +=
      "<p>A ratio is the median of the runs of the first bad label and up to nine labels after "
      "it (before the next step) over that of the last good label and up to nine before it; "
      "lower is better for every metric, so above 1 is a regression. Recovered: a later step "
      "brought it back within the threshold of the level before.</p>\n";
  return page_document("Alerts", kAlertsStyle, body);
}

std::string alerts_json(const AlertsView& view) {
  json list = json::array();
  for (const bench::Alert& a : view.alerts) {
    json entry = bench::alert_json(a);
    entry["compare_href"] = compare_of(a);
    entry["benchmark_href"] = benchmark_of(a);
    list.push_back(entry);
  }
  json out = {{"schema_version", kApiSchemaVersion},
              {"kind", "alerts"},
              {"machine", view.query.machine ? json(*view.query.machine) : json(nullptr)},
              {"metric", view.query.metric ? json(bench::metric_info(*view.query.metric).name)
                                           : json(nullptr)},
              {"open", view.open},
              {"stale", view.stale},
              {"alerts", list}};
  return out.dump(2, ' ', false, json::error_handler_t::replace) + '\n';
}

}  // namespace ixo::serve
