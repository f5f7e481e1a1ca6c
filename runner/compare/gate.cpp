// The one regression gate, paired and unpaired. Both walk the baseline's
// benchmarks and ask the same questions in the same order; only where the
// ratio comes from differs (a session's corrected paired interval, or the
// bootstrap of two labels' medians).
#include "runner/compare/gate.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>

#include "runner/compare/window_check.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::bench {
namespace {

// Collects each failing benchmark's reasons once, in the order first met.
class Failures {
 public:
  void add(const std::string& benchmark, std::string reason) {
    auto found = std::find_if(list_.begin(), list_.end(),
                              [&](const GateFailure& f) { return f.benchmark == benchmark; });
    if (found == list_.end()) {
      list_.push_back({benchmark, {}});
      found = list_.end() - 1;
    }
    found->reasons.push_back(std::move(reason));
  }
  std::vector<GateFailure> take() { return std::move(list_); }

 private:
  std::vector<GateFailure> list_;
};

std::string slower_reason(const GateRequest& request, const Interval& ratio) {
  return fmt::format("slower than {} by at least {:.1f} % (the limit is +{} %)", request.baseline,
                     (ratio.low - 1) * 100, request.fail_above_percent);
}

std::string missing_reason(const GateRequest& request) {
  return "missing from " + request.against;
}

// A baseline benchmark missing from `against`: a failure, or accepted.
void add_missing(GateResult& result, Failures& failures, const std::string& name) {
  if (result.request.allow_missing) {
    result.allowed_missing.push_back(name);
    return;
  }
  result.missing.push_back(name);
  failures.add(name, missing_reason(result.request));
}

double limit_of(const GateRequest& request) { return 1 + request.fail_above_percent / 100; }

// Successful native runs each label needs before its window is judged: as
// many as a paired compare at q = 0.05 needs rounds for any verdict.
constexpr std::size_t kWindowLeastRuns = 6;

}  // namespace

GateResult gate_comparison(const Results& results, const Comparison& comparison,
                           const GateRequest& request) {
  GateResult result;
  result.request = request;
  result.paired = true;
  result.outputs_unchecked = !results.options.output_check;
  Failures failures;
  const double limit = limit_of(request);
  for (const BenchmarkResult& baseline : results.benchmarks) {
    if (baseline.suite != "A") continue;
    const std::string& name = baseline.benchmark.name;
    const auto pair = std::find_if(comparison.pairs.begin(), comparison.pairs.end(),
                                   [&](const Pair& p) { return p.name == name; });
    if (pair == comparison.pairs.end()) {
      if (std::find(comparison.only_a.begin(), comparison.only_a.end(), name) ==
          comparison.only_a.end()) {
        add_missing(result, failures, name);
      }
      continue;
    }
    const BenchmarkResult& a = results.benchmarks[pair->a];
    const BenchmarkResult& b = results.benchmarks[pair->b];
    // Failed runs fail the benchmark; the rounds that survived still give
    // their ratio where the pair has one (--allow-failed).
    bool judged = true;
    const bool runs_failed = b.failure.has_value();
    if (runs_failed) {
      result.failed_runs.push_back(name);
      failures.add(name, failure_reason(*b.failure));
    }
    if (a.failure) {
      failures.add(name, request.baseline + " failed: " +
                             failure_reason(*a.failure));
      judged = false;
    }
    if (pair->outputs_differ) {
      result.outputs_differ.push_back(name);
      failures.add(name, fmt::format("outputs differ at line {}", pair->outputs_differ->line));
      judged = false;
    }
    if (pair->window_doubt) {
      result.window_doubts.push_back(name);
      failures.add(name, *pair->window_doubt);
      judged = false;
    }
    if (!judged) continue;
    const MetricJudgement* j = deciding(*pair, results.options);
    if (runs_failed && (j == nullptr || !j->ratio)) continue;
    if (j == nullptr || !j->ratio || j->verdict == Verdict::TooFewRuns) {
      result.too_few_runs.push_back(name);
      failures.add(name, j == nullptr || !j->ratio
                             ? "not judged: " + (pair->not_compared.empty() ? std::string("no ratio")
                                                                            : pair->not_compared)
                             : "too few runs for a verdict");
      continue;
    }
    GateRow row{name, "", *j->ratio, j->verdict, j->ratio->low > limit, runs_failed};
    if (row.fails) failures.add(name, slower_reason(request, row.ratio));
    result.compared.push_back(std::move(row));
  }
  // A benchmark of A that B lacks was listed and never measured.
  for (const std::string& name : comparison.only_a) add_missing(result, failures, name);
  for (const std::string& name : comparison.only_b) result.not_in_both.push_back(name);
  result.failures = failures.take();
  return result;
}

std::vector<GateResult> gate_results(const Results& results) {
  std::vector<GateResult> gates;
  if (!results.options.fail_above_percent) return gates;
  for (const Comparison& comparison : results.comparisons) {
    gates.push_back(gate_comparison(
        results, comparison,
        {"A", comparison.build, *results.options.fail_above_percent, results.options.allow_missing}));
  }
  return gates;
}

std::expected<GateResult, UnknownLabel> evaluate_gate(const LabelsByBenchmark& grouped,
                                                      const GateRequest& request,
                                                      const HistoryOptions& options) {
  std::vector<std::string> known;
  std::set<std::string> machines;
  for (const auto& [key, labels] : grouped) {
    machines.insert(key.machine);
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

  GateResult result;
  result.request = request;
  Failures failures;
  const bool several = machines.size() > 1;
  const double limit = limit_of(request);
  // Per benchmark, the machines that measured each label, and whether one
  // of them judged it.
  struct Reach {
    std::set<std::string> baseline_on, against_on;
    bool judged = false;
    std::vector<std::string> lacking;  // its machines that measured one label only
  };
  std::map<std::string, Reach> reach;
  for (const auto& [key, labels] : grouped) {
    const std::string shown = on_machine(key, several);
    // A label with runs of the metric or failed ones; a label whose runs
    // have no value of the metric was not measured by it.
    auto find = [&entries = labels](const std::string& label) -> const LabelRuns* {
      for (const LabelRuns& entry : entries) {
        if (entry.label == label && (!entry.values.empty() || entry.failed > 0)) return &entry;
      }
      return nullptr;
    };
    const LabelRuns* baseline = find(request.baseline);
    const LabelRuns* against = find(request.against);
    Reach& here = reach[key.benchmark];
    if (baseline != nullptr) here.baseline_on.insert(key.machine);
    if (against != nullptr) here.against_on.insert(key.machine);
    if (baseline == nullptr || against == nullptr) {
      here.lacking.push_back(shown);
      continue;
    }
    here.judged = true;
    // Failed runs fail the benchmark; those that succeeded still give the
    // ratio, shown beside the failure.
    bool judged = true;
    const bool runs_failed = against->failed > 0;
    if (runs_failed) {
      result.failed_runs.push_back(shown);
      failures.add(shown, fmt::format("{} under {}", against->first_failure, request.against));
    }
    const bool outputs_known = !baseline->output_hashes.empty() && !against->output_hashes.empty();
    if (outputs_known && std::none_of(against->output_hashes.begin(), against->output_hashes.end(),
                                      [&](const std::string& hash) {
                                        return baseline->output_hashes.contains(hash);
                                      })) {
      result.outputs_differ.push_back(shown);
      failures.add(shown, fmt::format("outputs differ from {}'s", request.baseline));
      judged = false;
    }
    // The runs of two labels are of two sessions: the rule needs as many
    // of each as a paired look needs rounds before it doubts a window.
    if (std::min(baseline->overheads.size(), against->overheads.size()) >= kWindowLeastRuns) {
      if (auto doubt = window_doubt_between(baseline->overheads, against->overheads,
                                            request.baseline, request.against)) {
        result.window_doubts.push_back(shown);
        failures.add(shown, *doubt);
        judged = false;
      }
    }
    if (!judged) continue;
    const std::size_t least = min_samples(metric_info(options.metric).count);
    if (runs_failed && std::min(against->values.size(), baseline->values.size()) < least) continue;
    if (std::min(against->values.size(), baseline->values.size()) < least) {
      result.too_few_runs.push_back(shown);
      failures.add(shown, fmt::format("too few runs to judge (at least {} under each label)", least));
      continue;
    }
    const Interval ratio = bootstraps_of(options).ratio_of_medians(
        against->values, baseline->values, options.seed, resamples_of(options));
    GateRow row{shown, key.machine, ratio, verdict_for(ratio, threshold_of(options)),
                ratio.low > limit, runs_failed};
    if (row.fails) failures.add(shown, slower_reason(request, ratio));
    result.compared.push_back(std::move(row));
  }
  // A benchmark judged on one machine is judged: its other machines'
  // single labels are listed. One judged nowhere fails unless it is new.
  for (const auto& [benchmark, where] : reach) {
    if (where.judged) {
      result.not_in_both.insert(result.not_in_both.end(), where.lacking.begin(),
                                where.lacking.end());
    } else if (where.baseline_on.empty()) {
      result.not_in_both.insert(result.not_in_both.end(), where.lacking.begin(),
                                where.lacking.end());
    } else if (where.against_on.empty()) {
      add_missing(result, failures, benchmark);
    } else {
      result.across_machines.push_back({benchmark,
                                        {where.baseline_on.begin(), where.baseline_on.end()},
                                        {where.against_on.begin(), where.against_on.end()}});
      failures.add(benchmark, fmt::format("not compared across machines: {} on {}, {} on {}",
                                          request.baseline,
                                          fmt::join(where.baseline_on, ", "), request.against,
                                          fmt::join(where.against_on, ", ")));
    }
  }
  result.failures = failures.take();
  return result;
}

}  // namespace ixo::bench
