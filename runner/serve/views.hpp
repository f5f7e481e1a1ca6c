// What each page shows, read from the database and judged by the history's
// and the gate's own code: the pages (HTML) and the API (JSON) render the
// same view, so the two can never disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runner/compare/gate.hpp"
#include "runner/compare/history.hpp"
#include "runner/model.hpp"
#include "runner/results/history.hpp"
#include "runner/results/noise.hpp"
#include "runner/results/store.hpp"

namespace ixo::serve {

class KeptAlerts;

// How the server judges: the history's thresholds and the gate's limit,
// fixed when it starts, so one URL always means one judgement.
struct Judging {
  double threshold_percent = 1.0;
  double exact_threshold_percent = 0.1;
  double fail_above_percent = 1.0;  // a compare's row fails above this, as the gate's --fail-above
  std::uint64_t seed = 1;
  int resamples = static_cast<int>(bench::kBootstrapResamples);
  // Where the intervals are drawn (the server keeps those it drew); drawn
  // again each time when null.
  const bench::Bootstraps* bootstraps = nullptr;
  // Where the alerts of the database are kept per version; none when null.
  KeptAlerts* alerts = nullptr;
};

// The history's options for `metric` under the server's judging.
bench::HistoryOptions history_options(const Judging& judging, bench::Metric metric);

// A link the page offers: where it leads and what it says.
struct Link {
  std::string text;
  std::string href;
};

// A request the view cannot answer: 404 for what does not exist (with
// what does), 400 for a value that cannot mean anything, 503 when the
// database cannot be read.
struct Problem {
  int status = 404;
  std::string title;
  std::string message;
  std::vector<Link> exists;
};

template <typename T>
using Viewed = std::expected<T, Problem>;

// The machine names as the pages show them.
std::string machine_text(const std::string& machine);

// A row of the gate with its verdict, and the medians its ratio is of.
struct CompareRow {
  bench::GateRow gate;
  bench::Verdict verdict;  // of the ratio against the history's threshold
  std::optional<double> a_median, b_median;  // of the metric's successful runs
};

// A benchmark the gate failed for a reason of its runs (not its ratio):
// how its first failed run ended, and the session that ran it.
struct FailedRun {
  std::string how;  // "crashed", "outputs differ", "failed in warm-up", ...
  std::int64_t session = 0;
};
// By the gate's name of the benchmark.
using FailedRuns = std::map<std::string, FailedRun>;

// The runs of one label behind a judgement.
struct SideRuns {
  std::size_t ok = 0, failed = 0;
};

// `/`: every machine's labels newest first, and its newest label judged
// against the one before it (or against `baseline`), regressions first.
struct MachineGlance {
  std::string machine;
  std::vector<results::LabelOnMachine> labels;  // the newest query.labels, newest first
  std::size_t label_count = 0;                  // on the machine, shown or not
  std::optional<std::string> older;             // the label before the oldest shown
  std::optional<std::string> baseline, newest;
  std::optional<bench::GateResult> gate;  // absent with fewer than two labels
  std::vector<CompareRow> rows;             // gate->compared, regressions first
  FailedRuns failed_runs;                   // of the gate's failures
  std::string note;                         // why there is no gate
};
struct Overview {
  std::vector<MachineGlance> machines;
  std::vector<std::string> benchmarks;
  std::vector<results::Session> sessions;  // newest first, at most kOverviewSessions
  std::optional<std::string> baseline;
  std::size_t shown_labels = 0;  // the query's
  std::optional<std::size_t> open_alerts;  // alerts not recovered, where the server keeps them
};
inline constexpr std::size_t kOverviewSessions = 20;
// Labels per machine on the overview: a machine's whole history is a
// thousand labels after a few months (a page of megabytes, built again
// after every run); each benchmark's page holds them all, a page at a time.
inline constexpr std::size_t kOverviewLabels = 20;

struct OverviewQuery {
  std::optional<std::string> baseline;
  std::size_t labels = kOverviewLabels;
};
Viewed<Overview> overview(results::Store& store, const OverviewQuery& query,
                          const Judging& judging);

// `/compare`: b against baseline a on one machine, judged as the gate
// judges. Without a machine where several hold the labels, no judgement:
// `machines` lists them for the page to link.
struct CompareQuery {
  std::string a, b;
  std::optional<std::string> machine;
  bench::Metric metric = bench::Metric::Runtime;
};
struct CompareView {
  CompareQuery query;
  std::string machine;                // the one judged on, when there is one
  std::vector<std::string> machines;  // holding a or b, when none was named and several do
  std::optional<bench::GateResult> gate;
  std::vector<CompareRow> rows;  // gate->compared, regressions first
  FailedRuns failed_runs;        // of the gate's failures
  SideRuns a_runs, b_runs;
  // The judged metrics the runs hold values of, each a view of its own.
  std::vector<bench::Metric> metrics;
  bench::HistoryOptions options;
  double fail_above_percent = 0;
};
Viewed<CompareView> compare(results::Store& store, const CompareQuery& query,
                            const Judging& judging);

// `/benchmark/NAME`: one page of the benchmark's labels on one machine,
// oldest first, and its noise there.
struct BenchmarkQuery {
  std::string name;
  std::optional<std::string> machine;
  bench::Metric metric = bench::Metric::Runtime;
  std::size_t limit = 50;  // labels per page
  std::size_t page = 0;    // 0: the newest labels
};
inline constexpr std::size_t kMaxLabelsPerPage = 500;
struct BenchmarkView {
  BenchmarkQuery query;
  std::string machine;
  std::vector<std::string> machines;  // when none was named and several measured it
  std::optional<bench::BenchmarkHistory> history;
  std::optional<results::BenchmarkNoise> noise;
  std::size_t total_labels = 0;
  std::size_t pages = 0;
  std::vector<bench::Metric> metrics;  // as CompareView's
  bench::HistoryOptions options;
};
Viewed<BenchmarkView> benchmark(results::Store& store, const BenchmarkQuery& query,
                                const Judging& judging);

// `/session/ID`: one session's environment, command and runs.
struct SessionView {
  results::Session session;
  std::vector<results::StoredRun> runs;
};
Viewed<SessionView> session(results::Store& store, std::int64_t id);

// The URLs the pages link to, with every value percent-encoded.
std::string url_encode(std::string_view text);
std::string compare_href(const std::string& a, const std::string& b,
                         const std::optional<std::string>& machine, bench::Metric metric);
std::string benchmark_href(const std::string& name, const std::optional<std::string>& machine,
                           bench::Metric metric, std::size_t page = 0, std::size_t limit = 50);
std::string session_href(std::int64_t id);
std::string overview_href(const std::optional<std::string>& baseline, std::size_t labels);

}  // namespace ixo::serve
