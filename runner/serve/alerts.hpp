// `/alerts` and `/api/alerts`: every step of every series (benchmark,
// machine, metric) that compare/'s change points found, newest first and
// grouped by first bad label, each linked to its compare and its
// benchmark's page. The alerts of all runs are found once per state of the
// database and kept, so a page per reader costs a filter, not a history;
// while one request finds them again for a newer state, the others are
// answered with the kept ones and the state they are of.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runner/compare/alerts.hpp"
#include "runner/results/history.hpp"
#include "runner/results/store.hpp"
#include "runner/serve/views.hpp"

namespace ixo::serve {

// The metrics whose series get alerts: every one a history can show.
std::vector<bench::Metric> alert_metrics();

// The alerts of every complete session's runs, found from scratch; the
// runs read on up to `connections` connections at once, those beyond the
// first opened by `open`.
Viewed<std::vector<bench::Alert>> find_all_alerts(results::Store& store, const Judging& judging,
                                                  const results::OpenStore& open = {},
                                                  unsigned connections = 1);

// Kept alerts and the database version they are of; stale when the
// database has moved on and another request is finding them again.
struct AlertsState {
  std::shared_ptr<const std::vector<bench::Alert>> alerts;
  std::string version;
  bool stale = false;
};

// Kept too: every series' runs as read so far, the sessions they are of
// and each series' alerts, so a new state costs the series that got runs
// (and those a label moved in), not the whole store.
class KeptAlerts {
 public:
  // Found on the request's connection alone.
  KeptAlerts() = default;
  // Found on several read-only connections of `db` at once.
  explicit KeptAlerts(std::filesystem::path db) : db_(std::move(db)) {}

  // The alerts of the database as it holds them now, found again only when
  // its version has changed since. One request finds them; a request that
  // comes meanwhile is answered the kept ones (stale) where there are any,
  // and waits for that finding only where nothing is kept yet.
  Viewed<AlertsState> of(results::Store& store, const Judging& judging);
  // How many times they were found, for the tests of the keeping.
  std::size_t found_count() const;
  // How many series the last finding ran the change points of (each
  // metric's counted apart), and whether it read the whole store.
  std::size_t series_found_last() const;
  bool read_whole_last() const;
  // Called as each finding starts: the tests hold one open with it.
  void on_finding(std::function<void()> hook) { on_finding_ = std::move(hook); }

 private:
  struct Reading;
  Viewed<std::vector<bench::Alert>> find(results::Store& request, const Judging& judging);

  std::optional<std::filesystem::path> db_;
  std::function<void()> on_finding_;
  // Touched only by the one request finding (finding_ says which).
  std::shared_ptr<Reading> reading_;
  mutable std::mutex mutex_;
  std::condition_variable found_one_;
  bool finding_ = false;
  std::string version_;
  std::shared_ptr<const std::vector<bench::Alert>> alerts_;
  std::size_t found_ = 0;
  std::size_t series_found_ = 0;
  bool whole_ = false;
};

struct AlertsQuery {
  std::optional<std::string> machine;
  std::optional<bench::Metric> metric;  // every metric's when absent
};
struct AlertsView {
  AlertsQuery query;
  std::vector<bench::Alert> alerts;   // the query's, newest first
  std::size_t open = 0;               // of them, not recovered
  std::vector<std::string> machines;  // that have alerts at all, for the filter's links
  bool stale = false;                 // of an earlier state of the database (see AlertsState)
};
Viewed<AlertsView> alerts_view(const std::vector<bench::Alert>& all, const AlertsQuery& query);
// The view of the alerts `judging.alerts` keeps: a 404 naming the machines
// for a machine the database has no run of.
Viewed<AlertsView> alerts(results::Store& store, const AlertsQuery& query, const Judging& judging);

// How many alerts are not recovered: the overview's count.
std::size_t open_alerts(const std::vector<bench::Alert>& all);

std::string alerts_href(const std::optional<std::string>& machine,
                        const std::optional<bench::Metric>& metric);

std::string alerts_page(const AlertsView& view);
std::string alerts_json(const AlertsView& view);

}  // namespace ixo::serve
