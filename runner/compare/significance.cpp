// One family per metric: every pair of every build tested on it. A suite's
// runtime verdicts are corrected together however many builds were
// compared, and a metric shown beside them never weakens them.
#include "runner/compare/significance.hpp"

#include <algorithm>
#include <cmath>

#include "runner/stats/detectable.hpp"
#include "runner/stats/false_discovery.hpp"
#include "runner/stats/signed_rank.hpp"
#include "runner/stats/verdict.hpp"

namespace ixo::bench {
namespace {

bool tested(const MetricJudgement& j) { return !j.exact && j.ratio && !j.round_ratios.empty(); }

double log_ratio_p_value(const std::vector<double>& round_ratios) {
  std::vector<double> logs;
  logs.reserve(round_ratios.size());
  for (double r : round_ratios) {
    if (r > 0) logs.push_back(std::log(r));
  }
  return paired_p_value(logs);
}

// The smallest p-value so many rounds could give, were every one of them on
// one side: at or above the level, no change of any size could pass the
// test, so the rounds are too few for a verdict, not a sign of no change.
double smallest_p_value(std::size_t rounds) {
  std::vector<double> one_side(rounds);
  for (std::size_t i = 0; i < rounds; ++i) one_side[i] = static_cast<double>(i + 1);
  return paired_p_value(one_side);
}

// Every tested judgement of one metric, across builds.
std::vector<MetricJudgement*> family_of(Results& results, Metric metric) {
  std::vector<MetricJudgement*> family;
  for (Comparison& c : results.comparisons) {
    for (Pair& p : c.pairs) {
      for (MetricJudgement& j : p.metrics) {
        if (j.metric == metric && tested(j)) family.push_back(&j);
      }
    }
  }
  return family;
}

}  // namespace

void test_significance(Results& results, std::size_t looks) {
  const Options& o = results.options;
  const double split = static_cast<double>(std::max<std::size_t>(looks, 1));
  results.correction = {o.fdr, o.fdr_q, 0};
  for (const MetricInfo& row : kMetrics) {
    std::vector<MetricJudgement*> family = family_of(results, row.metric);
    if (family.empty()) continue;
    std::vector<double> p;
    for (MetricJudgement* j : family) {
      j->p_value = std::min(1.0, split * log_ratio_p_value(j->round_ratios));
      p.push_back(*j->p_value);
    }
    const std::vector<double> adjusted = o.fdr ? benjamini_hochberg(p) : p;
    // One change alone among m passes Benjamini–Hochberg at q / m.
    const double level = (o.fdr ? o.fdr_q / static_cast<double>(family.size()) : o.fdr_q) / split;
    for (std::size_t i = 0; i < family.size(); ++i) {
      MetricJudgement& j = *family[i];
      j.adjusted_p_value = adjusted[i];
      if (split * smallest_p_value(j.round_ratios.size()) >= o.fdr_q) {
        j.verdict = Verdict::TooFewRuns;
        continue;
      }
      j.detectable_percent = detectable_percent(*j.ratio, j.threshold_percent, level);
      if (j.verdict != Verdict::TooFewRuns) {
        j.verdict = tested_verdict(*j.ratio, j.threshold_percent, adjusted[i], o.fdr_q);
      }
    }
    if (row.metric == o.metric) results.correction.tests = family.size();
  }
  for (Comparison& c : results.comparisons) {
    for (Pair& p : c.pairs) {
      if (const MetricJudgement* j = judgement_of(p, o.metric)) p.verdict = j->verdict;
    }
  }
}

}  // namespace ixo::bench
