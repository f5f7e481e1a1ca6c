// The gate's outcome in words: the same reasons, in the same order, in the
// terminal, the JSON and Markdown, whichever route judged.
#include "runner/report/gate.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "runner/report/json_interval.hpp"

namespace ixo::bench {
namespace {

// {:g} drops trailing zeros and keeps six significant digits, so 1.0 reads "1%" and 2.5 reads
// "2.5%".
std::string percent(double value) { return fmt::format("{:g}%", value); }

std::string ratio_text(const Interval& ratio) {
  return fmt::format("{:.3f}× [{:.3f}, {:.3f}]", ratio.estimate, ratio.low, ratio.high);
}

// An empty name gets words of its own, or a list of machines would show a bare comma. gate_json
// does not go through here and keeps the empty string.
std::string machine_name(std::string_view machine) {
  return machine.empty() ? "(not recorded)" : std::string(machine);
}

// Names as the medium shows them, joined by ", ".
std::string joined(const std::vector<std::string>& names, ShownText shown) {
  std::string text;
  // The separator depends on the text built so far, not on the position in the list: "a" and "b"
  // give "a, b", and an empty list gives an empty string.
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + shown(name);
  return text;
}

std::string machines_text(const std::vector<std::string>& machines, ShownText shown) {
  std::vector<std::string> named;
  // The placeholder goes in before `shown` runs, so it is escaped by the medium's rules like a
  // recorded name.
  for (const std::string& m : machines) named.push_back(machine_name(m));
  return joined(named, shown);
}

std::string across_text(const GateResult& gate, const GateResult::AcrossMachines& across,
                        ShownText shown) {
  // For baseline A measured on m1 and B on m2 this reads "not compared across machines: A on m1, B
  // on m2".
  return fmt::format("not compared across machines: {} on {}, {} on {}",
                     shown(gate.request.baseline), machines_text(across.baseline_machines, shown),
                     shown(gate.request.against), machines_text(across.against_machines, shown));
}

// Why no benchmark was compared: a gate that judged nothing has not passed.
std::string nothing_compared_line(const GateResult& gate, ShownText shown) {
  const std::string baseline = shown(gate.request.baseline);
  const std::string against = shown(gate.request.against);
  // The reasons add up instead of excluding each other: a gate may lack one benchmark and have too
  // few runs of another, and both are then told.
  std::vector<std::string> why;
  if (!gate.across_machines.empty()) {
    std::vector<std::string> names;
    // Names alone are enough here, because across_text puts the machines of each benchmark in its
    // table row.
    for (const auto& a : gate.across_machines) names.push_back(a.benchmark);
    why.push_back(fmt::format("{} and {} were measured on different machines: {}", baseline,
                              against, joined(names, shown)));
  }
  if (!gate.missing.empty()) {
    why.push_back(fmt::format("missing from {}: {}", against, joined(gate.missing, shown)));
  }
  if (!gate.not_in_both.empty()) {
    why.push_back(
        fmt::format("not measured under both labels: {}", joined(gate.not_in_both, shown)));
  }
  if (!gate.too_few_runs.empty()) {
    why.push_back(fmt::format("too few runs: {}", joined(gate.too_few_runs, shown)));
  }
  // The order of these two tests matters. With no reason and no failure this one fills `why`, so
  // the next finds it empty only when there are failures to blame.
  if (why.empty() && gate.failures.empty()) why.push_back("no runs under either label");
  if (why.empty()) why.push_back("every benchmark failed");
  // With x missing and y short of runs the brackets hold "missing from B: x; too few runs: y".
  // `why` has at least one entry by now, so they are never empty.
  return fmt::format(
      "FAILED: no benchmark compared, and a gate that judged nothing has not "
      "passed ({})",
      fmt::join(why, "; "));
}

}  // namespace

std::string as_given(std::string_view text) { return std::string(text); }

std::string gate_heading(const GateResult& gate, Metric metric, ShownText shown) {
  // The runtime is the metric a reader assumes, so only another one is named, after the baseline:
  // "gate: B against baseline A on NAME, failing above +1% (paired)".
  const std::string on =
      metric == Metric::Runtime ? "" : fmt::format(" on {}", metric_info(metric).name);
  return fmt::format("gate: {} against baseline {}{}, failing above +{} ({})",
                     shown(gate.request.against), shown(gate.request.baseline), on,
                     percent(gate.request.fail_above_percent),
                     gate.paired ? "paired" : "unpaired");
}

std::vector<std::vector<std::string>> gate_rows(const GateResult& gate, ShownText shown) {
  const std::string against = shown(gate.request.against);
  // The confidence is a fraction, hence the factor 100: 0.95 reads "95%" and 0.9875 reads
  // "98.75%". An unpaired gate states a fixed 95% and does not read gate.confidence.
  const std::string interval =
      gate.paired ? fmt::format("ratio [{:.4g}% CI]", 100 * gate.confidence) : "ratio [95%]";
  // The header is there even when every list is empty, so rows[0][1] can be read without a check;
  // render_history_html does so. Each row has three cells.
  std::vector<std::vector<std::string>> rows = {{"benchmark", interval, ""}};
  for (const GateRow& row : gate.compared) {
    rows.push_back({shown(row.benchmark), ratio_text(row.ratio), row.mark()});
  }
  // This block and the ones below must keep their order and give one row per entry:
  // render_history_html finds out what a row is by counting through the same lists.
  for (const std::string& name : gate.missing) {
    rows.push_back({shown(name), "-", "missing from " + against});
  }
  for (const std::string& name : gate.allowed_missing) {
    rows.push_back({shown(name), "-", "missing from " + against + ", allowed"});
  }
  for (const std::string& name : gate.not_in_both) {
    rows.push_back({shown(name), "-", "not measured under both labels"});
  }
  for (const auto& across : gate.across_machines) {
    rows.push_back({shown(across.benchmark), "-", across_text(gate, across, shown)});
  }
  return rows;
}

std::vector<std::string> gate_lines(const GateResult& gate, ShownText shown) {
  std::vector<std::string> lines;
  // Each benchmark once, its reasons parted by "; ".
  for (const GateFailure& failure : gate.failures) {
    std::string reasons;
    for (const std::string& r : failure.reasons) reasons += (reasons.empty() ? "" : "; ") + shown(r);
    lines.push_back(fmt::format("FAILED: {}: {}", shown(failure.benchmark), reasons));
  }
  // Told whether the gate passed or failed, so that a pass which leaned on the option shows it.
  if (!gate.allowed_missing.empty()) {
    lines.push_back(fmt::format("allowed (--allow-missing): missing from {}: {}",
                                shown(gate.request.against), joined(gate.allowed_missing, shown)));
  }
  if (gate.outputs_unchecked) {
    lines.push_back("outputs not checked (--no-output-check): the gate judged the speed alone");
  }
  // Asked before failed(), so that a gate with nothing to compare gets its own verdict and cannot
  // reach the "passed" line. When something was compared and the gate failed, neither branch adds
  // a line, and the FAILED lines above are the verdict.
  if (gate.compared_nothing()) {
    lines.push_back(nothing_compared_line(gate, shown));
  } else if (!gate.failed()) {
    const std::string baseline = shown(gate.request.baseline);
    lines.push_back(fmt::format(
        "passed: nothing slower than {} by more than {}, and every benchmark of {} measured, "
        "checked and judged",
        baseline, percent(gate.request.fail_above_percent), baseline));
  }
  return lines;
}

std::string gate_verdict_lines(const GateResult& gate, ShownText shown) {
  std::string text;
  for (const std::string& line : gate_lines(gate, shown)) text += line + '\n';
  return text;
}

// Names and reasons go in raw, without a ShownText: JSON quoting happens when the document is
// dumped. The arrays start as json::array() so that an empty list is written as [] and not as
// null.
nlohmann::json gate_json(const GateResult& gate) {
  nlohmann::json compared = nlohmann::json::array();
  for (const GateRow& row : gate.compared) {
    compared.push_back({{"name", row.benchmark},
                        {"machine", row.machine},
                        {"ratio", interval_json(row.ratio)},
                        {"fails", row.fails}});
  }
  nlohmann::json across = nlohmann::json::array();
  // Machine lists are copied as recorded, so a reader of the JSON may meet an empty name where the
  // table says "(not recorded)".
  for (const auto& a : gate.across_machines) {
    across.push_back({{"name", a.benchmark},
                      {"baseline_machines", a.baseline_machines},
                      {"against_machines", a.against_machines}});
  }
  nlohmann::json failures = nlohmann::json::array();
  for (const GateFailure& f : gate.failures) {
    failures.push_back({{"name", f.benchmark}, {"reasons", f.reasons}});
  }
  // The braces hold pairs that each begin with a string, which nlohmann::json turns into an
  // object. failed() and compared_nothing() are stored as results, so a reader need not repeat the
  // gate's rules.
  return {
      {"baseline", gate.request.baseline},
      {"against", gate.request.against},
      {"fail_above_percent", gate.request.fail_above_percent},
      {"paired", gate.paired},
      {"confidence", gate.confidence},
      {"failed", gate.failed()},
      {"compared_nothing", gate.compared_nothing()},
      {"benchmarks", compared},
      {"failed_runs", gate.failed_runs},
      {"too_few_runs", gate.too_few_runs},
      {"outputs_differ", gate.outputs_differ},
      {"window_doubts", gate.window_doubts},
      {"missing", gate.missing},
      {"allowed_missing", gate.allowed_missing},
      {"not_in_both", gate.not_in_both},
      {"across_machines", across},
      {"outputs_unchecked", gate.outputs_unchecked},
      {"failures", failures},
  };
}

}  // namespace ixo::bench
