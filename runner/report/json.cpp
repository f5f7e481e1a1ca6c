// Values the runner could not measure are null rather than absent, so a
// reader sees every field of the schema in every file.
#include "runner/report/json.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "runner/compare/judge.hpp"
#include "runner/report/gate.hpp"
#include "runner/report/json_interval.hpp"
#include "runner/results.hpp"
#include "runner/stats/order.hpp"
#include "runner/stats/precision.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::bench {
namespace {

using nlohmann::json;

// Both arms of the conditional are json, since a value and nullptr share no common type of their
// own. An empty optional gives null, while a held zero or false stays a value: a turbo of false is
// written false, and only an unread one is null.
template <typename T>
json or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json path_or_null(const std::optional<std::filesystem::path>& path) {
  return path ? json(path->string()) : json(nullptr);
}

// The nested braces become an object because the first item of each inner pair is a string;
// nlohmann's json would read a row without a string in front as part of an array. It writes a
// double that is not finite as null.
json stats_json(const Stats& s) {
  return {{"count", s.count},   {"min", s.min}, {"median", s.median},    {"mean", s.mean},
          {"stddev", s.stddev}, {"mad", s.mad}, {"p25", s.p25},          {"p75", s.p75},
          {"p90", s.p90},       {"max", s.max}, {"outliers", s.outliers}};
}

json interval_json(const std::optional<Interval>& i) {
  if (!i) return nullptr;
  // Relies on the overload for a plain Interval, which an included header provides. If that one
  // were not found, *i would convert back to an optional and this function would call itself
  // without end.
  return interval_json(*i);
}

// min_runs and max_runs are the first and last entries of precision_looks, and are filled only
// when a precision or a detectable change was asked for. Otherwise both are null and runs alone
// tells the count, so precision_looks is not called here for a fixed number of runs.
json options_json(const Options& o) {
  return {{"host", o.host.string()},
          {"runs", o.runs},
          {"warmup", o.warmup},
          {"seed", o.seed},
          {"threshold_percent", o.threshold_percent},
          {"exact_threshold_percent", o.exact_threshold_percent},
          {"metric", metric_info(o.metric).name},
          {"sim_runs", o.sim_runs},
          {"counters", o.counters},
          {"timeout_seconds", o.timeout_seconds},
          {"cpus", o.cpus},
          {"output_check", o.output_check},
          {"fdr", o.fdr},
          {"fdr_q", o.fdr_q},
          {"allow_failed", o.allow_failed},
          {"precision_percent", or_null(o.precision_percent)},
          {"detect_percent", or_null(o.detect_percent)},
          {"min_runs", o.precision_percent || o.detect_percent ? json(precision_looks(o).front())
                                                               : json(nullptr)},
          {"max_runs", o.precision_percent || o.detect_percent ? json(precision_looks(o).back())
                                                               : json(nullptr)},
          {"max_time_seconds", or_null(o.max_time_seconds)},
          {"history_threshold", o.history_threshold},
          {"benchmark_thresholds", o.benchmark_thresholds},
          {"arguments", o.arguments}};
}

// Text fields for which empty means nothing to tell are turned into null here. The reason for
// missing counters is written only while counters is false, so a reason left beside working
// counters does not show.
json machine_json(const Environment& e) {
  return {{"name", e.machine},
          {"cpu_model", e.cpu_model},
          {"cpu_count", e.cpu_count},
          {"kernel", e.kernel},
          {"host_name", e.host_name},
          {"governor", or_null(e.governor)},
          {"turbo", or_null(e.turbo)},
          {"load_average", {e.load[0], e.load[1], e.load[2]}},
          {"affinity", e.affinity},
          {"counters", e.counters},
          {"counters_unavailable_reason", e.counters ? json(nullptr) : json(e.counters_reason)},
          {"valgrind", e.valgrind.empty() ? json(nullptr) : json(e.valgrind)},
          {"warnings", e.warnings}};
}

// An exit status below 0 and a signal of 0 both mean there is none, and become null; exit status 0
// is a real status and stays 0. A benchmark that did not fail has null for the whole object.
json failure_json(const std::optional<Failure>& f) {
  if (!f) return nullptr;
  json out = {{"run_order", f->run_order},
              {"run_number", f->run_number},
              {"warmup", f->warmup},
              {"outcome", outcome_key(f->outcome)},
              {"exit_status", f->exit_status >= 0 ? json(f->exit_status) : json(nullptr)},
              {"signal", f->signal != 0 ? json(f->signal) : json(nullptr)},
              {"stderr_tail", f->stderr_tail}};
  // The line, reference and two texts are written only for this outcome. For any other the key
  // stays, as null, so a reader can look it up without testing for it first.
  if (f->outcome == Outcome::OutputMismatch) {
    out["mismatch"] = {{"line", f->line},
                       {"reference", f->reference_name},
                       {"expected", f->expected_line},
                       {"actual", f->actual_line}};
  } else {
    out["mismatch"] = nullptr;
  }
  // Unlike mismatch, this key is left out for other outcomes, so a reader has to treat it as
  // optional.
  if (f->outcome == Outcome::SpawnFailed) out["start_error"] = f->start_error;
  return out;
}

json size_json(const std::optional<ModuleSize>& size) {
  if (!size) return nullptr;
  return {{"text", size->text}, {"data", size->data}, {"bss", size->bss}};
}

// The estimate, its bounds and the verdict go null together when there is no ratio: a verdict is
// never written without the interval it belongs to. deterministic repeats exact for metrics that
// are counts and is null for the others, where the question does not apply.
json judgement_json(const MetricJudgement& j) {
  return {{"exact", j.exact},
          {"ratio", j.ratio ? json(j.ratio->estimate) : json(nullptr)},
          {"low", j.ratio ? json(j.ratio->low) : json(nullptr)},
          {"high", j.ratio ? json(j.ratio->high) : json(nullptr)},
          {"verdict", j.ratio ? json(verdict_name(j.verdict)) : json(nullptr)},
          {"threshold_percent", j.threshold_percent},
          {"deterministic", metric_info(j.metric).count ? json(j.exact) : json(nullptr)},
          {"spread_percent", or_null(j.spread_percent)},
          {"p_value", or_null(j.p_value)},
          {"adjusted_p_value", or_null(j.adjusted_p_value)},
          {"detectable_percent", or_null(j.detectable_percent)}};
}

// B/A of each section's bytes, null where A's is 0 or either is unread.
json size_ratios_json(const std::optional<ModuleSize>& a, const std::optional<ModuleSize>& b) {
  if (!a || !b) return nullptr;
  auto ratio = [](std::uint64_t x, std::uint64_t y) {
    // Both sides are cast before dividing, as whole numbers would lose the fraction: 200 bytes
    // against 250 gives 1.25, not 1. A section that is empty in A has no ratio, even if it is
    // empty in B too.
    return x == 0 ? json(nullptr) : json(static_cast<double>(y) / static_cast<double>(x));
  };
  return {{"text", ratio(a->text, b->text)},
          {"data", ratio(a->data, b->data)},
          {"bss", ratio(a->bss, b->bss)}};
}

json benchmark_json(const BenchmarkResult& r) {
  // Starts as an object so that a benchmark without statistics gives {} and not null, which a
  // default json would be.
  json stats = json::object();
  // The measure's name is the key, so two entries with one name would leave only the later.
  for (const MeasureStats& m : r.stats) stats[measure_name(m.measure)] = stats_json(m.stats);
  return {{"name", r.benchmark.name},
          {"suite", r.suite.empty() ? json(nullptr) : json(r.suite)},
          {"dir", r.benchmark.dir.string()},
          {"module", r.benchmark.module.string()},
          {"input", path_or_null(r.benchmark.input)},
          {"expected", path_or_null(r.benchmark.expected)},
          {"runs_ok", r.runs_ok},
          {"runs_failed", r.runs_failed},
          {"failure", failure_json(r.failure)},
          {"size", size_json(r.size)},
          {"label", r.label.empty() ? json(nullptr) : json(r.label)},
          {"module_sha256", r.module_sha256.empty() ? json(nullptr) : json(r.module_sha256)},
          {"input_sha256", r.input_sha256.empty() ? json(nullptr) : json(r.input_sha256)},
          {"stats", stats}};
}

json number_json(const std::optional<MetricNumber>& number) {
  if (!number) return nullptr;
  // Visiting keeps the type the variant holds: a whole number is written as one and is not passed
  // through a double, which would round counts above 2^53.
  return std::visit([](auto v) { return json(v); }, *number);
}

// benchmark is the position in the document's benchmarks array, which render_json writes in the
// order of results.benchmarks. Reordering or filtering that array alone would attach runs to the
// wrong benchmark.
json run_json(const Run& r) {
  // A host that never started printed nothing, so its hash is null rather than the hash field's
  // bare value. Otherwise the hash is text of 16 hex digits, with 255 as 00000000000000ff, since
  // many JSON readers hold numbers as doubles and would lose low bits.
  const bool ended = host_started(r.outcome);
  json out = {{"benchmark", r.benchmark},
              {"round", r.round},
              {"order", r.order},
              {"warmup", r.warmup},
              {"outcome", outcome_key(r.outcome)},
              {"outlier", r.outlier},
              {"simulated", r.simulated},
              {"exit_status", r.exit_status >= 0 ? json(r.exit_status) : json(nullptr)},
              {"signal", r.signal != 0 ? json(r.signal) : json(nullptr)},
              {"output_hash", ended ? json(fmt::format("{:016x}", r.output_hash)) : json(nullptr)}};
  // Each row of kMetrics adds its key, null when this run has no value for it, so a metric added
  // to the table appears here by itself. Its json_key must differ from the fixed keys above, or it
  // would overwrite one.
  for (const MetricInfo& row : kMetrics) out[row.json_key] = number_json(recorded_value(row, r));
  return out;
}

// The chosen metric's test of a pair, beside its ratio and verdict; with
// --precision, the half-width its interval reached and whether that was
// under the precision asked for.
json tested_json(const Results& results, const Pair& p) {
  // Null when no metric decides the pair; each field below then falls back to null.
  const MetricJudgement* j = deciding(p, results.options);
  json out = {{"p_value", j ? or_null(j->p_value) : json(nullptr)},
              {"adjusted_p_value", j ? or_null(j->adjusted_p_value) : json(nullptr)},
              {"detectable_percent", j ? or_null(j->detectable_percent) : json(nullptr)},
              {"precision", nullptr}};
  // Needs a requested precision, a deciding metric and a ratio; short of any of them precision
  // stays null. The half-width is reported even when it missed the target, with reached telling
  // which, and the rounds count the ratios behind the interval.
  if (const auto& asked = results.options.precision_percent; asked && j && j->ratio) {
    const double reached = half_width_percent(*j->ratio);
    const std::size_t least = min_samples(j->exact);
    const std::size_t rounds = j->round_ratios.size();
    out["precision"] = {{"half_width_percent", reached},
                        {"reached", precise_enough(*j->ratio, rounds, least, *asked)},
                        {"rounds", rounds}};
  }
  return out;
}

// How the p-values were corrected, over how many of the chosen metric's
// pairs; null for run.
json correction_json(const Results& results) {
  // c holds the correction already worked out; only the looks and their shares are derived again
  // here, from the options. They must therefore be the options the judging used.
  if (results.comparisons.empty()) return nullptr;
  const Correction& c = results.correction;
  const LookShares shares = look_shares(results.options);
  return {{"method", c.applied ? "benjamini-hochberg" : "none"},
          {"q", c.q},
          {"tests", c.tests},
          {"looks", precision_looks(results.options).size()},
          {"final_share", shares.final},
          {"look_share", shares.interim}};
}

json comparison_json(const Results& results, const Comparison& c) {
  json pairs = json::array();
  for (const Pair& p : c.pairs) {
    const MetricJudgement* decided = deciding(p, results.options);
    // An empty list for the reference below to bind to when nothing decides the pair. Both arms
    // are then existing vectors, so the ratios are not copied, and round_ratios is [] with
    // paired_rounds 0.
    const std::vector<double> no_rounds;
    const std::vector<double>& rounds = decided ? decided->round_ratios : no_rounds;
    json metrics = json::object();
    for (const MetricJudgement& j : p.metrics)
      metrics[metric_info(j.metric).json_key] = judgement_json(j);
    json functions = json::array();
    for (const FunctionChange& f : p.functions) {
      // a and b are the function's counts on each side. One with 0 in A, such as a function only B
      // has, gets a null ratio instead of a division by zero.
      functions.push_back(
          {{"name", f.name},
           {"a", f.a},
           {"b", f.b},
           {"ratio",
            f.a == 0 ? json(nullptr) : json(static_cast<double>(f.b) / static_cast<double>(f.a))}});
    }
    pairs.push_back(
        {{"name", p.name},
         {"a", p.a},
         {"b", p.b},
         {"identical", p.identical},
         {"ratio", interval_json(decided ? decided->ratio : std::nullopt)},
         {"verdict",
          decided && decided->ratio ? json(verdict_name(decided->verdict)) : json(nullptr)},
         {"exact", decided != nullptr && decided->exact},
         {"round_ratios", rounds},
         {"metrics", metrics},
         {"size", size_ratios_json(results.benchmarks[p.a].size, results.benchmarks[p.b].size)},
         {"functions", functions},
         {"outputs_differ", p.outputs_differ ? json{{"line", p.outputs_differ->line},
                                                    {"a", p.outputs_differ->a_line},
                                                    {"b", p.outputs_differ->b_line}}
                                             : json(nullptr)},
         {"window_doubt", p.window_doubt ? json(*p.window_doubt) : json(nullptr)},
         {"failed_runs",
          {{"a", {{"failed", p.failed_a.failed}, {"runs", p.failed_a.runs}}},
           {"b", {{"failed", p.failed_b.failed}, {"runs", p.failed_b.runs}}}}},
         {"paired_rounds", rounds.size()},
         {"not_compared", p.not_compared.empty() ? json(nullptr) : json(p.not_compared)}});
    // update would replace keys of the same name, so tested_json must not reuse one from the
    // object above. Here its four keys are all new to the pair.
    pairs.back().update(tested_json(results, p));
  }
  json left_out = json::array();
  for (const auto& [name, why] : c.geomean_left_out) {
    left_out.push_back({{"name", name}, {"reason", why}});
  }
  // A withheld geometric mean still has its interval written if there is one; only the verdict
  // turns null. A reader should go by geometric_mean_withheld and the verdict, not by the mean
  // being present.
  return {
      {"build", c.build},
      {"suite_a", c.suite_a.string()},
      {"suite_b", c.suite_b.string()},
      {"pairs", pairs},
      {"only_a", c.only_a},
      {"only_b", c.only_b},
      {"metric", metric_info(results.options.metric).name},
      {"geometric_mean", interval_json(c.geomean)},
      {"geometric_mean_exact", c.geomean_exact},
      {"geometric_mean_verdict",
       c.geomean && !c.geomean_withheld ? json(verdict_name(c.geomean_verdict)) : json(nullptr)},
      {"geometric_mean_left_out", left_out},
      {"geometric_mean_withheld", c.geomean_withheld}};
}

// Which part of the suite this file holds; null when it holds all of it.
json shard_json(const std::optional<Shard>& shard) {
  if (!shard) return nullptr;
  return {{"index", shard->index},
          {"count", shard->count},
          {"source", shard->source},
          {"names", shard->names},
          {"modules", shard->modules}};
}

// One comparison per build judged against the first suite; null for run.
json comparisons_json(const Results& results) {
  if (results.comparisons.empty()) return nullptr;
  // The gate's block beside each build it judged, under --fail-above only,
  // so a report written without it reads as it always has.
  const std::vector<GateResult> gates = gate_results(results);
  json out = json::array();
  for (std::size_t i = 0; i < results.comparisons.size(); ++i) {
    out.push_back(comparison_json(results, results.comparisons[i]));
    // Gates are matched to comparisons by position, so gate_results must keep their order. With no
    // gates the test fails for each comparison and the key is absent, not null.
    if (i < gates.size()) out.back()["gate"] = gate_json(gates[i]);
  }
  return out;
}

// The saved reports a merged one was joined from; empty for one session.
json merged_json(const std::vector<MergedPart>& parts) {
  // An explicit array, so that no parts gives [] rather than null.
  json list = json::array();
  for (const MergedPart& p : parts) {
    list.push_back({{"shard", shard_json(p.shard)},
                    {"machine", p.machine},
                    {"started", p.started_utc},
                    {"file", p.file},
                    {"cpu_model", p.cpu_model},
                    {"cpu_count", p.cpu_count},
                    {"session_uuid", p.session_uuid.empty() ? json(nullptr) : json(p.session_uuid)},
                    {"benchmarks", p.benchmarks}});
  }
  return list;
}

}  // namespace

namespace {

// Where an array written on its own goes in the document's text: found as
// the value of its key at the top level, a line no nested value can be.
constexpr const char* kBenchmarksHere = "\x01" "benchmarks";
// The literal is split because a hex escape takes in all hex digits after it: written in one
// piece, the benchmarks one above would start with \x01be. Since r is no hex digit, the split
// changes nothing here.
constexpr const char* kRunsHere = "\x01" "runs";

std::string dumped(const json& value) {
  // Names and output lines may hold any byte: each byte that is not UTF-8
  // becomes U+FFFD, as in the history's JSON and the database's.
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

// An array as dump(2) writes it as a value of the document's top object,
// one element's tree at a time: a suite of many thousand benchmarks never
// holds the tree of every run at once. Elements hold no raw newline (dump
// escapes those in strings), so each of their lines is indented as a whole.
template <typename Items, typename ToJson>
std::string nested_array(const Items& items, ToJson to_json) {
  // dump writes an empty array as [] on one line, so it is matched here; the loop would leave a
  // blank line between the brackets.
  if (items.empty()) return "[]";
  std::string text = "[\n";
  bool first = true;
  for (const auto& item : items) {
    if (!first) text += ",\n";
    first = false;
    text += "    ";
    // An element is dumped as if it stood at the left margin, then each line is moved in by four.
    // For {"a": 1} the brace lands at four spaces and the key at six, just where dump(2) would put
    // them inside a top-level array.
    for (const char c : dumped(to_json(item))) {
      text += c;
      if (c == '\n') text += "    ";
    }
  }
  text += "\n  ]";
  return text;
}

// `text` with the placeholder value of the top-level `key` replaced by
// `value`.
void put_in(std::string& text, const char* key, const char* here, const std::string& value) {
  // The newline and exactly two spaces pin the match to the top level, as deeper keys have four or
  // more and a dumped string holds no raw newline. For runs it looks for that indent, the quoted
  // key, a colon and a space. It depends on dumped using an indent of 2.
  const std::string line = "\n  " + dumped(json(key)) + ": ";
  const std::string quoted = dumped(json(here));
  const std::size_t at = text.find(line + quoted);
  if (at != std::string::npos) text.replace(at + line.size(), quoted.size(), value);
}

}  // namespace

// Builds the small parts as one tree with placeholders for benchmarks and runs, dumps it, then
// puts in those two arrays as text. nlohmann's json sorts object keys, so the file's order is
// alphabetical whatever the order of the rows here. A new large array needs its own placeholder
// and a put_in call in the right place.
std::string render_json(const Results& results) {
  const json doc = {
      {"schema_version", kReportSchemaVersion},
      {"runner", {{"name", "ixo-bench"}, {"version", kRunnerVersion}}},
      {"command", results.command},
      {"started", results.started_utc},
      {"session_uuid", results.session_uuid.empty() ? json(nullptr) : json(results.session_uuid)},
      {"interrupted", results.interrupted},
      {"interrupted_by",
       results.interrupted_by.empty() ? json(nullptr) : json(results.interrupted_by)},
      {"database_stopped", results.database_stopped},
      {"options", options_json(results.options)},
      {"shard", shard_json(results.options.shard)},
      {"merged", merged_json(results.merged)},
      {"machine", machine_json(results.environment)},
      {"benchmarks", kBenchmarksHere},
      {"runs", kRunsHere},
      {"comparisons", comparisons_json(results)},
      {"correction", correction_json(results)},
  };
  std::string text = dumped(doc);
  // The later first: the earlier's text then cannot hold what is looked for.
  put_in(text, "runs", kRunsHere, nested_array(results.runs, run_json));
  // The runs are already in the text by now, but benchmarks sorts before runs, so the search meets
  // its own placeholder first.
  put_in(text, "benchmarks", kBenchmarksHere, nested_array(results.benchmarks, benchmark_json));
  return text + "\n";
}

}  // namespace ixo::bench
