// The one regression gate, paired and unpaired. Both walk the baseline's
// benchmarks and ask the same questions in the same order (did the build
// measure it, did a run fail, is the answer the same, does the window hold
// the work, are there runs enough, is it slower beyond the limit); only
// where the ratio comes from differs: a session's corrected paired
// interval, or the bootstrap of two labels' medians.
#include "runner/compare/gate.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>

#include "runner/compare/window_check.hpp"
#include "runner/results.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::bench {
namespace {

// Successful native runs each label needs before its window is judged: as
// many as a paired compare at q = 0.05 needs rounds for any verdict.
constexpr std::size_t kWindowLeastRuns = 6;

// The gate as it is found: the lists of what failed how, and each failing
// benchmark's reasons once, in the order first met.
class Findings {
 public:
  Findings(const GateRequest& request, bool paired) {
    result_.request = request;
    result_.paired = paired;
  }
  const GateRequest& request() const { return result_.request; }
  GateResult& result() { return result_; }

  // `name` fails for `reason`, listed in `list` (one of the result's).
  void fail(std::vector<std::string> GateResult::*list, const std::string& name,
            std::string reason) {
    if (list != nullptr) (result_.*list).push_back(name);
    add_reason(name, std::move(reason));
  }
  // A baseline benchmark `against` lacks: a failure, or accepted.
  void missing(const std::string& name) {
    if (result_.request.allow_missing) {
      result_.allowed_missing.push_back(name);
      return;
    }
    fail(&GateResult::missing, name, "missing from " + result_.request.against);
  }
  // A ratio taken: a row, failing when its whole interval is beyond the limit.
  void compared(GateRow row) {
    row.fails = row.ratio.low > 1 + result_.request.fail_above_percent / 100;
    if (row.fails) {
      add_reason(row.benchmark,
                 fmt::format("slower than {} by at least {:.1f} % (the limit is +{} %)",
                             result_.request.baseline, (row.ratio.low - 1) * 100,
                             result_.request.fail_above_percent));
    }
    result_.compared.push_back(std::move(row));
  }
  GateResult take() { return std::move(result_); }

 private:
  void add_reason(const std::string& name, std::string reason) {
    auto& failures = result_.failures;
    auto found = std::find_if(failures.begin(), failures.end(),
                              [&](const GateFailure& f) { return f.benchmark == name; });
    if (found == failures.end()) {
      failures.push_back({name, {}});
      found = failures.end() - 1;
    }
    found->reasons.push_back(std::move(reason));
  }

  GateResult result_;
};

// What a pair shows against passing: B's failed runs, A's, another
// answer, a doubtful window. True when none of them keeps the pair's ratio
// from being judged (B's failed runs do not: its surviving rounds may
// still give one, shown beside the failure).
bool pair_evidence(const Results& results, const Pair& pair, Findings& found) {
  const BenchmarkResult& a = results.benchmarks[pair.a];
  const BenchmarkResult& b = results.benchmarks[pair.b];
  bool judged = true;
  if (b.failure) found.fail(&GateResult::failed_runs, pair.name, failure_reason(*b.failure));
  if (a.failure) {
    found.fail(nullptr, pair.name,
               found.request().baseline + " failed: " + failure_reason(*a.failure));
    judged = false;
  }
  if (pair.outputs_differ) {
    found.fail(&GateResult::outputs_differ, pair.name,
               fmt::format("outputs differ at line {}", pair.outputs_differ->line));
    judged = false;
  }
  if (pair.window_doubt) {
    found.fail(&GateResult::window_doubts, pair.name, *pair.window_doubt);
    judged = false;
  }
  return judged;
}

// The pair's ratio of the deciding metric, or why there is none.
void judge_pair_ratio(const Results& results, const Pair& pair, Findings& found) {
  const bool runs_failed = results.benchmarks[pair.b].failure.has_value();
  const MetricJudgement* j = deciding(pair, results.options);
  const bool has_ratio = j != nullptr && j->ratio;
  if (runs_failed && !has_ratio) return;  // its failure said why
  if (!has_ratio) {
    found.fail(&GateResult::too_few_runs, pair.name,
               "not judged: " + (pair.not_compared.empty() ? "no ratio" : pair.not_compared));
  } else if (j->verdict == Verdict::TooFewRuns) {
    found.fail(&GateResult::too_few_runs, pair.name, "too few runs for a verdict");
  } else {
    found.result().confidence = j->confidence;
    found.compared({pair.name, "", *j->ratio, j->verdict, false, runs_failed});
  }
}

// A label of a benchmark that measured the metric or failed; a label whose
// runs have no value of the metric was not measured by it.
const LabelRuns* measured_under(const std::vector<LabelRuns>& labels, const std::string& label) {
  for (const LabelRuns& entry : labels) {
    if (entry.label == label && (!entry.values.empty() || entry.failed > 0)) return &entry;
  }
  return nullptr;
}

bool outputs_agree(const LabelRuns& baseline, const LabelRuns& against) {
  if (baseline.output_hashes.empty() || against.output_hashes.empty()) return true;
  return std::any_of(against.output_hashes.begin(), against.output_hashes.end(),
                     [&](const std::string& hash) { return baseline.output_hashes.contains(hash); });
}

// What two labels of one benchmark show against passing, as pair_evidence
// does for a pair: failed runs, another answer, a doubtful window.
bool label_evidence(const std::string& shown, const LabelRuns& baseline, const LabelRuns& against,
                    Findings& found) {
  const GateRequest& request = found.request();
  bool judged = true;
  if (against.failed > 0) {
    found.fail(&GateResult::failed_runs, shown,
               fmt::format("{} under {}", against.first_failure, request.against));
  }
  if (!outputs_agree(baseline, against)) {
    found.fail(&GateResult::outputs_differ, shown,
               fmt::format("outputs differ from {}'s", request.baseline));
    judged = false;
  }
  // The runs of two labels are of two sessions: the rule needs as many of
  // each as a paired look needs rounds before it doubts a window.
  if (std::min(baseline.overheads.size(), against.overheads.size()) >= kWindowLeastRuns) {
    if (auto doubt = window_doubt_between(baseline.overheads, against.overheads,
                                          request.baseline, request.against)) {
      found.fail(&GateResult::window_doubts, shown, *doubt);
      judged = false;
    }
  }
  return judged;
}

// The two labels' ratio of medians, or why there is none.
void judge_label_ratio(const BenchmarkOnMachine& key, const std::string& shown,
                       const LabelRuns& baseline, const LabelRuns& against,
                       const HistoryOptions& options, Findings& found) {
  const std::size_t least = min_samples(metric_info(options.metric).count);
  const bool enough = std::min(against.values.size(), baseline.values.size()) >= least;
  if (!enough) {
    // A label whose runs all failed said why already.
    if (against.failed == 0) {
      found.fail(&GateResult::too_few_runs, shown,
                 fmt::format("too few runs to judge (at least {} under each label)", least));
    }
    return;
  }
  const Interval ratio = bootstraps_of(options).ratio_of_medians(
      against.values, baseline.values, options.seed, resamples_of(options));
  found.compared(
      {shown, key.machine, ratio, verdict_for(ratio, threshold_of(options)), false,
       against.failed > 0});
}

// Per benchmark name, the machines that measured each label, whether one
// of them judged it, and its machines that measured one label only.
struct Reach {
  std::set<std::string> baseline_on, against_on;
  bool judged = false;
  std::vector<std::string> lacking;
};

std::string machine_list(const std::set<std::string>& machines) {
  return fmt::format("{}", fmt::join(machines, ", "));
}

// A benchmark judged on one machine is judged: its other machines' single
// labels are listed. One judged nowhere fails, unless it is new under
// `against`: missing from it, or measured on other machines only.
void list_unjudged(const std::map<std::string, Reach>& reach, Findings& found) {
  GateResult& result = found.result();
  for (const auto& [benchmark, where] : reach) {
    if (where.judged || where.baseline_on.empty()) {
      result.not_in_both.insert(result.not_in_both.end(), where.lacking.begin(),
                                where.lacking.end());
    } else if (where.against_on.empty()) {
      found.missing(benchmark);
    } else {
      result.across_machines.push_back({benchmark,
                                        {where.baseline_on.begin(), where.baseline_on.end()},
                                        {where.against_on.begin(), where.against_on.end()}});
      found.fail(nullptr, benchmark,
                 fmt::format("not compared across machines: {} on {}, {} on {}",
                             found.request().baseline, machine_list(where.baseline_on),
                             found.request().against, machine_list(where.against_on)));
    }
  }
}

// The labels the runs hold, in the order first met.
std::vector<std::string> known_labels(const LabelsByBenchmark& grouped) {
  std::vector<std::string> known;
  for (const auto& [key, labels] : grouped) {
    for (const LabelRuns& entry : labels) {
      if (std::find(known.begin(), known.end(), entry.label) == known.end()) {
        known.push_back(entry.label);
      }
    }
  }
  return known;
}

bool spans_machines(const LabelsByBenchmark& grouped) {
  return std::any_of(grouped.begin(), grouped.end(), [&](const auto& entry) {
    return entry.first.machine != grouped.begin()->first.machine;
  });
}

}  // namespace

GateResult gate_comparison(const Results& results, const Comparison& comparison,
                           const GateRequest& request) {
  Findings found(request, true);
  found.result().outputs_unchecked = !results.options.output_check;
  for (const Pair& pair : comparison.pairs) {
    if (results.benchmarks[pair.a].suite != "A") continue;
    if (pair_evidence(results, pair, found)) judge_pair_ratio(results, pair, found);
  }
  // A benchmark of A that B lacks was listed and never measured.
  for (const std::string& name : comparison.only_a) found.missing(name);
  GateResult result = found.take();
  result.not_in_both = comparison.only_b;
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
  const std::vector<std::string> known = known_labels(grouped);
  for (const std::string* label : {&request.baseline, &request.against}) {
    if (std::find(known.begin(), known.end(), *label) == known.end()) {
      return std::unexpected(UnknownLabel{*label, known});
    }
  }
  Findings found(request, false);
  const bool several = spans_machines(grouped);
  std::map<std::string, Reach> reach;
  for (const auto& [key, labels] : grouped) {
    const std::string shown = on_machine(key, several);
    const LabelRuns* baseline = measured_under(labels, request.baseline);
    const LabelRuns* against = measured_under(labels, request.against);
    Reach& here = reach[key.benchmark];
    if (baseline != nullptr) here.baseline_on.insert(key.machine);
    if (against != nullptr) here.against_on.insert(key.machine);
    if (baseline == nullptr || against == nullptr) {
      here.lacking.push_back(shown);
      continue;
    }
    here.judged = true;
    if (label_evidence(shown, *baseline, *against, found)) {
      judge_label_ratio(key, shown, *baseline, *against, options, found);
    }
  }
  list_unjudged(reach, found);
  return found.take();
}

}  // namespace ixo::bench
