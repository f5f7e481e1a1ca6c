// The pages read top-down as a user asks: what changed (the verdicts), then
// why (intervals, runs), then where to go next (links). Links carry the
// machine and the metric, so a pasted URL shows what its sender saw.
#include "runner/serve/pages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "runner/report/forest.hpp"
#include "runner/report/gate.hpp"
#include "runner/report/history.hpp"
#include "runner/report/html_text.hpp"
#include "runner/report/metric_text.hpp"
#include "runner/report/svg.hpp"
#include "runner/stats/verdict.hpp"
#include "runner/units.hpp"

namespace ixo::serve {
namespace {

using bench::escape_html;

constexpr const char* kPageStyle =
    "body{font-family:sans-serif;margin:1.5em auto;max-width:62em;padding:0 1em;color:#222}"
    "nav{margin-bottom:1em}nav a{margin-right:1em}"
    "table{border-collapse:collapse;margin:.5em 0 1.2em}"
    "th,td{border-bottom:1px solid #ddd;padding:.25em .6em;text-align:left;vertical-align:top}"
    "td.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}"
    "td.slower,span.slower{color:#c0392b;font-weight:bold}"
    "td.faster,span.faster{color:#1f8a3b;font-weight:bold}"
    "td.fail{color:#c0392b;font-weight:bold}.notice{background:#fff6d6;padding:.5em .8em}"
    "code{background:#f3f3f3;padding:0 .2em}";

std::string layout(const std::string& title, const std::string& body) {
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>{}</title>\n<style>{}{}</style>\n</head>\n<body>\n"
      "<nav><a href=\"/\">all results</a><a href=\"/alerts\">alerts</a><a href=\"/api\">API</a>"
      "</nav>\n{}</body>\n</html>\n",
      escape_html(title), kPageStyle, bench::svg::kPlotStyle, body);
}

std::string link(const std::string& href, const std::string& text) {
  return fmt::format("<a href=\"{}\">{}</a>", escape_html(href), escape_html(text));
}

std::string cell(const std::string& text, const std::string& css_class = "") {
  if (css_class.empty()) return "<td>" + escape_html(text) + "</td>";
  return fmt::format("<td class=\"{}\">{}</td>", css_class, escape_html(text));
}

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

std::string ratio_cell_text(const bench::Interval& ratio, bench::Metric metric) {
  const bool fine = bench::metric_info(metric).count;
  return bench::ratio_text(ratio.estimate, fine) + "× " + bench::interval_text(ratio, false, fine);
}

std::string value_text(bench::Metric metric, double value) {
  return bench::format_metric_value(metric, value);
}

std::string links_list(const std::vector<Link>& links) {
  std::string out = "<ul>\n";
  for (const Link& l : links) {
    out += "<li>" + (l.href.empty() ? escape_html(l.text) : link(l.href, l.text)) + "</li>\n";
  }
  return out + "</ul>\n";
}

// The gate's rows as a verdict table, regressions first.
std::string verdict_table(const std::vector<CompareRow>& rows, bench::Metric metric,
                          const std::string& machine) {
  std::string out =
      "<table class=\"verdicts\">\n<tr><th>benchmark</th><th>B/A [95%]</th><th>verdict</th>"
      "<th>gate</th></tr>\n";
  for (const CompareRow& row : rows) {
    const bench::Verdict verdict = row.verdict;
    out +=
        fmt::format("<tr data-benchmark=\"{}\" data-verdict=\"{}\"><td>{}</td>{}{}{}</tr>\n",
                    escape_html(row.gate.benchmark), bench::verdict_name(verdict),
                    link(benchmark_href(row.gate.benchmark, machine, metric), row.gate.benchmark),
                    cell(ratio_cell_text(row.gate.ratio, metric), "num"),
                    cell(bench::verdict_name(verdict), verdict_css(verdict)),
                    cell(row.gate.mark(), row.gate.fails_the_gate() ? "fail" : ""));
  }
  return out + "</table>\n";
}

// What could not be compared, and why: each benchmark the gate failed
// without a ratio, with its reasons, and those it had nothing to hold
// against.
std::string not_compared(const bench::GateResult& gate) {
  std::vector<std::string> items;
  for (const bench::GateFailure& failure : gate.failures) {
    const bool compared =
        std::any_of(gate.compared.begin(), gate.compared.end(),
                    [&](const bench::GateRow& row) { return row.benchmark == failure.benchmark; });
    if (compared) continue;
    std::string reasons;
    for (const std::string& r : failure.reasons) reasons += (reasons.empty() ? "" : "; ") + r;
    items.push_back(failure.benchmark + ": " + reasons);
  }
  for (const std::string& name : gate.allowed_missing) {
    items.push_back(fmt::format("{}: missing from {}, allowed", name, gate.request.against));
  }
  for (const std::string& name : gate.not_in_both) {
    items.push_back(fmt::format("{}: not measured under both labels", name));
  }
  if (items.empty()) return "";
  std::string out = "<h3>Not compared</h3>\n<ul class=\"not-compared\">\n";
  for (const std::string& item : items) out += "<li>" + escape_html(item) + "</li>\n";
  return out + "</ul>\n";
}

// The gate's outcome in one line, every failing benchmark and its reasons
// named, as the gate itself words them.
std::string gate_summary(const bench::GateResult& gate) {
  if (!gate.failed()) {
    return "<p class=\"gate-summary\">gate " + escape_html(bench::gate_lines(gate).back()) +
           "</p>\n";
  }
  std::string text;
  for (const std::string& line : bench::gate_lines(gate)) {
    text += "; " + (line.starts_with("FAILED: ") ? line.substr(8) : line);
  }
  return fmt::format("<p class=\"gate-summary\"><span class=\"slower\">gate FAILED</span>{}</p>\n",
                     escape_html(text));
}

std::vector<bench::ForestRow> forest_rows(const std::vector<CompareRow>& rows) {
  std::vector<bench::ForestRow> forest;
  for (const CompareRow& row : rows) {
    bench::ForestRow r;
    r.name = row.gate.benchmark;
    r.attribute = "data-benchmark=\"" + escape_html(row.gate.benchmark) + "\"";
    r.ratio = row.gate.ratio;
    r.verdict = row.verdict;
    forest.push_back(std::move(r));
  }
  return forest;
}

// A part of a run's CPU time, none said as 0 rather than to the hundredth
// of a microsecond that was never measured.
std::string cpu_part(double ms) { return ms == 0 ? "0" : bench::format_duration(ms); }

}  // namespace

std::string utc_text(results::TimePoint time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

std::string overview_page(const Overview& view) {
  std::string body = "<h1>Benchmark results</h1>\n";
  if (view.open_alerts) {
    body += fmt::format("<p class=\"open-alerts\">{}</p>\n",
                        link("/alerts", fmt::format("{} open alert{}", *view.open_alerts,
                                                    *view.open_alerts == 1 ? "" : "s")));
  }
  if (view.machines.empty()) body += "<p>The database holds no runs yet.</p>\n";
  for (const MachineGlance& glance : view.machines) {
    body += fmt::format("<section class=\"machine\" data-machine=\"{}\">\n<h2>{}</h2>\n",
                        escape_html(glance.machine), escape_html(machine_text(glance.machine)));
    if (glance.gate) {
      const std::string href =
          compare_href(*glance.baseline, *glance.newest, glance.machine, bench::Metric::Runtime);
      body += fmt::format("<p>Newest label {} against {}: {}</p>\n", escape_html(*glance.newest),
                          escape_html(*glance.baseline), link(href, "compare"));
      body += gate_summary(*glance.gate);
      body += verdict_table(glance.rows, bench::Metric::Runtime, glance.machine);
    } else {
      body += "<p>" + escape_html(glance.note) + "</p>\n";
    }
    body +=
        "<table class=\"labels\">\n<tr><th>label</th><th>first run</th><th>runs</th>"
        "<th>failed</th><th>benchmarks</th><th></th></tr>\n";
    for (std::size_t i = 0; i < glance.labels.size(); ++i) {
      const results::LabelOnMachine& label = glance.labels[i];
      const std::optional<std::string> before =
          i + 1 < glance.labels.size() ? std::optional(glance.labels[i + 1].label) : glance.older;
      const std::string against =
          before ? link(compare_href(*before, label.label, glance.machine, bench::Metric::Runtime),
                        "against " + *before)
                 : "";
      body += fmt::format("<tr data-label=\"{}\">{}{}{}{}{}<td>{}</td></tr>\n",
                          escape_html(label.label), cell(label.label),
                          cell(utc_text(label.first_time)), cell(std::to_string(label.runs), "num"),
                          cell(std::to_string(label.failed), "num"),
                          cell(std::to_string(label.benchmarks), "num"), against);
    }
    body += "</table>\n";
    if (glance.label_count > glance.labels.size()) {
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
    body +=
        "<li>" + link(benchmark_href(name, std::nullopt, bench::Metric::Runtime), name) + "</li>\n";
  }
  body +=
      "</ul>\n<h2>Newest sessions</h2>\n<table class=\"sessions\">\n"
      "<tr><th>session</th><th>started</th><th>machine</th><th>command</th></tr>\n";
  for (const results::Session& session : view.sessions) {
    body += fmt::format("<tr><td>{}</td>{}{}{}</tr>\n",
                        link(session_href(session.id), std::to_string(session.id)),
                        cell(utc_text(session.started)), cell(machine_text(session.machine)),
                        cell(session.command));
  }
  body += "</table>\n";
  return layout("Benchmark results", body);
}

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
      links.push_back({machine_text(m), compare_href(q.a, q.b, m, q.metric)});
    }
    return layout(title, body + "<div class=\"machines\">" + links_list(links) + "</div>");
  }
  const auto& metric = bench::metric_info(q.metric);
  body += fmt::format(
      "<p>On machine <b>{}</b>, {} ({}): B = {} against A = {}. Judged as "
      "<code>ixo-bench history --baseline A --against B --fail-above {:g} --threshold {:g}</code> "
      "judges: the ratio of medians with its 95% bootstrap interval, unpaired (the labels' runs "
      "were made at different times).</p>\n",
      escape_html(machine_text(view.machine)), escape_html(metric.name), escape_html(metric.unit),
      escape_html(q.b), escape_html(q.a), view.fail_above_percent,
      bench::threshold_of(view.options));
  body += gate_summary(*view.gate);
  if (!view.rows.empty()) {
    body +=
        bench::forest_plot(forest_rows(view.rows), bench::threshold_of(view.options), q.metric);
    body += verdict_table(view.rows, q.metric, view.machine);
  } else {
    body += "<p>No benchmark could be compared.</p>\n";
  }
  body += not_compared(*view.gate);
  return layout(title, body);
}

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
    return layout(q.name, body + "<div class=\"machines\">" + links_list(links) + "</div>");
  }
  const auto& metric = bench::metric_info(q.metric);
  body += fmt::format(
      "<p>On machine <b>{}</b>: median {} ({}) per label, oldest first, with 95% intervals; each "
      "label judged against the one before it (threshold {:g}%). {} labels in all, page {} of {} "
      "(page 0 the newest).</p>\n",
      escape_html(machine_text(view.machine)), escape_html(metric.name), escape_html(metric.unit),
      bench::threshold_of(view.options), view.total_labels, q.page, view.pages);
  if (view.noise) {
    const results::BenchmarkNoise& noise = *view.noise;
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
    body += fmt::format(
        "<p class=\"noise\">Noise band on this machine: {}; runs within a session spread {:.1f}% "
        "(MAD / median){}.</p>\n",
        between, noise.run_spread_percent, noise.noisy ? escape_html(": noisy, " + noise.why) : "");
  }
  if (view.history) {
    body += bench::history_svg(*view.history, q.metric);
    body +=
        "<table class=\"history\">\n<tr><th>label</th><th>first run</th><th>runs</th>"
        "<th>failed</th><th>median</th><th>95% interval</th><th>against previous</th>"
        "<th>verdict</th></tr>\n";
    const auto& labels = view.history->labels;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const bench::LabelSummary& label = labels[i];
      std::string ratio = "";
      if (label.ratio_to_previous && i > 0) {
        ratio = link(compare_href(labels[i - 1].label, label.label, view.machine, q.metric),
                     ratio_cell_text(*label.ratio_to_previous, q.metric));
      } else if (label.ratio_to_previous) {
        ratio = escape_html(ratio_cell_text(*label.ratio_to_previous, q.metric));
      }
      const bench::Verdict verdict = label.verdict.value_or(bench::Verdict::NoDifference);
      body += fmt::format(
          "<tr data-label=\"{}\" data-verdict=\"{}\">{}{}{}{}{}{}<td "
          "class=\"num\">{}</td>{}</tr>\n",
          escape_html(label.label), label.verdict ? bench::verdict_name(verdict) : "",
          cell(label.label), cell(utc_text(label.first_time)),
          cell(std::to_string(label.runs), "num"), cell(std::to_string(label.failed), "num"),
          cell(label.median ? value_text(q.metric, label.median->estimate) : "-", "num"),
          cell(label.median ? fmt::format("[{}, {}]", value_text(q.metric, label.median->low),
                                          value_text(q.metric, label.median->high))
                            : "-",
               "num"),
          ratio, cell(label.verdict ? bench::verdict_name(verdict) : "", verdict_css(verdict)));
    }
    body += "</table>\n";
  }
  if (view.pages > 1) {
    body += "<p class=\"pages\">";
    if (q.page + 1 < view.pages) {
      body +=
          link(benchmark_href(q.name, view.machine, q.metric, q.page + 1, q.limit), "older") + " ";
    }
    if (q.page > 0) {
      body += link(benchmark_href(q.name, view.machine, q.metric, q.page - 1, q.limit), "newer");
    }
    body += "</p>\n";
  }
  return layout(q.name, body);
}

std::string session_page(const SessionView& view) {
  const results::Session& s = view.session;
  const std::string title = fmt::format("Session {}", s.id);
  std::string body = "<h1>" + escape_html(title) + "</h1>\n<table class=\"environment\">\n";
  const results::Environment& e = s.environment;
  const std::vector<std::pair<std::string, std::string>> facts = {
      {"started", utc_text(s.started)},
      {"machine", machine_text(s.machine)},
      {"complete",
       s.complete ? "yes" : "no: its runner never finished it, and no judgement uses it"},
      {"command", s.command},
      {"runner", s.runner_version},
      {"CPU", fmt::format("{} · {} CPUs", e.cpu_model, e.cpu_count)},
      {"kernel", e.kernel},
      {"governor", e.governor.value_or("not readable")},
      {"turbo", e.turbo ? (*e.turbo ? "on" : "off") : "not readable"},
      {"load average", fmt::format("{:.2f} {:.2f} {:.2f}", e.load_average[0], e.load_average[1],
                                   e.load_average[2])},
      {"affinity", e.affinity},
  };
  for (const auto& [name, value] : facts)
    body += "<tr><th>" + name + "</th>" + cell(value) + "</tr>\n";
  body +=
      "</table>\n<h2>Runs</h2>\n<table class=\"runs\">\n<tr><th>benchmark</th><th>label</th>"
      "<th>run</th><th>runtime</th><th>wall</th><th>CPU (user + sys)</th><th>peak RSS</th>"
      "<th>instructions</th><th>outcome</th><th>output</th></tr>\n";
  for (const results::StoredRun& run : view.runs) {
    const std::string outcome = run.ok ? "ok" : run.failure.value_or("failed");
    body += fmt::format(
        "<tr><td>{}</td>{}{}{}{}<td class=\"num\" title=\"user {} · sys {}\">{}</td>{}{}{}{}</tr>"
        "\n",
        link(benchmark_href(run.benchmark, run.machine, bench::Metric::Runtime), run.benchmark),
        cell(run.label), cell(std::to_string(run.run_index), "num"),
        cell(run.ok ? bench::format_duration(run.measured.runtime_ms) : "-", "num"),
        cell(bench::format_duration(run.measured.wall_ms), "num"), cpu_part(run.measured.user_ms),
        cpu_part(run.measured.sys_ms),
        bench::format_duration(run.measured.user_ms + run.measured.sys_ms),
        cell(fmt::format("{} KiB", run.measured.peak_rss_kib), "num"),
        cell(run.measured.instructions ? bench::group_digits(*run.measured.instructions) : "-",
             "num"),
        cell(outcome, run.ok ? "" : "fail"), cell(run.output_hash.substr(0, 12)));
  }
  // The kernel counts a process's CPU time exactly but divides it between
  // user and system by the clock ticks that fell in each, so a run of a few
  // milliseconds mostly shows none as system: a column of sys read 0 in most
  // rows. The whole is what a row can say; the JSON keeps both parts.
  body += fmt::format(
      "</table>\n<p class=\"notice\">CPU is each run's user and system time together: the "
      "kernel divides it between the two by the clock ticks that fell in each, which for a run of "
      "a few ticks says little (each cell's title gives both, as does <a href=\"/api/session/{}\">"
      "its JSON</a>).</p>\n",
      s.id);
  return layout(title, body);
}

std::string problem_page(const Problem& problem) {
  std::string body = fmt::format("<h1>{} {}</h1>\n<p>{}</p>\n", problem.status,
                                 escape_html(problem.title), escape_html(problem.message));
  if (!problem.exists.empty()) body += links_list(problem.exists);
  return layout(problem.title, body);
}

std::string page_document(const std::string& title, const std::string& style,
                          const std::string& body) {
  std::string page = layout(title, body);
  page.insert(page.find("</style>"), style);
  return page;
}

}  // namespace ixo::serve
