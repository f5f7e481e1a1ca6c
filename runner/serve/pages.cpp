// The pages read top-down as a user asks: what changed (the verdicts), then
// why (intervals, runs), then where to go next (links). Links carry the
// machine and the metric, so a pasted URL shows what its sender saw.
#include "runner/serve/pages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "runner/report/forest.hpp"
#include "runner/report/gate.hpp"
#include "runner/report/history.hpp"
#include "runner/report/html_text.hpp"
#include "runner/report/metric_text.hpp"
#include "runner/report/page_style.hpp"
#include "runner/report/svg.hpp"
#include "runner/stats/order.hpp"
#include "runner/stats/verdict.hpp"
#include "runner/units.hpp"

namespace ixo::serve {
namespace {

using bench::escape_html;

// The server's own rules, after the shared sheet's.
constexpr const char* kPageStyle =
    "body{margin:1.5em auto;max-width:62em;padding:0 1em}"
    "nav{margin-bottom:1em}nav a{margin-right:1em}"
    "th,td{border-bottom:1px solid #ddd;padding:.25em .6em;text-align:left;vertical-align:top}"
    "td.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}"
    "td.slower,span.slower{color:#c0392b;font-weight:bold}"
    "td.faster,span.faster{color:#1b7a36;font-weight:bold}"
    "td.fail{color:#c0392b;font-weight:bold}"
    ".notice{color:#222;background:#fff6d6;padding:.5em .8em}"
    "code{color:#222;background:#f3f3f3;padding:0 .2em}"
    ".metric-links a,.metric-links b{margin-right:.8em}"
    "ul.failures li{margin:.2em 0}";

// Escapes both the address and the text, so callers hand over raw strings; one escaped beforehand
// would show its entities on the page. The result is markup and must not go through escape_html or
// cell() again.
std::string link(const std::string& href, const std::string& text) {
  return fmt::format("<a href=\"{}\">{}</a>", escape_html(href), escape_html(text));
}

// The text is escaped here, but css_class is put into the attribute as it stands, so it must come
// from this file's own names ("num", "fail", verdict_css) and not from stored data. An empty class
// gives a bare cell with no class attribute.
std::string cell(const std::string& text, const std::string& css_class = "") {
  if (css_class.empty()) return "<td>" + escape_html(text) + "</td>";
  return fmt::format("<td class=\"{}\">{}</td>", css_class, escape_html(text));
}

// The names returned are the classes kPageStyle colours (td.slower, td.faster), so the two must
// change together. Any other verdict gives an empty string, which cell() turns into a cell with no
// class.
const char* verdict_css(bench::Verdict verdict) {
  switch (verdict) {
    case bench::Verdict::Slower:
      return "slower";
    case bench::Verdict::Faster:
      return "faster";
    default:
      return "";
  }
}

// A ratio of counts whose every run repeated the same count has nothing to
// resample: its interval is the estimate itself, said as "exact".
bool exact(const bench::Interval& ratio, bench::Metric metric) {
  // Plain equality of the two doubles is meant: the interval has to have collapsed to a single
  // value, not merely be narrow. The metric is tested too, so a time whose bounds happen to meet
  // is still written as an interval.
  return bench::metric_info(metric).count && ratio.low == ratio.high;
}

// Gives plain text, not markup: cell(), link() or escape_html at the call site does the escaping.
// The count flag goes to both halves, so the estimate and its interval are asked for in the same
// form.
std::string change_cell_text(const bench::Interval& ratio, bench::Metric metric) {
  const bool fine = bench::metric_info(metric).count;
  return bench::change_text(ratio.estimate, fine) + " " +
         bench::change_interval_text(ratio, exact(ratio, metric), fine);
}

// The same pairing as change_cell_text, for the ratio B/A itself instead of the change, and
// likewise plain text that still needs escaping.
std::string ratio_cell_text(const bench::Interval& ratio, bench::Metric metric) {
  const bool fine = bench::metric_info(metric).count;
  return bench::ratio_text(ratio.estimate, fine) + "× " +
         bench::interval_text(ratio, exact(ratio, metric), fine);
}

std::string value_text(bench::Metric metric, double value) {
  return bench::format_metric_value(metric, value);
}

// A side without a median shows "-", which keeps it apart from a measured value of 0.
std::string optional_value(bench::Metric metric, const std::optional<double>& value) {
  return value ? value_text(metric, *value) : "-";
}

std::string links_list(const std::vector<Link>& links) {
  std::string out = "<ul>\n";
  for (const Link& l : links) {
    // An entry with an empty href is written as plain escaped text, so a list can mix places to go
    // with mere remarks.
    out += "<li>" + (l.href.empty() ? escape_html(l.text) : link(l.href, l.text)) + "</li>\n";
  }
  return out + "</ul>\n";
}

// The same view on every other metric the runs hold: the one shown is
// named, the others linked.
template <typename HrefOf>
std::string metric_links(bench::Metric shown, const std::vector<bench::Metric>& metrics,
                         HrefOf href_of) {
  // With fewer than two metrics there is nothing to switch to, so the whole nav is left out.
  if (metrics.size() < 2) return "";
  std::string out = "<nav class=\"metric-links\" aria-label=\"metrics\">metric: ";
  for (const bench::Metric m : metrics) {
    const std::string name = bench::metric_info(m).name;
    // href_of runs for the metrics not shown; each caller's lambda carries its own page's labels,
    // machine and paging into the address. The current metric is bold text with aria-current,
    // which tells screen readers where they are.
    out += m == shown ? "<b aria-current=\"page\">" + escape_html(name) + "</b>"
                      : link(href_of(m), name);
  }
  return out + "</nav>\n";
}

// The anchor of a failure's entry, by its place in the gate's list.
std::string failure_anchor(const bench::GateResult& gate, const std::string& benchmark) {
  // The number is the position in gate.failures, and failures_section builds its ids from the same
  // index over the same list. Filtering or reordering one side alone would make the table's links
  // land on the wrong entry or on none.
  for (std::size_t i = 0; i < gate.failures.size(); ++i) {
    if (gate.failures[i].benchmark == benchmark) return fmt::format("failure-{}", i);
  }
  // Empty means the benchmark has no entry among the failures; verdict_table tests for it before
  // making a link.
  return "";
}

// The gate's rows as a verdict table, regressions first: the change in
// percent with its interval, the medians it is of, the verdict and the
// gate's mark (a row whose runs failed links its failure below).
std::string verdict_table(const bench::GateResult& gate, const std::vector<CompareRow>& rows,
                          bench::Metric metric, const std::string& machine) {
  // The confidence is written once into the column heading, so the cells need not repeat it.
  const std::string level = bench::level_text(gate.confidence);
  std::string out = bench::page::table_open(
      "verdicts",
      fmt::format("{} against {}: {}, median of each label", gate.request.against,
                  gate.request.baseline, bench::metric_info(metric).name),
      {"benchmark", gate.request.baseline + " (A) median", gate.request.against + " (B) median",
       "change [" + level + "]", "B/A", "verdict", "gate"});
  // Rows come out in the order they are given; nothing is sorted here, so the order a reader sees
  // is the caller's.
  for (const CompareRow& row : rows) {
    const bench::Verdict verdict = row.verdict;
    const std::string anchor = failure_anchor(gate, row.gate.benchmark);
    // Three outcomes: failed runs with an entry below give a red link to it, any other mark that
    // fails the gate gives a red cell, and the rest a plain one. The cell tags are included
    // because link() returns markup, which cell() would escape.
    const std::string mark =
        row.gate.runs_failed && !anchor.empty()
            ? "<td class=\"fail\">" + link("#" + anchor, row.gate.mark()) + "</td>"
            : cell(row.gate.mark(), row.gate.fails_the_gate() ? "fail" : "");
    // The data attributes repeat the benchmark and verdict in machine-readable form. The gate's
    // cell is passed last, already complete, while the others are built in place by cell().
    out +=
        fmt::format("<tr data-benchmark=\"{}\" data-verdict=\"{}\"><td>{}</td>{}{}{}{}{}{}</tr>\n",
                    escape_html(row.gate.benchmark), bench::verdict_name(verdict),
                    link(benchmark_href(row.gate.benchmark, machine, metric), row.gate.benchmark),
                    cell(optional_value(metric, row.a_median), "num"),
                    cell(optional_value(metric, row.b_median), "num"),
                    cell(change_cell_text(row.gate.ratio, metric), "num"),
                    cell(ratio_cell_text(row.gate.ratio, metric), "num"),
                    cell(bench::verdict_name(verdict), verdict_css(verdict)), mark);
  }
  return out + bench::page::kTableClose;
}

// True when the gate holds a compared row for this name whose runs did not fail. If such a
// benchmark is among the failures, its ratio put it there, and the verdict table already shows
// that.
bool compared_alone(const bench::GateResult& gate, const std::string& name) {
  return std::any_of(gate.compared.begin(), gate.compared.end(), [&](const bench::GateRow& row) {
    return row.benchmark == name && !row.runs_failed;
  });
}

// Every benchmark the gate failed for its runs, once: the gate's reasons,
// how its first failed run ended and the session that ran it. A row
// failing on its ratio alone is the table's, not listed again here.
std::string failures_section(const bench::GateResult& gate, const FailedRuns& failed,
                             const char* heading) {
  std::string items;
  // The index counts every failure, including those skipped below, so ids can have gaps. With a
  // ratio-only failure first and a crashed run second, only "failure-1" is written, which is what
  // failure_anchor returns for the second.
  for (std::size_t i = 0; i < gate.failures.size(); ++i) {
    const bench::GateFailure& f = gate.failures[i];
    if (compared_alone(gate, f.benchmark)) continue;
    std::string reasons;
    // Joins the reasons with "; " between them and none in front: "a" and "b" become "a; b".
    for (const std::string& r : f.reasons) reasons += (reasons.empty() ? "" : "; ") + r;
    std::string line = "<b>" + escape_html(f.benchmark) + "</b>";
    // The gate's list and the map of failed runs are separate, so a benchmark may have no entry
    // here, as when it is missing under a label. The end of the run and its session are then left
    // out and the reasons stand alone.
    const auto run = failed.find(f.benchmark);
    if (run != failed.end()) {
      // The gate's reason may say "in warm-up" itself; once is enough.
      std::string how = run->second.how;
      // Only the trailing words are cut, and only if a reason already carries them: "exit 1 in
      // warm-up" becomes "exit 1". The ends_with test comes first, so the subtraction in resize
      // cannot go below zero.
      if (how.ends_with(" in warm-up") && reasons.find("in warm-up") != std::string::npos) {
        how.resize(how.size() - std::string_view(" in warm-up").size());
      }
      line += " " + escape_html(how);
    }
    line += ": ";
    line += escape_html(reasons);
    // Two labels' outputs are told apart by their hashes: no line to show.
    if (reasons.find("outputs differ from") != std::string::npos) {
      line +=
          " (the store keeps a hash of each output, not its lines: a compare of the two "
          "builds shows the first line that differs)";
    }
    // A session number of 0 is taken as no session, so no link is made for it.
    if (run != failed.end() && run->second.session != 0) {
      line +=
          " (" +
          link(session_href(run->second.session), fmt::format("session {}", run->second.session)) +
          ")";
    }
    // The line is markup by now, each stored piece having been escaped as it was added, so it goes
    // in unescaped; the name in the attribute needs its own escaping.
    items += fmt::format("<li id=\"failure-{}\" data-benchmark=\"{}\">{}</li>\n", i,
                         escape_html(f.benchmark), line);
  }
  // With every failure already told by the table, or none at all, the section disappears along
  // with its heading.
  if (items.empty()) return "";
  // The heading is a tag name used for both the opening and closing tag: "h2" on a compare page,
  // "h3" inside a machine's section of the overview.
  return fmt::format("<{0}>Failures</{0}>\n<ul class=\"failures\">\n{1}</ul>\n", heading, items);
}

// What could not be compared and was no failure: benchmarks new under one
// label, and those allowed to be missing.
std::string not_compared(const bench::GateResult& gate) {
  std::vector<std::string> items;
  // Looks through all of the gate's failures, whatever their reason, so that a name already
  // reported as failing is not also listed as merely not compared.
  const auto failed = [&](const std::string& name) {
    return std::any_of(gate.failures.begin(), gate.failures.end(),
                       [&](const bench::GateFailure& f) { return f.benchmark == name; });
  };
  // These names are listed without asking failed(), unlike the next loop's: their being missing
  // was permitted.
  for (const std::string& name : gate.allowed_missing) {
    items.push_back(fmt::format("{}: missing from {}, allowed", name, gate.request.against));
  }
  for (const std::string& name : gate.not_in_both) {
    if (!failed(name)) items.push_back(fmt::format("{}: not measured under both labels", name));
  }
  if (items.empty()) return "";
  std::string out = "<h2>Not compared</h2>\n<ul class=\"not-compared\">\n";
  // The items were composed as plain text, so this one place escapes both the benchmark names and
  // the label inside them.
  for (const std::string& item : items) out += "<li>" + escape_html(item) + "</li>\n";
  return out + "</ul>\n";
}

// The gate's outcome in one line: passed as the gate words it, or how many
// benchmarks fail it.
std::string gate_line(const bench::GateResult& gate, bench::Metric metric) {
  // "gate: B against baseline A, ...", said after the outcome's own "gate".
  std::string heading = bench::gate_heading(gate, metric);
  // Drops exactly the six characters of "gate: ", and only when they are there, so a heading
  // worded otherwise is kept whole.
  if (heading.starts_with("gate: ")) heading.erase(0, 6);
  // A passing gate is summed up by the last of its text lines. back() needs at least one line, so
  // gate_lines must not return an empty list here or in the branch for a gate that compared
  // nothing.
  if (!gate.failed()) {
    return fmt::format(
        "<p class=\"gate-summary\"><span class=\"passed\">gate passed</span>: {}; "
        "{}</p>\n",
        escape_html(heading), escape_html(bench::gate_lines(gate).back()));
  }
  // A gate that had nothing to compare explains itself in its last line, since a count of failing
  // benchmarks would not say why. Otherwise the count is put into words with noun and verb
  // agreeing: 1 gives "1 benchmark fails it", 3 gives "3 benchmarks fail it".
  const std::string why =
      gate.compared_nothing()
          ? bench::gate_lines(gate).back()
          : fmt::format("{} benchmark{} fail{} it", gate.failures.size(),
                        gate.failures.size() == 1 ? "" : "s", gate.failures.size() == 1 ? "s" : "");
  return fmt::format(
      "<p class=\"gate-summary\"><span class=\"gate-failed\">gate FAILED</span>: {}; {}</p>\n",
      escape_html(heading), escape_html(why));
}

// Names of benchmarks that failed for their runs, not their ratios.
std::set<std::string> run_failures(const bench::GateResult& gate) {
  // A set, because one benchmark can be in several of these lists, for example with a failed run
  // and too few runs left, and must count as one failure.
  std::set<std::string> names;
  // The loop goes over the addresses of the lists, so none is copied. A new kind of run failure in
  // the gate has to be added here too, or summary() would count its benchmarks by verdict instead
  // of as failed.
  for (const auto* list : {&gate.failed_runs, &gate.too_few_runs, &gate.outputs_differ,
                           &gate.window_doubts, &gate.missing}) {
    names.insert(list->begin(), list->end());
  }
  // These entries are records with a benchmark field rather than bare names, so they cannot join
  // the loop above.
  for (const auto& a : gate.across_machines) names.insert(a.benchmark);
  return names;
}

// Only exactly 1 takes the singular; 0 gives "0 benchmarks".
std::string plural(std::size_t n, const char* one, const char* many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// What a reader asks first: the gate's outcome, how many went which way,
// the worst change, the geometric mean, and the runs and machine behind
// them. Every verdict counted is the gate's.
std::string summary(const CompareView& view) {
  // The gate must be present: compare_page calls this after its choice of machines has returned,
  // and nothing here checks the pointer.
  const bench::GateResult& gate = *view.gate;
  const bench::Metric metric = view.query.metric;
  const bool fine = bench::metric_info(metric).count;
  const std::set<std::string> failed = run_failures(gate);
  std::size_t slower = 0, faster = 0, unchanged = 0;
  const CompareRow* worst = nullptr;
  std::vector<double> ratios;
  for (const CompareRow& row : view.rows) {
    // A benchmark whose runs failed may still have a row with a ratio. Leaving it out here keeps
    // it from being counted twice and keeps its ratio out of the worst change and the geometric
    // mean.
    if (failed.contains(row.gate.benchmark)) continue;
    // A row with some verdict other than these three raises none of the counts, though its ratio
    // still takes part below. The counts in the summary need not add up to the number of
    // benchmarks.
    if (row.verdict == bench::Verdict::Slower) ++slower;
    if (row.verdict == bench::Verdict::Faster) ++faster;
    if (row.verdict == bench::Verdict::NoDifference) ++unchanged;
    // Worst means the largest B/A, even when everything improved: of 0.90 and 0.95 it picks 0.95.
    // The strict comparison keeps the first row on a tie. The pointer refers into view.rows, which
    // outlives it.
    if (worst == nullptr || row.gate.ratio.estimate > worst->gate.ratio.estimate) worst = &row;
    ratios.push_back(row.gate.ratio.estimate);
  }
  std::string out = "<section class=\"summary-box\" id=\"summary\">\n<h2>Summary</h2>\n";
  out += gate_line(gate, metric);
  out += "<ul class=\"summary\">\n";
  // The total is the union of the failed names and the rows. A failed benchmark may have no row,
  // and one with both must count once: failures X and Y with rows Y and Z make 3 benchmarks.
  std::set<std::string> every = failed;
  for (const CompareRow& row : view.rows) every.insert(row.gate.benchmark);
  out += fmt::format(
      "<li data-summary=\"counts\">{} on machine <b>{}</b>: {} slower, {} faster, {} unchanged, "
      "{} failed</li>\n",
      plural(every.size(), "benchmark", "benchmarks"), escape_html(machine_text(view.machine)),
      slower, faster, unchanged, failed.size());
  const std::string level = bench::level_text(gate.confidence);
  // No worst change is named when every row was set aside as failed or there were no rows.
  if (worst != nullptr) {
    out += fmt::format("<li data-summary=\"worst\">worst change: <b>{}</b> {}{}: {}</li>\n",
                       escape_html(worst->gate.benchmark),
                       escape_html(change_cell_text(worst->gate.ratio, metric)),
                       exact(worst->gate.ratio, metric) ? "" : " (" + level + " interval)",
                       bench::verdict_name(worst->verdict));
  }
  // A mean over no ratios has no meaning, so the line is dropped. The geometric mean suits ratios
  // because opposite changes cancel: 2.0 and 0.5 give 1.0, no change, where an arithmetic mean
  // would give 1.25.
  if (!ratios.empty()) {
    out += fmt::format(
        "<li data-summary=\"geomean\">geometric mean of B/A over the {}: {} (an estimate: the "
        "labels' runs are unpaired, so it has no interval or verdict of its own)</li>\n",
        plural(ratios.size(), "benchmark compared", "benchmarks compared"),
        bench::change_text(bench::geometric_mean(ratios), fine));
  }
  // Failed runs are told apart from the good ones and named only if there are some: 5 good and 2
  // failed read "5 runs and 2 failed", 1 good alone reads "1 run".
  const auto side = [](const SideRuns& s) {
    return fmt::format("{} run{}{}", s.ok, s.ok == 1 ? "" : "s",
                       s.failed > 0 ? fmt::format(" and {} failed", s.failed) : "");
  };
  out += fmt::format("<li data-summary=\"runs\">runs: A = {} {}; B = {} {}</li>\n",
                     escape_html(view.query.a), side(view.a_runs), escape_html(view.query.b),
                     side(view.b_runs));
  return out + "</ul>\n</section>\n";
}

// Turns the table's rows into the plot's, in the same order and with the same ratio, verdict and
// notion of exact, so that plot and table on one page cannot disagree.
std::vector<bench::ForestRow> forest_rows(const std::vector<CompareRow>& rows,
                                          bench::Metric metric) {
  std::vector<bench::ForestRow> forest;
  for (const CompareRow& row : rows) {
    bench::ForestRow r;
    r.name = row.gate.benchmark;
    // This string is a piece of markup, so the name is escaped while it is built; r.name is handed
    // over raw.
    r.attribute = "data-benchmark=\"" + escape_html(row.gate.benchmark) + "\"";
    r.ratio = row.gate.ratio;
    r.exact = exact(row.gate.ratio, metric);
    r.verdict = row.verdict;
    forest.push_back(std::move(r));
  }
  return forest;
}

// A part of a run's CPU time, none said as 0 rather than to the hundredth
// of a microsecond that was never measured.
std::string cpu_part(double ms) { return ms == 0 ? "0" : bench::format_duration(ms); }

}  // namespace

// Wraps every page of this file in the same head, style and navigation. The title is escaped here,
// but the body goes in as it stands, so each caller must have escaped all stored text in it. The
// style sheets run from the shared one through the server's to the plots', and at equal
// specificity the later rule wins.
std::string page_layout(const std::string& title, const std::string& body) {
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>{}</title>\n<style>{}{}{}</style>\n</head>\n<body>\n{}"
      "<nav><a href=\"/\">all results</a><a href=\"/alerts\">alerts</a><a href=\"/api\">API</a>"
      "</nav>\n"
      "<main id=\"main\">\n{}</main>\n</body>\n</html>\n",
      escape_html(title), bench::page::kBaseStyle, kPageStyle, bench::svg::kPlotStyle,
      bench::page::kSkipLink, body);
}

// Uses gmtime_r, which fills a tm of the caller's own, since gmtime shares one buffer among
// threads. The tm counts years from 1900 and months from 0, hence the additions: year 124 and
// month 0 print as 2024-01. The text does not depend on the host's time zone.
std::string utc_text(results::TimePoint time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// Builds one section per machine, each with its own gate, verdicts and newest labels, then the
// lists shared by all machines. Compare links made here use the runtime metric; a reader picks
// another on the page they lead to.
std::string overview_page(const Overview& view) {
  std::string body = "<h1>Benchmark results</h1>\n";
  // An absent count and a count of 0 differ: without a count the line is left out, while zero is
  // shown as "0 open alerts".
  if (view.open_alerts) {
    body += fmt::format("<p class=\"open-alerts\">{}</p>\n",
                        link("/alerts", fmt::format("{} open alert{}", *view.open_alerts,
                                                    *view.open_alerts == 1 ? "" : "s")));
  }
  if (view.machines.empty()) body += "<p>The database holds no runs yet.</p>\n";
  for (const MachineGlance& glance : view.machines) {
    body += fmt::format("<section class=\"machine\" data-machine=\"{}\">\n<h2>{}</h2>\n",
                        escape_html(glance.machine), escape_html(machine_text(glance.machine)));
    // A gate implies that baseline and newest are set as well, since both are dereferenced below
    // without a test. Whoever fills a MachineGlance must set the three together, or leave the gate
    // empty and explain in the note.
    if (glance.gate) {
      const std::string href =
          compare_href(*glance.baseline, *glance.newest, glance.machine, bench::Metric::Runtime);
      body += fmt::format("<p>Newest label {} against {}: {}</p>\n", escape_html(*glance.newest),
                          escape_html(*glance.baseline), link(href, "compare"));
      body += gate_line(*glance.gate, bench::Metric::Runtime);
      body += verdict_table(*glance.gate, glance.rows, bench::Metric::Runtime, glance.machine);
      body += failures_section(*glance.gate, glance.failed_runs, "h3");
    } else {
      body += "<p>" + escape_html(glance.note) + "</p>\n";
    }
    body += bench::page::table_open(
        "labels", fmt::format("The newest labels measured on {}", machine_text(glance.machine)),
        {"label", "first run", "runs", "failed", "benchmarks", "compare"});
    // The labels run from newest to oldest, so the one to compare with is at the next index. With
    // C and B shown and an older A, C links to "against B" and B to "against A".
    for (std::size_t i = 0; i < glance.labels.size(); ++i) {
      const results::LabelOnMachine& label = glance.labels[i];
      // The last row shown has no neighbour in the list, so glance.older supplies the label just
      // beyond it. When that is empty the label has no predecessor and its compare cell stays
      // blank.
      const std::optional<std::string> before =
          i + 1 < glance.labels.size() ? std::optional(glance.labels[i + 1].label) : glance.older;
      const std::string against =
          before ? link(compare_href(*before, label.label, glance.machine, bench::Metric::Runtime),
                        "against " + *before)
                 : "";
      // The last cell is written out by hand because its content is a link or nothing; cell()
      // would escape the link's tags.
      body += fmt::format("<tr data-label=\"{}\">{}{}{}{}{}<td>{}</td></tr>\n",
                          escape_html(label.label), cell(label.label),
                          cell(utc_text(label.first_time)), cell(std::to_string(label.runs), "num"),
                          cell(std::to_string(label.failed), "num"),
                          cell(std::to_string(label.benchmarks), "num"), against);
    }
    body += bench::page::kTableClose;
    if (glance.label_count > glance.labels.size()) {
      // The link asks for all the labels, up to the page's cap. With 10 of 25 shown and a cap of
      // at least 25 it offers the newest 25; once the cap itself is on show, more is no longer
      // larger and the link is dropped.
      const std::size_t more = std::min(glance.label_count, kMaxLabelsPerPage);
      body += fmt::format(
          "<p class=\"older\">The newest {} of this machine's {} labels{}; each benchmark's "
          "page (below) has every label it was measured under, a page at a time.</p>\n",
          glance.labels.size(), glance.label_count,
          more > glance.labels.size()
              ? ": " + link(overview_href(view.baseline, more), fmt::format("the newest {}", more))
              : "");
    }
    body += "</section>\n";
  }
  body += "<h2>Benchmarks</h2>\n<ul class=\"benchmarks\">\n";
  for (const std::string& name : view.benchmarks) {
    // This list spans all machines, so the link names none and leaves the choice to the
    // benchmark's own page.
    body +=
        "<li>" + link(benchmark_href(name, std::nullopt, bench::Metric::Runtime), name) + "</li>\n";
  }
  body += "</ul>\n<h2>Newest sessions</h2>\n";
  body += bench::page::table_open("sessions", "The newest sessions, newest first",
                                  {"session", "started", "machine", "command"});
  for (const results::Session& session : view.sessions) {
    body += fmt::format("<tr><td>{}</td>{}{}{}</tr>\n",
                        link(session_href(session.id), std::to_string(session.id)),
                        cell(utc_text(session.started)), cell(machine_text(session.machine)),
                        cell(session.command));
  }
  body += bench::page::kTableClose;
  return page_layout("Benchmark results", body);
}

// Has two forms. When view.machines is filled the labels need a machine chosen first, and the page
// is only that choice; it returns before anything touches view.gate or the rows, which the second
// form requires.
std::string compare_page(const CompareView& view) {
  const auto& q = view.query;
  const std::string title = fmt::format("{} against {}", q.b, q.a);
  std::string body = "<h1>" + escape_html(title) + "</h1>\n";
  if (!view.machines.empty()) {
    body +=
        "<p class=\"notice\">These labels were measured on more than one machine; a "
        "comparison is of one machine's runs only. Choose one:</p>\n";
    std::vector<Link> links;
    for (const std::string& m : view.machines) {
      // Each choice keeps both labels and the metric, so picking a machine answers the question
      // that was asked.
      links.push_back({machine_text(m), compare_href(q.a, q.b, m, q.metric)});
    }
    return page_layout(title, body + "<div class=\"machines\">" + links_list(links) + "</div>");
  }
  const auto& metric = bench::metric_info(q.metric);
  body += summary(view);
  body += metric_links(q.metric, view.metrics,
                       [&](bench::Metric m) { return compare_href(q.a, q.b, view.machine, m); });
  body += "<h2>Each benchmark</h2>\n";
  // The limits are printed from the view, so the command shown carries the values this page was
  // given. The {:g} form drops needless zeros: 5.0 is written as 5.
  body += fmt::format(
      "<p>On machine <b>{}</b>, {} ({}): B = {} against A = {}. Judged as "
      "<code>ixo-bench history --baseline A --against B --fail-above {:g} --threshold {:g}</code> "
      "judges: the ratio of medians with its {} bootstrap interval, unpaired (the labels' runs "
      "were made at different times).</p>\n",
      escape_html(machine_text(view.machine)), escape_html(metric.name), escape_html(metric.unit),
      escape_html(q.b), escape_html(q.a), view.fail_above_percent,
      bench::threshold_of(view.options), bench::level_text(view.gate->confidence));
  // Without rows there is nothing to draw or tabulate, so a sentence stands in for both. The
  // failures and the benchmarks not compared still follow, and are then what explains the empty
  // result.
  if (!view.rows.empty()) {
    body += bench::page::plot_box(bench::forest_plot(forest_rows(view.rows, q.metric),
                                                     bench::threshold_of(view.options), q.metric,
                                                     bench::level_text(view.gate->confidence)));
    body += verdict_table(*view.gate, view.rows, q.metric, view.machine);
  } else {
    body += "<p>No benchmark could be compared.</p>\n";
  }
  // Must be on the same page as the table, whose marks link to the ids written here.
  body += failures_section(*view.gate, view.failed_runs, "h2");
  body += not_compared(*view.gate);
  return page_layout(title, body);
}

namespace {

// The spread of the benchmark's runs on its machine, within a session and
// between sessions of the same module.
std::string noise_paragraph(const results::BenchmarkNoise& noise) {
  // A spread of 0% between sessions would read as a quiet machine where
  // no module was measured twice to tell.
  const std::string between =
      noise.modules == 0
          ? std::string(
                "no module was measured in two sessions, so nothing yet says how far "
                "sessions lie apart")
          : fmt::format(
                "the same module's session medians lie up to {:.1f}% apart ({} module{} "
                "over {} sessions)",
                noise.session_spread_percent, noise.modules, noise.modules == 1 ? "" : "s",
                noise.sessions);
  // Only noise.why is escaped, being the one piece of free text; the rest is numbers and fixed
  // wording. The reason appears only when the noise was judged too high.
  return fmt::format(
      "<p class=\"noise\">Noise band on this machine: {}; runs within a session spread {:.1f}% "
      "(MAD / median){}.</p>\n",
      between, noise.run_spread_percent, noise.noisy ? escape_html(": noisy, " + noise.why) : "");
}

// One label's row: its median and interval, and its change against the
// label before it, linked to that compare.
std::string history_row(const BenchmarkView& view, std::size_t i) {
  const auto& q = view.query;
  const auto& metric = bench::metric_info(q.metric);
  const auto& labels = view.history->labels;
  const bench::LabelSummary& label = labels[i];
  // Holds markup in both branches below, so it goes into its cell unescaped by the final format;
  // text added to it must be escaped first.
  std::string ratio = "";
  // Labels run oldest first here, so the one before is at i - 1. The first label of a page may
  // have a ratio to one on the older page: its change is then shown without a link, because the
  // name to compare with is not in this list, and i - 1 would wrap round.
  if (label.ratio_to_previous && i > 0) {
    ratio = link(compare_href(labels[i - 1].label, label.label, view.machine, q.metric),
                 change_cell_text(*label.ratio_to_previous, q.metric));
  } else if (label.ratio_to_previous) {
    ratio = escape_html(change_cell_text(*label.ratio_to_previous, q.metric));
  }
  // The fallback only supplies a value for verdict_css, where no difference means no class.
  // Whether a verdict is printed is decided by label.verdict itself, so a label that was not
  // judged gets an empty cell rather than "no difference".
  const bench::Verdict verdict = label.verdict.value_or(bench::Verdict::NoDifference);
  // The median is tested first, since a label whose runs all failed may have none and the bounds
  // are read through it.
  const bool exact_median = label.median && metric.count && label.median->low == label.median->high;
  return fmt::format(
      "<tr data-label=\"{}\" data-verdict=\"{}\">{}{}{}{}{}{}<td "
      "class=\"num\">{}</td>{}</tr>\n",
      escape_html(label.label), label.verdict ? bench::verdict_name(verdict) : "",
      cell(label.label), cell(utc_text(label.first_time)), cell(std::to_string(label.runs), "num"),
      cell(std::to_string(label.failed), "num"),
      cell(label.median ? value_text(q.metric, label.median->estimate) : "-", "num"),
      cell(!label.median  ? "-"
           : exact_median ? "exact"
                          : fmt::format("[{}, {}]", value_text(q.metric, label.median->low),
                                        value_text(q.metric, label.median->high)),
           "num"),
      ratio, cell(label.verdict ? bench::verdict_name(verdict) : "", verdict_css(verdict)));
}

// "older" and "newer" where the labels run to more than one page.
std::string page_links(const BenchmarkView& view) {
  const auto& q = view.query;
  // A single page, or none, needs no links, and the empty paragraph is left out too.
  if (view.pages <= 1) return "";
  std::string links = "<p class=\"pages\">";
  // Page 0 is the newest, so older means a higher number. Of 3 pages, page 0 links only older,
  // page 1 both, and page 2 only newer. Machine, metric and limit are carried along, because
  // another limit would cut the pages at different labels.
  if (q.page + 1 < view.pages) {
    links +=
        link(benchmark_href(q.name, view.machine, q.metric, q.page + 1, q.limit), "older") + " ";
  }
  if (q.page > 0) {
    links += link(benchmark_href(q.name, view.machine, q.metric, q.page - 1, q.limit), "newer");
  }
  return links + "</p>\n";
}

}  // namespace

// Like compare_page, it is either a choice of machine or the history on one. Noise and history are
// each optional, and the page leaves out whichever is absent.
std::string benchmark_page(const BenchmarkView& view) {
  const auto& q = view.query;
  std::string body = "<h1>" + escape_html(q.name) + "</h1>\n";
  if (!view.machines.empty()) {
    body +=
        "<p class=\"notice\">This benchmark was measured on more than one machine; its "
        "history is of one machine's runs only. Choose one:</p>\n";
    std::vector<Link> links;
    for (const std::string& m : view.machines) {
      links.push_back({machine_text(m), benchmark_href(q.name, m, q.metric)});
    }
    return page_layout(q.name, body + "<div class=\"machines\">" + links_list(links) + "</div>");
  }
  const auto& metric = bench::metric_info(q.metric);
  // Page and limit go into the address as well, so switching metric keeps the reader at the same
  // place in the history.
  body += metric_links(q.metric, view.metrics, [&](bench::Metric m) {
    return benchmark_href(q.name, view.machine, m, q.page, q.limit);
  });
  body += fmt::format(
      "<p>On machine <b>{}</b>: median {} ({}) per label, oldest first, with 95% intervals; each "
      "label judged against the one before it (threshold {:g}%). {} labels in all, page {} of {} "
      "(page 0 the newest).</p>\n",
      escape_html(machine_text(view.machine)), escape_html(metric.name), escape_html(metric.unit),
      bench::threshold_of(view.options), view.total_labels, q.page, view.pages);
  if (view.noise) body += noise_paragraph(*view.noise);
  if (view.history) {
    body += bench::page::plot_box(bench::history_svg(*view.history, q.metric));
    body += bench::page::table_open("history",
                                    fmt::format("{}: median {} per label", q.name, metric.name),
                                    {"label", "first run", "runs", "failed", "median",
                                     "95% interval", "change against previous [95%]", "verdict"});
    // The row is given the index rather than the label, since it needs the neighbour before it for
    // the compare link.
    for (std::size_t i = 0; i < view.history->labels.size(); ++i) body += history_row(view, i);
    body += bench::page::kTableClose;
  }
  return page_layout(q.name, body + page_links(view));
}

// Shows a session in two tables, the environment it ran in and then its runs in the order the view
// holds them. Simulated runs share the table with native ones but are counted apart and marked in
// each row.
std::string session_page(const SessionView& view) {
  const results::Session& s = view.session;
  const std::string title = fmt::format("Session {}", s.id);
  std::string body = "<h1>" + escape_html(title) + "</h1>\n";
  body += bench::page::table_open("environment", "Where and how it ran", {"fact", "value"});
  const results::Environment& e = s.environment;
  // The store keeps the command's name; where it holds no arguments, the
  // page says so rather than pass the name off as the command line.
  const std::string command =
      s.command.find(' ') == std::string::npos
          ? s.command + " (the store keeps the command's name, not its arguments)"
          : s.command;
  // The values are kept as plain text and escaped by cell() in the loop below. Turbo has three
  // states: absent means it could not be read, which is not the same as off.
  const std::vector<std::pair<std::string, std::string>> facts = {
      {"started", utc_text(s.started)},
      {"machine", machine_text(s.machine)},
      {"complete",
       s.complete ? "yes" : "no: its runner never finished it, and no judgement uses it"},
      {"command", command},
      {"runner", s.runner_version},
      {"CPU", fmt::format("{} · {} CPUs", e.cpu_model, e.cpu_count)},
      {"kernel", e.kernel},
      {"governor", e.governor.value_or("not readable")},
      {"turbo", e.turbo ? (*e.turbo ? "on" : "off") : "not readable"},
      {"load average", fmt::format("{:.2f} {:.2f} {:.2f}", e.load_average[0], e.load_average[1],
                                   e.load_average[2])},
      {"affinity", e.affinity},
  };
  for (const auto& [name, value] : facts) {
    // The names are the literals listed above, so they are written without escaping; a name taken
    // from stored data would need it.
    body += "<tr><th scope=\"row\">" + name + "</th>" + cell(value) + "</tr>\n";
  }
  body += bench::page::kTableClose;
  std::size_t simulated = 0;
  // Native runs are then the total less this count, so the two figures always add up to the number
  // of runs.
  for (const results::StoredRun& run : view.runs) simulated += run.measured.simulated ? 1 : 0;
  body += fmt::format("<h2>Runs</h2>\n<p>{} runs: {} native, {} simulated.</p>\n", view.runs.size(),
                      view.runs.size() - simulated, simulated);
  body += bench::page::table_open(
      "runs", fmt::format("Every run of session {}", s.id),
      {"benchmark", "label", "run", "how", "runtime", "wall", "CPU (user + sys)", "peak RSS",
       "instructions", "sim instructions", "outcome", "output"});
  for (const results::StoredRun& run : view.runs) {
    // A failed run with no recorded reason still says "failed", so the outcome is never blank for
    // it.
    const std::string outcome = run.ok ? "ok" : run.failure.value_or("failed");
    const auto& m = run.measured;
    // A simulated run's time is the simulator's, not the build's: none is
    // shown as if it were.
    const bool timed = run.ok && !m.simulated;
    // Only the runtime column is withheld from failed and simulated runs; wall time, CPU and
    // memory are shown for all. The arguments follow the order of the column headings, with the
    // CPU parts for the cell's title coming just before their sum. Taking 12 characters from
    // position 0 of the hash is valid for a shorter or empty one as well.
    body += fmt::format(
        "<tr data-simulated=\"{}\"><td>{}</td>{}{}{}{}{}<td class=\"num\" title=\"user {} · sys "
        "{}\">{}</td>{}{}{}{}{}</tr>\n",
        m.simulated,
        link(benchmark_href(run.benchmark, run.machine, bench::Metric::Runtime), run.benchmark),
        cell(run.label), cell(std::to_string(run.run_index), "num"),
        cell(std::string(m.simulated ? "simulated" : "native") + (m.warmup ? ", warm-up" : "")),
        cell(timed ? bench::format_duration(m.runtime_ms) : "-", "num"),
        cell(bench::format_duration(m.wall_ms), "num"), cpu_part(m.user_ms), cpu_part(m.sys_ms),
        bench::format_duration(m.user_ms + m.sys_ms),
        cell(fmt::format("{} KiB", m.peak_rss_kib), "num"),
        cell(m.instructions ? bench::group_digits(*m.instructions) : "-", "num"),
        cell(m.sim_instructions ? bench::group_digits(*m.sim_instructions) : "-", "num"),
        cell(outcome, run.ok ? "" : "fail"), cell(run.output_hash.substr(0, 12)));
  }
  // The kernel counts a process's CPU time exactly but divides it between
  // user and system by the clock ticks that fell in each, so a run of a few
  // milliseconds mostly shows none as system: a column of sys read 0 in most
  // rows. The whole is what a row can say; the JSON keeps both parts.
  body += bench::page::kTableClose;
  body += fmt::format(
      "<p class=\"notice\">CPU is each run's user and system time together: the "
      "kernel divides it between the two by the clock ticks that fell in each, which for a run of "
      "a few ticks says little (each cell's title gives both, as does <a href=\"/api/session/{}\">"
      "its JSON</a>).</p>\n",
      s.id);
  return page_layout(title, body);
}

// The body shows the status number, the title and the message, the last two escaped as they may
// repeat what was asked for. The list of what does exist appears only when there is something to
// offer.
std::string problem_page(const Problem& problem) {
  std::string body = fmt::format("<h1>{} {}</h1>\n<p>{}</p>\n", problem.status,
                                 escape_html(problem.title), escape_html(problem.message));
  if (!problem.exists.empty()) body += links_list(problem.exists);
  return page_layout(problem.title, body);
}

// Lets a page bring its own rules without another layout function. Both style and body are
// inserted as they stand, so the caller answers for their markup.
std::string page_document(const std::string& title, const std::string& style,
                          const std::string& body) {
  std::string page = page_layout(title, body);
  // The first closing style tag is the layout's own, because only the escaped title comes before
  // it with outside text. Inserting just ahead of it puts the added rules last, so they win over
  // the shared ones at equal specificity. If page_layout stopped writing that tag, find would
  // return npos and insert would throw.
  page.insert(page.find("</style>"), style);
  return page;
}

}  // namespace ixo::serve
