// The data of each page. Every judgement is the history's or the gate's,
// called with the runs a page is about; nothing here decides a verdict of
// its own, and no view ever judges runs of two machines together.
#include "runner/serve/views.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "runner/stats/order.hpp"

namespace ixo::serve {
namespace {

using results::LabelOnMachine;
using results::Store;
using results::StoredRun;

// A failure of the store becomes a 503, the status on which answer_from_store() drops the
// connection and keeps no answer. A view must not report such a failure as a 404, which would be
// cached.
Problem unavailable(const results::StoreFailure& failure) {
  return {503, "database unavailable", failure.message, {}};
}


// Regressions first: rows failing the gate, then the largest ratio.
void regressions_first(std::vector<CompareRow>& rows) {
  // Failing rows at ratios 1.05 and 1.20 and a passing one at 1.30 come out as 1.20, 1.05, 1.30.
  // The sort is stable, so equal rows stay in the gate's order.
  std::stable_sort(rows.begin(), rows.end(), [](const CompareRow& x, const CompareRow& y) {
    if (x.gate.fails_the_gate() != y.gate.fails_the_gate()) return x.gate.fails_the_gate();
    return x.gate.ratio.estimate > y.gate.ratio.estimate;
  });
}

using Grouped = std::map<bench::BenchmarkOnMachine, std::vector<bench::LabelRuns>>;

// A label that is absent or has no values gives no median, so the page can show a gap instead of a
// zero.
std::optional<double> median_under(const std::vector<bench::LabelRuns>& labels,
                                   const std::string& label) {
  for (const bench::LabelRuns& entry : labels) {
    if (entry.label == label && !entry.values.empty()) return bench::median(entry.values);
  }
  return std::nullopt;
}

// The gate's rows with the medians of A and B beside each ratio.
std::vector<CompareRow> rows_of(const bench::GateResult& gate, const Grouped& grouped) {
  std::vector<CompareRow> rows;
  for (const bench::GateRow& row : gate.compared) {
    CompareRow shown{row, row.verdict, std::nullopt, std::nullopt};
    // The gate's row may carry the machine in its name, so the groups are searched instead of
    // looked up by key. "fib on m1" matches the benchmark "fib" through the prefix "fib on ", and
    // the machine is compared separately.
    for (const auto& [key, labels] : grouped) {
      // The gate names a benchmark "NAME on MACHINE" where runs span machines.
      if (key.machine != row.machine ||
          (row.benchmark != key.benchmark && !row.benchmark.starts_with(key.benchmark + " on "))) {
        continue;
      }
      shown.a_median = median_under(labels, gate.request.baseline);
      shown.b_median = median_under(labels, gate.request.against);
    }
    rows.push_back(std::move(shown));
  }
  regressions_first(rows);
  return rows;
}

// How a failed run ended, in the word a reader looks for; the gate's
// reasons beside it say the rest (the signal, the exit status).
std::string how_it_failed(const StoredRun& run) {
  const std::string failure = run.failure.value_or("");
  // The signal is tested first, so a run that crashed is called that whatever its failure text
  // says. A text that starts in neither known way is plainly "failed".
  std::string how = run.measured.signal != 0                 ? "crashed"
                    : failure.starts_with("output mismatch") ? "outputs differ"
                    : failure.starts_with("timed out")       ? "timed out"
                                                             : "failed";
  // The warm-up is known from the run's own flag or from the end of its failure text; a timeout
  // there reads "timed out in warm-up".
  if (run.measured.warmup || failure.ends_with(" in warm-up")) how += " in warm-up";
  return how;
}

// The first failed run of each benchmark the gate failed: under `against`
// where it failed there, else under the baseline.
FailedRuns failed_runs_of(const bench::GateResult& gate, const std::vector<StoredRun>& runs) {
  FailedRuns found;
  for (const bench::GateFailure& failure : gate.failures) {
    // The order of the two labels is the preference: the search ends at the first label with a
    // failed run, so the baseline is tried only when the other has none.
    for (const std::string* label : {&gate.request.against, &gate.request.baseline}) {
      const auto run = std::find_if(runs.begin(), runs.end(), [&](const StoredRun& r) {
        return !r.ok && r.label == *label &&
               (r.benchmark == failure.benchmark ||
                failure.benchmark == r.benchmark + " on " + r.machine);
      });
      if (run == runs.end()) continue;
      // Stored under the gate's name for the benchmark, which may include the machine, and not
      // under the run's own.
      found[failure.benchmark] = {how_it_failed(*run), run->session_id};
      break;
    }
  }
  return found;
}

// The runs of a label with a value of the metric (simulated ones for a
// simulation's metric, native ones otherwise), and its failed runs.
SideRuns side_runs(const std::vector<StoredRun>& runs, const std::string& label,
                   bench::Metric metric) {
  // A failed run counts even if it was a warm-up. A successful warm-up, or a successful run
  // without a value of this metric, is in neither count, so the two need not add up to the label's
  // runs.
  SideRuns side;
  for (const StoredRun& run : runs) {
    if (run.label != label) continue;
    if (!run.ok) {
      ++side.failed;
    } else if (!run.measured.warmup && results::stored_value(run, metric)) {
      ++side.ok;
    }
  }
  return side;
}

// The judged metrics some successful run holds a value of.
std::vector<bench::Metric> stored_metrics(const std::vector<StoredRun>& runs) {
  std::vector<bench::Metric> metrics;
  // Follows the order of kMetrics, so the list does not depend on the order of the runs.
  for (const bench::MetricInfo& info : bench::kMetrics) {
    if (!info.judged) continue;
    const bool held = std::any_of(runs.begin(), runs.end(), [&](const StoredRun& run) {
      return run.ok && results::stored_value(run, info.metric).has_value();
    });
    if (held) metrics.push_back(info.metric);
  }
  return metrics;
}

std::vector<Link> label_links(const std::vector<LabelOnMachine>& labels) {
  std::set<std::string> seen;
  std::vector<Link> links;
  for (const LabelOnMachine& label : labels) {
    // A label measured on three machines comes three times but is listed once, where it first
    // appears. The links have no address.
    if (seen.insert(label.label).second) links.push_back({label.label, ""});
  }
  return links;
}

}  // namespace

// The views that judge take their options from here, so a benchmark's history and its comparison
// use the same thresholds, seed and resamples.
bench::HistoryOptions history_options(const Judging& judging, bench::Metric metric) {
  bench::HistoryOptions options;
  options.threshold_percent = judging.threshold_percent;
  options.exact_threshold_percent = judging.exact_threshold_percent;
  options.seed = judging.seed;
  options.resamples = judging.resamples;
  options.metric = metric;
  options.bootstraps = judging.bootstraps;
  return options;
}

// For display only. Links must carry the raw name, since a query for this text would match no
// machine.
std::string machine_text(const std::string& machine) {
  return machine.empty() ? "(machine not recorded)" : machine;
}

std::string url_encode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // char may be signed, and a negative value is not allowed in isalnum(), nor would it format as
    // two hex digits.
    const auto byte = static_cast<unsigned char>(c);
    // What is not a letter, a digit or one of these four marks is escaped byte by byte: "a b/c"
    // becomes "a%20b%2Fc". Escaping the slash keeps a benchmark's name in one piece of the path.
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

namespace {
std::string metric_part(bench::Metric metric) {
  // The runtime is what read_metric() assumes when no metric is given, so it is left out and the
  // default page has one address.
  if (metric == bench::Metric::Runtime) return "";
  return "&metric=" + url_encode(bench::metric_info(metric).name);
}
}  // namespace

std::string compare_href(const std::string& a, const std::string& b,
                         const std::optional<std::string>& machine, bench::Metric metric) {
  std::string href = "/compare?a=" + url_encode(a) + "&b=" + url_encode(b);
  // A machine that is present but empty still writes "&machine=", which asks for the runs without
  // a recorded machine; leaving it out would ask about all machines.
  if (machine) href += "&machine=" + url_encode(*machine);
  return href + metric_part(metric);
}

std::string benchmark_href(const std::string& name, const std::optional<std::string>& machine,
                           bench::Metric metric, std::size_t page, std::size_t limit) {
  // Each part is added with a leading "&", and the first of them is turned into "?" at the end.
  // Page 2 with a limit of 50, where that is not the default, gives "&page=2&limit=50" and then
  // "?page=2&limit=50".
  std::string query;
  if (machine) query += "&machine=" + url_encode(*machine);
  query += metric_part(metric);
  if (page != 0) query += fmt::format("&page={}", page);
  if (limit != BenchmarkQuery{}.limit) query += fmt::format("&limit={}", limit);
  if (!query.empty()) query[0] = '?';
  return "/benchmark/" + url_encode(name) + query;
}

std::string session_href(std::int64_t id) { return fmt::format("/session/{}", id); }

std::string overview_href(const std::optional<std::string>& baseline, std::size_t labels) {
  // Built like the query of benchmark_href(); with nothing to add the result is "/".
  std::string query;
  if (baseline) query += "&baseline=" + url_encode(*baseline);
  if (labels != kOverviewLabels) query += fmt::format("&labels={}", labels);
  if (!query.empty()) query[0] = '?';
  return "/" + query;
}

// The labels, benchmarks and sessions are read first, then the runs of two labels for each machine
// that has something to judge. A database failure at any point gives up the whole page.
Viewed<Overview> overview(Store& store, const OverviewQuery& query, const Judging& judging) {
  const auto labels = store.label_summaries();
  if (!labels) return std::unexpected(unavailable(labels.error()));
  auto benchmarks = store.benchmarks();
  if (!benchmarks) return std::unexpected(unavailable(benchmarks.error()));
  auto sessions = store.newest_sessions(kOverviewSessions);
  if (!sessions) return std::unexpected(unavailable(sessions.error()));

  // A baseline no machine has is a 404. One that only some machines have is accepted, and the
  // others get a note in the loop below.
  if (query.baseline) {
    const bool known = std::any_of(labels->begin(), labels->end(), [&](const LabelOnMachine& l) {
      return l.label == *query.baseline;
    });
    if (!known) {
      return std::unexpected(
          Problem{404, "no such label",
                  fmt::format("no runs are labelled \"{}\"; the labels are:", *query.baseline),
                  label_links(*labels)});
    }
  }

  Overview view;
  view.baseline = query.baseline;
  view.shown_labels = query.labels;
  view.benchmarks = std::move(*benchmarks);
  view.sessions = std::move(*sessions);

  // Splits the labels by machine and keeps the store's order within each. The code below takes the
  // first label as the newest and the second as the one before it.
  std::map<std::string, MachineGlance> machines;
  for (const LabelOnMachine& label : *labels) {
    MachineGlance& glance = machines[label.machine];
    glance.machine = label.machine;
    glance.labels.push_back(label);
  }
  const bench::HistoryOptions options = history_options(judging, bench::Metric::Runtime);
  for (auto& [name, glance] : machines) {
    glance.newest = glance.labels.front().label;
    if (query.baseline) {
      const bool here =
          std::any_of(glance.labels.begin(), glance.labels.end(),
                      [&](const LabelOnMachine& l) { return l.label == *query.baseline; });
      // Without a baseline the machine is still listed, with this note in place of a judgement.
      if (!here) glance.note = fmt::format("no runs of {} on this machine", *query.baseline);
      if (here) glance.baseline = query.baseline;
    } else if (glance.labels.size() > 1) {
      // When the reader names no baseline, the newest label is judged against the one just before
      // it.
      glance.baseline = glance.labels[1].label;
    } else {
      glance.note = "one label only: nothing to judge it against";
    }
    // A label is not judged against itself. This happens when the baseline the reader named is the
    // newest label here.
    if (glance.baseline && *glance.baseline == *glance.newest) {
      glance.note = "the baseline is the newest label";
      glance.baseline.reset();
    }
    // Counted before the list is cut. With 12 labels and a limit of 10, the count stays 12, the
    // eleventh becomes `older`, and ten are shown.
    glance.label_count = glance.labels.size();
    if (glance.labels.size() > query.labels) {
      glance.older = glance.labels[query.labels].label;
      glance.labels.resize(query.labels);
    }
    if (!glance.baseline) {
      view.machines.push_back(std::move(glance));
      continue;
    }
    results::RunFilter filter;
    filter.labels = {*glance.baseline, *glance.newest};
    // Each machine's runs are read and judged on their own, which keeps runs of two machines out
    // of one gate.
    filter.machine = name;
    const auto runs = store.runs(filter);
    if (!runs) return std::unexpected(unavailable(runs.error()));
    const Grouped grouped = results::group_by_label(*runs, options.metric);
    auto gate = bench::evaluate_gate(
        grouped, {*glance.baseline, *glance.newest, judging.fail_above_percent}, options);
    // If the gate cannot judge the pair, the machine is still listed, without rows. compare()
    // answers the same case with a 404.
    if (gate) {
      glance.rows = rows_of(*gate, grouped);
      glance.failed_runs = failed_runs_of(*gate, *runs);
      // Moved last, because the two calls above still read the gate.
      glance.gate = std::move(*gate);
    }
    view.machines.push_back(std::move(glance));
  }
  return view;
}

Viewed<CompareView> compare(Store& store, const CompareQuery& query, const Judging& judging) {
  // 1. The runs of the two labels (on the machine, when one is named):
  //    bounded by those labels, whatever the history holds.
  if (query.machine) {
    // The machine is checked before the runs are read, so a mistyped name is answered with the
    // list of machines and not reported as a missing label.
    const auto machines = store.machines();
    if (!machines) return std::unexpected(unavailable(machines.error()));
    if (std::find(machines->begin(), machines->end(), *query.machine) == machines->end()) {
      std::vector<Link> links;
      for (const std::string& m : *machines) {
        links.push_back({machine_text(m), compare_href(query.a, query.b, m, query.metric)});
      }
      return std::unexpected(Problem{
          404, "no such machine",
          fmt::format("no runs were made on machine \"{}\"; the machines are:", *query.machine),
          links});
    }
  }
  results::RunFilter filter;
  filter.labels = {query.a, query.b};
  filter.machine = query.machine;
  const auto runs = store.runs(filter);
  if (!runs) return std::unexpected(unavailable(runs.error()));

  // 2. A label with no runs here: where it was measured, or what exists.
  for (const std::string* label : {&query.a, &query.b}) {
    const bool here = std::any_of(runs->begin(), runs->end(),
                                  [&](const StoredRun& run) { return run.label == *label; });
    if (here) continue;
    // Asks for the label again without the machine, to tell a label measured elsewhere from one
    // that does not exist.
    results::RunFilter anywhere;
    anywhere.labels = {*label};
    anywhere.last_labels = 1;
    const auto elsewhere = store.runs(anywhere);
    if (!elsewhere) return std::unexpected(unavailable(elsewhere.error()));
    if (!elsewhere->empty()) {
      std::vector<Link> links;
      for (const std::string& m : results::machines_of(*elsewhere)) {
        // The links keep both labels and the metric and change only the machine, so one click
        // repeats the comparison where this label has runs.
        links.push_back({machine_text(m), compare_href(query.a, query.b, m, query.metric)});
      }
      return std::unexpected(Problem{
          404, "label not on this machine",
          fmt::format("no runs labelled \"{}\" on machine \"{}\"; it was measured on:", *label,
                      machine_text(query.machine.value_or(""))),
          links});
    }
    const auto labels = store.label_summaries();
    if (!labels) return std::unexpected(unavailable(labels.error()));
    return std::unexpected(Problem{
        404, "no such label", fmt::format("no runs are labelled \"{}\"; the labels are:", *label),
        label_links(*labels)});
  }

  // 3. One machine only: named, or the only one holding the labels.
  CompareView view;
  view.query = query;
  view.options = history_options(judging, query.metric);
  view.fail_above_percent = judging.fail_above_percent;
  const std::vector<std::string> holding = results::machines_of(*runs);
  // With several machines and none named, nothing is judged: the view returns with the list of
  // machines and no gate, and the reader picks one.
  if (!query.machine && holding.size() > 1) {
    view.machines = holding;
    return view;
  }
  // front() is valid here: the check of the labels has returned unless both have runs, so at least
  // one machine holds some.
  view.machine = query.machine.value_or(holding.front());

  // 4. The gate's own judgement of them.
  const Grouped grouped = results::group_by_label(*runs, view.options.metric);
  auto gate =
      bench::evaluate_gate(grouped, {query.a, query.b, judging.fail_above_percent}, view.options);
  // Both labels have runs by now, but grouping keeps what fits the metric, so the gate can still
  // miss a label and names it in its error.
  if (!gate) {
    return std::unexpected(Problem{
        404, "no such label", fmt::format("no runs labelled \"{}\"", gate.error().label), {}});
  }
  view.rows = rows_of(*gate, grouped);
  view.failed_runs = failed_runs_of(*gate, *runs);
  view.a_runs = side_runs(*runs, query.a, query.metric);
  view.b_runs = side_runs(*runs, query.b, query.metric);
  // Taken from all the runs read, not from the metric being compared, so the page can offer the
  // other metrics these runs hold.
  view.metrics = stored_metrics(*runs);
  view.gate = std::move(*gate);
  return view;
}

namespace {

// The labels of each machine, in the order of their first run.
using LabelsOn = std::map<std::string, std::vector<std::string>>;

// The 404 of a name no run has, linking the names that have runs.
Problem no_such_benchmark(Store& store, const BenchmarkQuery& query) {
  const auto names = store.benchmarks();
  // The database may fail while the 404 is being put together; the caller then returns this 503 in
  // its place.
  if (!names) return unavailable(names.error());
  std::vector<Link> links;
  for (const std::string& name : *names) {
    links.push_back({name, benchmark_href(name, std::nullopt, query.metric)});
  }
  return Problem{
      404, "no such benchmark",
      fmt::format("no runs of a benchmark named \"{}\"; the benchmarks are:", query.name), links};
}

// The labels of the benchmark on each machine the query names (every one,
// when it names none): what the pages are cut from. A named machine that
// never ran it is a 404 linking those that did.
Viewed<LabelsOn> labels_on_machines(Store& store, const BenchmarkQuery& query) {
  // An empty map is not an error here. benchmark() has already found that the name exists and
  // explains the empty case itself.
  auto every_machine = store.benchmark_labels(query.name);
  if (!every_machine) return std::unexpected(unavailable(every_machine.error()));
  if (!query.machine) return std::move(*every_machine);
  LabelsOn labels_on;
  // The result keeps the form of a map, with one machine in it, so benchmark() handles a named
  // machine and a sole machine alike.
  if (const auto here = every_machine->find(*query.machine); here != every_machine->end()) {
    labels_on.insert(std::move(*here));
    return labels_on;
  }
  std::vector<Link> links;
  for (const auto& [m, labels] : *every_machine) {
    links.push_back({machine_text(m), benchmark_href(query.name, m, query.metric)});
  }
  return std::unexpected(Problem{404, "not measured on this machine",
                                 fmt::format("no runs of \"{}\" on machine \"{}\"; it was "
                                             "measured on:",
                                             query.name, *query.machine),
                                 links});
}

// The labels of one page, newest page first, and the one before it, whose
// runs the first label's ratio is taken against: [first_read, end) is read,
// [begin, end) is shown.
struct LabelPage {
  std::size_t first_read;
  std::size_t begin;
  std::size_t end;
};

// The labels run from oldest to newest, so pages are cut from the end. With 45 labels and a limit
// of 20, page 0 shows [25, 45) and reads from 24; page 2 shows [0, 5) and reads from 0, having no
// label before it.
LabelPage label_page(std::size_t labels, const BenchmarkQuery& query) {
  // The page must be below the page count. Page 3 of those 45 labels would compute 45 - 60, which
  // wraps around to a huge unsigned number; benchmark() checks this before calling.
  const std::size_t end = labels - query.page * query.limit;
  const std::size_t begin = end > query.limit ? end - query.limit : 0;
  return {begin > 0 ? begin - 1 : 0, begin, end};
}

Problem no_such_page(const BenchmarkView& view, std::size_t labels) {
  const BenchmarkQuery& query = view.query;
  std::vector<Link> links;
  // Links every page that exists, with the limit kept, since page numbers mean something else
  // under another limit.
  for (std::size_t p = 0; p < view.pages; ++p) {
    links.push_back({fmt::format("page {}", p),
                     benchmark_href(query.name, view.machine, query.metric, p, query.limit)});
  }
  return Problem{404, "no such page",
                 fmt::format("\"{}\" has {} labels on this machine, {} pages of {}; the pages are:",
                             query.name, labels, view.pages, query.limit),
                 links};
}

// The page's history: the label read only for its ratio is not shown, and
// the trend is drawn over the labels shown.
std::optional<bench::BenchmarkHistory> page_history(const std::vector<StoredRun>& runs,
                                                    const bench::HistoryOptions& options,
                                                    const LabelPage& page) {
  auto history = bench::build_history(results::group_by_label(runs, options.metric), options);
  // The caller's filter names one benchmark and one machine, so the first history is the one
  // wanted. There is none when the runs hold nothing to build it from.
  if (history.empty()) return std::nullopt;
  bench::BenchmarkHistory& shown = history.front();
  // Removed only after the history is built, when the next label's ratio has already been taken
  // against it. On the page with the oldest labels nothing extra was read and nothing is removed.
  if (page.first_read < page.begin) shown.labels.erase(shown.labels.begin());
  std::vector<std::optional<double>> medians;
  for (const bench::LabelSummary& label : shown.labels) {
    // A label without a median keeps its place as an empty value, so the medians stay lined up
    // with the labels shown.
    medians.push_back(label.median ? std::optional(label.median->estimate) : std::nullopt);
  }
  shown.trend = bench::trend_line(medians);
  return std::move(shown);
}

}  // namespace

Viewed<BenchmarkView> benchmark(Store& store, const BenchmarkQuery& query, const Judging& judging) {
  // Asked first, because a name with no runs at all and one with runs of unfinished sessions only
  // would both come back without labels, yet get different answers.
  const auto exists = store.has_benchmark(query.name);
  if (!exists) return std::unexpected(unavailable(exists.error()));
  if (!*exists) return std::unexpected(no_such_benchmark(store, query));
  const auto labels_on = labels_on_machines(store, query);
  if (!labels_on) return std::unexpected(labels_on.error());
  BenchmarkView view;
  view.query = query;
  view.options = history_options(judging, query.metric);
  // The history covers one machine. With several left, the view returns their names for the reader
  // to choose from, before any runs are read.
  if (labels_on->size() > 1) {
    for (const auto& [m, labels] : *labels_on) view.machines.push_back(m);
    return view;
  }
  if (labels_on->empty()) {
    // Runs of unfinished sessions only.
    return std::unexpected(
        Problem{404,
                "no complete session",
                fmt::format("\"{}\" has runs of unfinished sessions only", query.name),
                {}});
  }
  view.machine = labels_on->begin()->first;
  const std::vector<std::string>& labels = labels_on->begin()->second;

  view.total_labels = labels.size();
  // Rounds up: 45 labels at 20 a page make 3 pages, and 40 make 2. The limit is at least 1, as the
  // route checks, so the division is sound.
  view.pages = (labels.size() + query.limit - 1) / query.limit;
  if (query.page >= view.pages) return std::unexpected(no_such_page(view, labels.size()));
  const LabelPage page = label_page(labels.size(), query);
  results::RunFilter filter;
  filter.benchmarks = {query.name};
  filter.machine = view.machine;
  // Only the labels of this page and the one before it are read, so the cost follows the limit and
  // not the length of the history.
  filter.labels.assign(labels.begin() + static_cast<std::ptrdiff_t>(page.first_read),
                       labels.begin() + static_cast<std::ptrdiff_t>(page.end));
  const auto runs = store.runs(filter);
  if (!runs) return std::unexpected(unavailable(runs.error()));
  view.history = page_history(*runs, view.options, page);
  // Comes from the runs of this page, so a metric stored only under labels of other pages is not
  // in the list.
  view.metrics = stored_metrics(*runs);
  // The noise band of the labels read, on this machine alone.
  const auto noise = results::benchmark_noise(*runs, judging.threshold_percent);
  if (!noise.empty()) view.noise = noise.front();
  return view;
}

Viewed<SessionView> session(Store& store, std::int64_t id) {
  // Two layers: the outer one says whether the database answered, the inner one whether it has
  // such a session. Only the second is a 404.
  auto found = store.session(id);
  if (!found) return std::unexpected(unavailable(found.error()));
  if (!*found) {
    auto sessions = store.sessions();
    if (!sessions) return std::unexpected(unavailable(sessions.error()));
    std::vector<Link> links;
    // Walks the sessions from the back, where the newest are, and stops after as many as the
    // overview shows. The message still gives the full count.
    for (auto it = sessions->rbegin(); it != sessions->rend() && links.size() < kOverviewSessions;
         ++it) {
      links.push_back({fmt::format("session {}", it->id), session_href(it->id)});
    }
    return std::unexpected(
        Problem{404, "no such session",
                fmt::format("no session {}; the database holds {} sessions, the newest:", id,
                            sessions->size()),
                links});
  }
  auto runs = store.session_runs(id);
  if (!runs) return std::unexpected(unavailable(runs.error()));
  return SessionView{std::move(**found), std::move(*runs)};
}

}  // namespace ixo::serve
