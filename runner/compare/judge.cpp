// compare/: judging a comparison from the runs the session measured, over
// the model and the statistics only. The exact path (exact.hpp) and the
// distribution path (distribution.hpp) stay apart; this file picks one per
// metric and pair, and keeps the chosen metric's as the pair's verdict.
#include "runner/compare/judge.hpp"

#include <algorithm>
#include <cmath>

#include "runner/compare/distribution.hpp"
#include "runner/compare/exact.hpp"
#include "runner/compare/functions.hpp"
#include "runner/compare/significance.hpp"
#include "runner/compare/window_check.hpp"
#include "runner/results.hpp"
#include "runner/stats/precision.hpp"
#include "runner/stats/trimmed_mean.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::bench {
namespace {

// Each measured round's value of one benchmark, when that run succeeded
// and measured it.
std::map<std::size_t, double> values_by_round(const Results& results,
                                              std::span<const std::size_t> runs, Metric metric) {
  std::map<std::size_t, double> by_round;
  for (std::size_t at : runs) {
    const Run& run = results.runs[at];
    if (!is_counted(run)) continue;
    if (auto v = run.value(metric)) by_round[run.round] = *v;
  }
  return by_round;
}

FailedRuns failed_runs(const Results& results, std::span<const std::size_t> runs) {
  FailedRuns count;
  for (std::size_t at : runs) {
    const Run& run = results.runs[at];
    if (run.simulated) continue;
    ++count.runs;
    if (run.outcome != Outcome::Ok) ++count.failed;
  }
  return count;
}

// Why a pair of the chosen metric has no ratio: a member with no value at
// all failed (or never measured it); values of 0 have no ratio, which for a
// runtime means one under the runtime line's resolution; otherwise the
// members succeeded in no common round.
std::string not_compared_reason(const Results& results, const RunsOf& runs_of, const Pair& pair,
                                Metric metric, const std::string& build) {
  const std::vector<double> a = measured_values(results, runs_of[pair.a], metric);
  const std::vector<double> b = measured_values(results, runs_of[pair.b], metric);
  if (a.empty() || b.empty()) return "a run failed";
  const auto all_zero = [](const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return x == 0; });
  };
  const std::string zero = all_zero(a) ? "A" : all_zero(b) ? build : "";
  if (!zero.empty() && metric == Metric::Runtime) {
    return zero + "'s runtime reads 0.000ms, under the runtime line's resolution";
  }
  if (!zero.empty()) return zero + "'s " + metric_info(metric).name + " is 0";
  return "no round in which both succeeded";
}

void judge_geomean(const Results& results, const RunsOf& runs_of, Comparison& comparison) {
  const Metric metric = results.options.metric;
  const double threshold = threshold_for(results.options, metric);
  std::vector<std::map<std::size_t, double>> judged;
  bool all_exact = true;
  double log_sum = 0;
  comparison.geomean.reset();
  comparison.geomean_verdict = Verdict::NoDifference;
  comparison.geomean_exact = false;
  comparison.geomean_left_out.clear();
  comparison.geomean_withheld = false;
  for (const Pair& pair : comparison.pairs) {
    const bool failed = pair.failed_a.failed > 0 || pair.failed_b.failed > 0;
    comparison.geomean_withheld =
        comparison.geomean_withheld || (failed && !results.options.allow_failed);
    const MetricJudgement* j = judgement_of(pair, metric);
    if (j == nullptr || !j->ratio) {
      comparison.geomean_left_out.emplace_back(pair.name, pair.not_compared);
      continue;
    }
    all_exact = all_exact && j->exact;
    log_sum += std::log(j->ratio->estimate);
    judged.push_back(ratios_by_round(results, runs_of, pair.a, pair.b, metric));
  }
  if (judged.empty()) return;
  // The rounds every judged pair has a ratio in: the geometric mean is of no
  // more rounds than its fewest.
  std::size_t rounds = judged.front().size();
  for (const auto& pair_rounds : judged) rounds = std::min(rounds, pair_rounds.size());
  if (all_exact) {
    const double g = std::exp(log_sum / static_cast<double>(judged.size()));
    comparison.geomean = Interval{g, g, g};
    comparison.geomean_exact = true;
    comparison.geomean_verdict = rounds < kMinExactSamples
                                     ? Verdict::TooFewRuns
                                     : verdict_for(*comparison.geomean, threshold);
    return;
  }
  // The suite's ratio in a round is the geometric mean of its pairs' ratios
  // in that round, so only the rounds in which every judged pair has one
  // take part, and a round slow for all of them stays one round. It is
  // judged by the statistic each pair is (the trimmed mean of the rounds'
  // log ratios and its t interval) at the level of one test at q, split
  // over the looks as the pairs' are: one pair's suite says what that pair
  // says. Its rounds are no more than any judged pair's, so rounds too few
  // for some pair's verdict are too few for the suite's.
  std::vector<double> logs;
  for (const auto& [round, ratio] : judged.front()) {
    double sum = 0;
    bool everywhere = true;
    for (const auto& other : judged) {
      const auto at = other.find(round);
      everywhere = everywhere && at != other.end();
      if (!everywhere) break;
      sum += std::log(at->second);
    }
    if (everywhere) logs.push_back(sum / static_cast<double>(judged.size()));
  }
  if (logs.empty()) return;
  const Options& o = results.options;
  const double share = look_shares(o).final;
  comparison.geomean = location_interval(trimmed_location(logs), o.fdr_q * share);
  comparison.geomean_verdict = too_few_rounds(logs.size(), o.fdr_q, share)
                                   ? Verdict::TooFewRuns
                                   : verdict_for(*comparison.geomean, threshold);
}

}  // namespace

std::map<std::size_t, double> ratios_by_round(const Results& results, std::size_t a, std::size_t b,
                                              Metric metric) {
  return ratios_by_round(results, runs_by_benchmark(results), a, b, metric);
}

std::map<std::size_t, double> ratios_by_round(const Results& results, const RunsOf& runs_of,
                                              std::size_t a, std::size_t b, Metric metric) {
  const auto values_a = values_by_round(results, runs_of[a], metric);
  const auto values_b = values_by_round(results, runs_of[b], metric);
  std::map<std::size_t, double> ratios;
  for (const auto& [round, value_a] : values_a) {
    auto other = values_b.find(round);
    // A zero value has no ratio (a runtime under the line's resolution reads
    // 0); such a round tells nothing either way.
    if (other != values_b.end() && value_a > 0 && other->second > 0) {
      ratios[round] = other->second / value_a;
    }
  }
  return ratios;
}

MetricJudgement judge_metric(const Results& results, const Pair& pair, Metric metric) {
  return judge_metric(results, runs_by_benchmark(results), pair, metric);
}

MetricJudgement judge_metric(const Results& results, const RunsOf& runs_of, const Pair& pair,
                             Metric metric) {
  double threshold = threshold_for(results.options, metric);
  // A runtime's own noise from the database can only raise its threshold.
  if (auto own = results.options.benchmark_thresholds.find(pair.name);
      metric == Metric::Runtime && own != results.options.benchmark_thresholds.end()) {
    threshold = std::max(threshold, own->second);
  }
  const std::vector<double> a = measured_values(results, runs_of[pair.a], metric);
  const std::vector<double> b = measured_values(results, runs_of[pair.b], metric);
  std::vector<double> round_ratios;
  for (const auto& [round, ratio] : ratios_by_round(results, runs_of, pair.a, pair.b, metric)) {
    round_ratios.push_back(ratio);
  }
  const bool count = metric_info(metric).count;
  if (count) {
    if (auto counts = exact_counts(a, b)) {
      MetricJudgement j = judge_exact(metric, *counts, threshold);
      j.round_ratios = std::move(round_ratios);
      // A count seen once is not yet known to repeat.
      if (j.round_ratios.size() < kMinExactSamples) j.verdict = Verdict::TooFewRuns;
      return j;
    }
  }
  MetricJudgement j = judge_distribution(metric, round_ratios, threshold);
  if (count && !a.empty() && !b.empty()) {
    j.spread_percent = std::max(spread_percent(a), spread_percent(b));
  }
  return j;
}

void judge_pairs(Results& results) {
  for (Comparison& comparison : results.comparisons) judge_comparison(results, comparison);
  test_significance(results, look_shares(results.options).final);
}

namespace {

// Each pair's judgement of Options::metric as a look sees it, in the
// order of the comparisons and their pairs, and the most pairs the final
// judgement can test together.
struct LookedPair {
  std::size_t comparison = 0;
  std::size_t pair = 0;
  MetricJudgement judgement;
};
struct Look {
  std::vector<LookedPair> pairs;
  std::size_t family = 0;
};

// A look judges each pair on the interval the report will show: the same
// rounds and estimator as the final judgement, at the level that draws its
// widest. The final judgement draws a tested interval at R q share / m once
// R of its m pairs pass, never under the level of a lone change (R = 1) and
// never at a larger m than every pair whose members both measured the
// metric (one exact now may yet vary, one with no common round yet may get
// one), so a pair that stops as precise at a look is as precise in the
// report, and one that could see a change there could see it in the report.
Look look_at(const Results& results) {
  const Options& o = results.options;
  Look look;
  const RunsOf runs_of = runs_by_benchmark(results);
  for (std::size_t c = 0; c < results.comparisons.size(); ++c) {
    for (std::size_t i = 0; i < results.comparisons[c].pairs.size(); ++i) {
      const Pair& pair = results.comparisons[c].pairs[i];
      look.pairs.push_back({c, i, judge_metric(results, runs_of, pair, o.metric)});
      const bool measured = !measured_values(results, runs_of[pair.a], o.metric).empty() &&
                            !measured_values(results, runs_of[pair.b], o.metric).empty();
      look.family += measured ? 1 : 0;
    }
  }
  const double level = lone_change_level(o, look.family, look_shares(o).final);
  for (LookedPair& p : look.pairs) {
    MetricJudgement& j = p.judgement;
    if (!j.ratio || j.exact || j.round_ratios.empty()) continue;
    const Location location = round_location(j.round_ratios);
    j.ratio = location_interval(location, level);
    j.confidence = 1 - level;
    j.detectable_percent =
        detectable_change_percent(location, j.threshold_percent, level, detection_power(o));
  }
  return look;
}

}  // namespace

std::vector<std::size_t> precise_benchmarks(const Results& results) {
  const double percent = results.options.precision_percent.value_or(0);
  std::vector<bool> imprecise(results.benchmarks.size(), false);
  for (const LookedPair& p : look_at(results).pairs) {
    const MetricJudgement& j = p.judgement;
    const std::size_t least = min_samples(j.exact);
    if (j.ratio && !precise_enough(*j.ratio, j.round_ratios.size(), least, percent)) {
      const Pair& pair = results.comparisons[p.comparison].pairs[p.pair];
      imprecise[pair.a] = imprecise[pair.b] = true;
    }
  }
  std::vector<std::size_t> done;
  for (std::size_t b = 0; b < imprecise.size(); ++b) {
    if (!imprecise[b]) done.push_back(b);
  }
  return done;
}

std::vector<Sighting> detect_sightings(const Results& results) {
  const Options& o = results.options;
  const LookShares shares = look_shares(o);
  const Look look = look_at(results);
  // A pair is called now at this look's share of q; what it could see is
  // what the final judgement, at its own share, would find.
  const double lone_now = lone_change_level(o, look.family, shares.interim);
  std::vector<Sighting> sightings;
  for (const LookedPair& p : look.pairs) {
    const MetricJudgement& j = p.judgement;
    Sighting& s = sightings.emplace_back(Sighting{p.comparison, p.pair, j.round_ratios.size()});
    // A pair with a failed member, or counts that repeat, needs no more rounds.
    if (!j.ratio || j.exact) {
      s.settled = true;
      continue;
    }
    s.detectable_percent = j.detectable_percent.value_or(INFINITY);
    if (too_few_rounds(s.rounds, o.fdr_q, shares.final)) continue;
    s.called =
        !too_few_rounds(s.rounds, o.fdr_q, shares.interim) &&
        beyond_threshold_p_value(round_location(j.round_ratios), j.threshold_percent) < lone_now;
    s.settled = s.called || s.detectable_percent <= o.detect_percent.value_or(0);
  }
  return sightings;
}

std::optional<double> benchmark_detectable_percent(const Results& results, std::size_t benchmark) {
  return benchmark_detectable_percent(results, runs_by_benchmark(results)[benchmark]);
}

std::optional<double> benchmark_detectable_percent(const Results& results,
                                                   std::span<const std::size_t> runs) {
  const Options& o = results.options;
  std::vector<double> logs;
  for (double v : measured_values(results, runs, o.metric)) {
    if (v > 0) logs.push_back(std::log(v));
  }
  if (logs.empty()) return std::nullopt;
  const double share = look_shares(o).final;
  if (too_few_rounds(logs.size(), o.fdr_q, share)) return INFINITY;
  return detectable_change_percent(trimmed_location(logs), 0, o.fdr_q * share,
                                   detection_power(o));
}

std::vector<std::size_t> settled_benchmarks(const Results& results) {
  std::vector<bool> going(results.benchmarks.size(), false);
  if (results.comparisons.empty()) {
    const RunsOf runs_of = runs_by_benchmark(results);
    for (std::size_t b = 0; b < going.size(); ++b) {
      const std::optional<double> seen = benchmark_detectable_percent(results, runs_of[b]);
      going[b] = seen && !(*seen <= results.options.detect_percent.value_or(0));
    }
  }
  for (const Sighting& s : detect_sightings(results)) {
    if (s.settled) continue;
    const Pair& pair = results.comparisons[s.comparison].pairs[s.pair];
    going[pair.a] = going[pair.b] = true;
  }
  std::vector<std::size_t> done;
  for (std::size_t b = 0; b < going.size(); ++b) {
    if (!going[b]) done.push_back(b);
  }
  return done;
}

void judge_comparison(const Results& results, Comparison& comparison) {
  const Metric chosen = results.options.metric;
  // Each benchmark's runs found once for every pair, not by a scan of the
  // session's runs per pair and measure.
  const RunsOf runs_of = runs_by_benchmark(results);
  for (Pair& pair : comparison.pairs) {
    pair.metrics.clear();
    pair.window_doubt = window_doubt(results, runs_of, pair, comparison.build);
    for (const MetricInfo& row : kMetrics) {
      // Builds that print different answers are not two speeds of one
      // program, nor is a window that may have left the work outside it.
      if (pair.outputs_differ || pair.window_doubt) break;
      if (!row.judged) continue;
      MetricJudgement j = judge_metric(results, runs_of, pair, row.metric);
      if (j.round_ratios.empty()) continue;
      pair.metrics.push_back(std::move(j));
    }
    pair.functions = function_changes(results, runs_of, pair.a, pair.b, kFunctionChangesShown);
    pair.failed_a = failed_runs(results, runs_of[pair.a]);
    pair.failed_b = failed_runs(results, runs_of[pair.b]);
    const MetricJudgement* decided = judgement_of(pair, chosen);
    pair.not_compared = decided && decided->ratio ? ""
                        : pair.window_doubt
                            ? *pair.window_doubt
                            : not_compared_reason(results, runs_of, pair, chosen, comparison.build);
  }
  judge_geomean(results, runs_of, comparison);
}

void judge_saved(Results& results) {
  compute_stats(results);
  if (results.comparisons.empty()) return;
  std::vector<std::vector<std::vector<FunctionChange>>> read;
  for (const Comparison& c : results.comparisons) {
    read.emplace_back();
    for (const Pair& p : c.pairs) read.back().push_back(p.functions);
  }
  judge_pairs(results);
  for (std::size_t k = 0; k < read.size(); ++k) {
    for (std::size_t i = 0; i < read[k].size(); ++i) {
      std::vector<FunctionChange>& functions = results.comparisons[k].pairs[i].functions;
      if (functions.empty()) functions = std::move(read[k][i]);
    }
  }
}

}  // namespace ixo::bench
