// results/: the results database (schema, statements, recording) and what
// is read back from it: the history, the gate and their renderings.
//
// The regression gate: one label's medians of the chosen metric against
// another's, per benchmark, failing where the whole interval lies above the
// limit.
#include "runner/results/gate.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "runner/stats/verdict.hpp"

namespace ixo::results {

// Compares two labels benchmark by benchmark and machine by machine, and sorts each pairing into
// one of the result's lists. A first pass over the grouped runs records failures, sets aside pairs
// that cannot be judged and takes a ratio for the rest. A second pass, once every machine has been
// seen, explains the pairs that lacked a label. The verdict is then read off the lists: a
// benchmark missing under one label, or measured on separate machines, does not count as a
// regression here.
bool GateResult::regressed() const {
  return !failed_runs.empty() || !too_few_runs.empty() || !outputs_differ.empty() ||
         std::any_of(compared.begin(), compared.end(),
                     [](const GateRow& row) { return row.fails; });
}

std::string on_machine(const BenchmarkOnMachine& key, bool several_machines) {
  if (!several_machines) return key.benchmark;
  return key.benchmark + " on " + (key.machine.empty() ? "(machine not recorded)" : key.machine);
}

std::expected<GateResult, UnknownLabel> evaluate_gate(std::span<const StoredRun> runs,
                                                      const GateRequest& request,
                                                      const HistoryOptions& options) {
  const auto grouped = group_by_label(runs, options.metric);
  // Each label once, in the order first met; with no runs at all the baseline is reported as
  // unknown.
  std::vector<std::string> known;
  for (const auto& [name, labels] : grouped) {
    for (const LabelRuns& entry : labels) {
      if (std::find(known.begin(), known.end(), entry.label) == known.end()) {
        known.push_back(entry.label);
      }
    }
  }
  for (const std::string* label : {&request.baseline, &request.against}) {
    if (std::find(known.begin(), known.end(), *label) == known.end()) {
      return std::unexpected(UnknownLabel{*label, known});
    }
  }

  GateResult result{request, {}, {}, {}, {}, {}, {}};
  const bool several = machines_of(runs).size() > 1;
  // 5 percent gives 1.05: an interval from 1.04 to 1.12 passes, one from 1.06 to 1.12 fails.
  const double limit = 1 + request.fail_above_percent / 100;
  // Per benchmark, the machines that measured each label.
  std::map<std::string, std::pair<std::set<std::string>, std::set<std::string>>> measured_on;
  std::vector<BenchmarkOnMachine> lacking;
  for (const auto& [key, labels] : grouped) {
    auto find = [&](const std::string& label) -> const LabelRuns* {
      const auto found = std::find_if(labels.begin(), labels.end(), [&](const LabelRuns& entry) {
        // An entry without values counts as absent, so no ratio is taken over an empty side.
        return entry.label == label && !entry.values.empty();
      });
      return found == labels.end() ? nullptr : &*found;
    };
    // Looked up apart from find, which hides a label with no values; a benchmark whose runs all
    // failed must still be listed before the continue below.
    const bool against_failed = std::any_of(labels.begin(), labels.end(), [&](const LabelRuns& e) {
      return e.label == request.against && e.failed > 0;
    });
    if (against_failed) result.failed_runs.push_back(on_machine(key, several));
    const LabelRuns* baseline = find(request.baseline);
    const LabelRuns* against = find(request.against);
    auto& [baseline_on, against_on] = measured_on[key.benchmark];
    if (baseline != nullptr) baseline_on.insert(key.machine);
    if (against != nullptr) against_on.insert(key.machine);
    if (baseline == nullptr || against == nullptr) {
      // Held back, since whether the other label ran on another machine is known only after the
      // loop.
      lacking.push_back(key);
      continue;
    }
    const bool outputs_known = !baseline->output_hashes.empty() && !against->output_hashes.empty();
    // One common hash is enough: {a, b} against {b, c} goes on, {a} against {b} stops here.
    if (outputs_known && std::none_of(against->output_hashes.begin(), against->output_hashes.end(),
                                      [&](const std::string& hash) {
                                        return baseline->output_hashes.contains(hash);
                                      })) {
      result.outputs_differ.push_back(on_machine(key, several));
      continue;
    }
    // The smaller side decides: 20 runs against 2 are judged as 2.
    if (std::min(against->values.size(), baseline->values.size()) <
        bench::min_samples(bench::metric_info(options.metric).count)) {
      result.too_few_runs.push_back(on_machine(key, several));
      continue;
    }
    // The baseline is the denominator, so a ratio above 1 means `against` has the larger median.
    const bench::Interval ratio = bootstraps_of(options).ratio_of_medians(
        against->values, baseline->values, options.seed, resamples_of(options));
    result.compared.push_back(
        {on_machine(key, several), key.machine, ratio, ratio.low > limit, against_failed});
  }
  for (const auto& [benchmark, machines] : measured_on) {
    const auto& [baseline_on, against_on] = machines;
    const bool shared = std::any_of(baseline_on.begin(), baseline_on.end(),
                                    [&](const std::string& m) { return against_on.contains(m); });
    // One shared machine rules this out: with the baseline on m1 and m2 and `against` on m2, m1
    // ends up in not_in_both.
    if (!baseline_on.empty() && !against_on.empty() && !shared) {
      result.across_machines.push_back({benchmark,
                                        {baseline_on.begin(), baseline_on.end()},
                                        {against_on.begin(), against_on.end()}});
    }
  }
  for (const BenchmarkOnMachine& key : lacking) {
    const bool across = std::any_of(
        result.across_machines.begin(), result.across_machines.end(),
        [&](const GateResult::AcrossMachines& a) { return a.benchmark == key.benchmark; });
    if (!across) result.not_in_both.push_back(on_machine(key, several));
  }
  return result;
}

}  // namespace ixo::results
