// Every document is an object with "schema_version" and "kind"; estimates
// are {estimate, low, high} as in the run, compare and history reports, and
// the gate's block has the history's JSON field names, so a reader of
// `history --json` reads it unchanged.
#include "runner/serve/api.hpp"

#include <functional>
#include <nlohmann/json.hpp>

#include "runner/report/gate.hpp"
#include "runner/report/json_interval.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::serve {
namespace {

using nlohmann::json;

std::string dump(json document) {
  return document.dump(2, ' ', false, json::error_handler_t::replace) + '\n';
}

// The braces become an object because each element is a pair that starts with a string. This json
// type keeps its keys sorted, so the order in which callers add fields does not show in the
// answer.
json document(const char* kind) { return {{"schema_version", kApiSchemaVersion}, {"kind", kind}}; }

// The cast cuts off what is below a millisecond and does not round: 1.2349 s after the epoch gives
// 1234.
std::int64_t unix_ms(results::TimePoint time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// A link without an address keeps its text and gets a null href, so a reader need not tell an
// empty address from a real one. No links at all gives an empty array, not null.
json links_json(const std::vector<Link>& links) {
  json out = json::array();
  for (const Link& l : links) {
    out.push_back({{"text", l.text}, {"href", l.href.empty() ? json(nullptr) : json(l.href)}});
  }
  return out;
}

// The gate's own block, as history --json writes it, and its rows in the
// page's order (regressions first) with each one's verdict and page.
json gate_json(const bench::GateResult& gate, const std::vector<CompareRow>& rows,
               bench::Metric metric, const std::string& machine) {
  json compared = json::array();
  for (const CompareRow& row : rows) {
    // The machine field is the row's own, while the href is built from the machine the caller
    // passes for the whole block.
    compared.push_back({{"name", row.gate.benchmark},
                        {"machine", row.gate.machine},
                        {"ratio", bench::interval_json(row.gate.ratio)},
                        {"fails", row.gate.fails},
                        {"verdict", bench::verdict_name(row.verdict)},
                        {"href", benchmark_href(row.gate.benchmark, machine, metric)}});
  }
  json block = bench::gate_json(gate);
  // Assigned after the shared block is built, so these rows are what "benchmarks" holds whatever
  // the block had under that key; its other fields stay as they were.
  block["benchmarks"] = compared;
  return block;
}

// The caller supplies the address of each machine's link, so the compare and benchmark documents
// share one shape while each link keeps its own document's query.
json machines_json(const std::vector<std::string>& machines,
                   const std::function<std::string(const std::string&)>& href) {
  json out = json::array();
  for (const std::string& m : machines) out.push_back({{"machine", m}, {"href", href(m)}});
  return out;
}

// Shared by the overview's list and the session document, so a field added here appears in both.
json session_summary(const results::Session& s) {
  return {{"id", s.id},
          {"started_unix_ms", unix_ms(s.started)},
          {"machine", s.machine},
          {"command", s.command},
          {"runner_version", s.runner_version},
          {"complete", s.complete},
          {"href", session_href(s.id)}};
}

}  // namespace

std::string overview_json(const Overview& view) {
  json out = document("overview");
  // An absent value is written as null, not left out, so the key can be relied on. Both arms are
  // spelled json because the conditional operator needs one common type.
  out["baseline"] = view.baseline ? json(*view.baseline) : json(nullptr);
  out["open_alerts"] = view.open_alerts ? json(*view.open_alerts) : json(nullptr);
  out["alerts_href"] = "/alerts";
  json machines = json::array();
  for (const MachineGlance& glance : view.machines) {
    json labels = json::array();
    for (const results::LabelOnMachine& l : glance.labels) {
      labels.push_back({{"label", l.label},
                        {"first_unix_ms", unix_ms(l.first_time)},
                        {"last_unix_ms", unix_ms(l.last_time)},
                        {"runs", l.runs},
                        {"failed", l.failed},
                        {"benchmarks", l.benchmarks}});
    }
    json entry = {
        {"machine", glance.machine}, {"labels", labels}, {"label_count", glance.label_count}};
    // A glance with a gate must also have its baseline and newest label set, as both are
    // dereferenced for the link. An entry has either "href" or "note", never both, while "gate" is
    // there in both cases.
    if (glance.gate) {
      // The overview names no metric of its own: the rows' links and the compare link both use
      // Runtime, so they have to be changed together.
      entry["gate"] = gate_json(*glance.gate, glance.rows, bench::Metric::Runtime, glance.machine);
      entry["href"] =
          compare_href(*glance.baseline, *glance.newest, glance.machine, bench::Metric::Runtime);
    } else {
      entry["gate"] = nullptr;
      entry["note"] = glance.note;
    }
    machines.push_back(entry);
  }
  out["machines"] = machines;
  json benchmarks = json::array();
  for (const std::string& name : view.benchmarks) {
    benchmarks.push_back(
        {{"name", name}, {"href", benchmark_href(name, std::nullopt, bench::Metric::Runtime)}});
  }
  out["benchmarks"] = benchmarks;
  json sessions = json::array();
  for (const results::Session& s : view.sessions) sessions.push_back(session_summary(s));
  out["sessions"] = sessions;
  return dump(out);
}

std::string compare_json(const CompareView& view) {
  const auto& q = view.query;
  json out = document("compare");
  out["a"] = q.a;
  out["b"] = q.b;
  out["metric"] = bench::metric_info(q.metric).name;
  out["threshold_percent"] = bench::threshold_of(view.options);
  // Machines to choose from mean that no single one was settled on. The answer then links the same
  // comparison on each of them and returns before the gate is dereferenced below.
  if (!view.machines.empty()) {
    out["machine"] = nullptr;
    out["machines"] = machines_json(
        view.machines, [&](const std::string& m) { return compare_href(q.a, q.b, m, q.metric); });
    out["gate"] = nullptr;
    return dump(out);
  }
  out["machine"] = view.machine;
  out["machines"] = json::array();
  // Relies on the view having a gate whenever its machine list is empty; nothing here checks it.
  out["gate"] = gate_json(*view.gate, view.rows, q.metric, view.machine);
  return dump(out);
}

std::string benchmark_json(const BenchmarkView& view) {
  const auto& q = view.query;
  json out = document("benchmark");
  out["name"] = q.name;
  out["metric"] = bench::metric_info(q.metric).name;
  out["unit"] = bench::metric_info(q.metric).unit;
  out["threshold_percent"] = bench::threshold_of(view.options);
  // The choice of machine ends the document early: unlike the compare document, which writes a
  // null gate, this one has no page, labels, noise, newer or older keys at all.
  if (!view.machines.empty()) {
    out["machine"] = nullptr;
    out["machines"] = machines_json(
        view.machines, [&](const std::string& m) { return benchmark_href(q.name, m, q.metric); });
    return dump(out);
  }
  out["machine"] = view.machine;
  out["machines"] = json::array();
  out["page"] = q.page;
  out["pages"] = view.pages;
  out["limit"] = q.limit;
  out["total_labels"] = view.total_labels;
  json labels = json::array();
  // Without a history "labels" is still written, as an empty array. Within a label the median,
  // ratio and verdict are tested one by one, so one can be null while another has a value.
  if (view.history) {
    for (const bench::LabelSummary& l : view.history->labels) {
      labels.push_back(
          {{"label", l.label},
           {"module_sha256", l.module_sha256},
           {"first_unix_ms", unix_ms(l.first_time)},
           {"runs", l.runs},
           {"failed", l.failed},
           {"median", l.median ? bench::interval_json(*l.median) : json(nullptr)},
           {"ratio_to_previous",
            l.ratio_to_previous ? bench::interval_json(*l.ratio_to_previous) : json(nullptr)},
           {"verdict", l.verdict ? json(bench::verdict_name(*l.verdict)) : json(nullptr)}});
    }
  }
  out["labels"] = labels;
  if (view.noise) {
    // The reason is given only for a noisy benchmark; otherwise "why" is null, whatever text the
    // view holds.
    out["noise"] = {{"modules", view.noise->modules},
                    {"sessions", view.noise->sessions},
                    {"session_spread_percent", view.noise->session_spread_percent},
                    {"run_spread_percent", view.noise->run_spread_percent},
                    {"noisy", view.noise->noisy},
                    {"why", view.noise->noisy ? json(view.noise->why) : json(nullptr)}};
  } else {
    out["noise"] = nullptr;
  }
  // Pages count from 0, the newest. With 3 pages, page 0 has no newer link and its older one is
  // page 1; on page 2, 2 + 1 < 3 is false, so older is null. The limit goes along in the link
  // because another page size would move the page boundaries.
  out["newer"] = q.page > 0
                     ? json(benchmark_href(q.name, view.machine, q.metric, q.page - 1, q.limit))
                     : json(nullptr);
  out["older"] = q.page + 1 < view.pages
                     ? json(benchmark_href(q.name, view.machine, q.metric, q.page + 1, q.limit))
                     : json(nullptr);
  return dump(out);
}

std::string session_json(const SessionView& view) {
  json out = document("session");
  out["session"] = session_summary(view.session);
  const results::Environment& e = view.session.environment;
  out["environment"] = {{"cpu_model", e.cpu_model},
                        {"cpu_count", e.cpu_count},
                        {"kernel", e.kernel},
                        {"governor", e.governor ? json(*e.governor) : json(nullptr)},
                        {"turbo", e.turbo ? json(*e.turbo) : json(nullptr)},
                        {"load_average", e.load_average},
                        {"affinity", e.affinity}};
  json runs = json::array();
  auto optional = [](const auto& value) { return value ? json(*value) : json(nullptr); };
  for (const results::StoredRun& r : view.runs) {
    // A negative exit status and a signal of 0 both stand for none and become null. A run that
    // exits with 0 therefore shows exit_status 0 and signal null.
    json run = {
        {"benchmark", r.benchmark},
        {"label", r.label},
        {"module_sha256", r.module_sha256},
        {"input_sha256", r.input_sha256},
        {"time_unix_ms", unix_ms(r.time)},
        {"run_index", r.run_index},
        {"ok", r.ok},
        {"failure", optional(r.failure)},
        {"simulated", r.measured.simulated},
        {"exit_status", r.measured.exit_status >= 0 ? json(r.measured.exit_status) : json(nullptr)},
        {"signal", r.measured.signal != 0 ? json(r.measured.signal) : json(nullptr)},
        {"output_hash", r.output_hash}};
    // The metrics' keys come from the table, so a new row there adds a field to each run here. A
    // json_key equal to one of the names above would overwrite that field.
    for (const bench::MetricInfo& row : bench::kMetrics) {
      const auto value = results::stored_metric(r, row);
      // Visiting the variant keeps the type of the stored value, so an integer count is written as
      // an integer and not as a floating-point number. A metric the run lacks is null.
      run[row.json_key] =
          value ? std::visit([](auto v) { return json(v); }, *value) : json(nullptr);
    }
    runs.push_back(std::move(run));
  }
  out["runs"] = runs;
  return dump(out);
}

// The status is repeated in the body. An unknown machine on the alerts page, for instance, gives
// 404 with a link per known machine in "exists", while an unavailable database gives 503 and an
// empty array.
std::string problem_json(const Problem& problem) {
  json out = document("error");
  out["status"] = problem.status;
  out["title"] = problem.title;
  out["message"] = problem.message;
  out["exists"] = links_json(problem.exists);
  return dump(out);
}

std::string index_json() {
  json out = document("index");
  // The inner braces rely on the library's rule: a list of string-led pairs becomes an object, a
  // list of plain strings an array. The session endpoint takes no parameters and spells out
  // json::array(), since empty braces would not give an empty array.
  out["endpoints"] = json::array({
      {{"path", "/api/overview"}, {"parameters", {"baseline", "labels"}}},
      {{"path", "/api/compare"}, {"parameters", {"a", "b", "machine", "metric"}}},
      {{"path", "/api/benchmark/NAME"}, {"parameters", {"machine", "metric", "limit", "page"}}},
      {{"path", "/api/session/ID"}, {"parameters", json::array()}},
      {{"path", "/api/alerts"}, {"parameters", {"machine", "metric"}}},
  });
  return dump(out);
}

}  // namespace ixo::serve
