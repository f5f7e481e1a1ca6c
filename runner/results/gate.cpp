// results/: the results database (schema, statements, recording) and what
// is read back from it: the history, the gate and their renderings.
//
// The regression gate: one label's median runtimes against another's, per
// benchmark, failing where the whole interval lies above the limit.
#include "runner/results/gate.hpp"

#include <algorithm>

#include "runner/stats/bootstrap.hpp"

namespace ixo::results {

bool GateResult::failed() const {
  return !failed_runs.empty() || std::any_of(compared.begin(), compared.end(),
                                             [](const GateRow& row) { return row.fails; });
}

std::expected<GateResult, UnknownLabel> evaluate_gate(std::span<const StoredRun> runs,
                                                      const GateRequest& request,
                                                      const HistoryOptions& options) {
  const auto grouped = group_by_label(runs);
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

  GateResult result{request, {}, {}, {}};
  const double limit = 1 + request.fail_above_percent / 100;
  for (const auto& [name, labels] : grouped) {
    auto find = [&](const std::string& label) -> const LabelRuns* {
      const auto found = std::find_if(labels.begin(), labels.end(),
                                      [&](const LabelRuns& entry) { return entry.label == label; });
      return found == labels.end() ? nullptr : &*found;
    };
    const LabelRuns* baseline = find(request.baseline);
    const LabelRuns* against = find(request.against);
    if (against != nullptr && against->failed > 0) result.failed_runs.push_back(name);
    if (baseline == nullptr || against == nullptr || baseline->runtimes.empty() ||
        against->runtimes.empty()) {
      result.not_in_both.push_back(name);
      continue;
    }
    const Estimate ratio = bench::bootstrap_ratio_of_medians(against->runtimes, baseline->runtimes,
                                                             options.seed, resamples_of(options));
    result.compared.push_back({name, ratio, ratio.low > limit});
  }
  return result;
}

}  // namespace ixo::results
