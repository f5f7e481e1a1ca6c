// One place that says how a metric reads, so the terminal, Markdown and HTML
// pages print the same figures.
#include "runner/report/metric_text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "runner/results.hpp"
#include "runner/stats/verdict.hpp"
#include "runner/units.hpp"

namespace ixo::bench {

std::string group_digits(std::uint64_t value) {
  const std::string digits = fmt::format("{}", value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits from it to the end are a multiple of three.
    // 1600089 has 7 digits, so commas land at i = 1 (6 left) and i = 4 (3 left); `i > 0` keeps
    // 160008 from opening with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string format_metric_value(Metric metric, double value) {
  const MetricInfo& info = metric_info(metric);
  if (std::string_view(info.unit) == "ms") return format_duration(value);
  // Clamped at zero before the cast, since a negative number made unsigned would wrap to a huge
  // count. Halves round up: 2.5 reads as 3.
  const auto rounded = static_cast<std::uint64_t>(std::llround(std::max(0.0, value)));
  // A count's name says what it counts; a size needs its unit.
  return std::string_view(info.unit) == "KiB" ? group_digits(rounded) + " KiB"
                                              : group_digits(rounded);
}

std::string median_text(const BenchmarkResult& result, Metric metric) {
  if (const Stats* s = stats_of(result, metric)) return format_metric_value(metric, s->median);
  // "failed" needs both no successful run and a recorded failure; a benchmark that ran but lacks
  // this metric reads "-".
  return result.runs_ok == 0 && result.failure ? "failed" : "-";
}

std::string ratio_text(double ratio, bool fine) {
  return fine ? fmt::format("{:.5f}", ratio) : fmt::format("{:.3f}", ratio);
}

std::string interval_text(const Interval& ratio, bool exact, bool fine) {
  if (exact) return "exact";
  if (fine) return fmt::format("[{:.5f}, {:.5f}]", ratio.low, ratio.high);
  return fmt::format("[{:.3f}, {:.3f}]", ratio.low, ratio.high);
}

// An empty `metric` takes in the intervals of every metric. Exact judgements and those without a
// ratio are skipped, as they have no interval whose level could count.
std::optional<double> interval_level(const Comparison& c, std::optional<Metric> metric) {
  std::optional<double> level;
  for (const Pair& p : c.pairs) {
    for (const MetricJudgement& j : p.metrics) {
      if (j.exact || !j.ratio || (metric && j.metric != *metric)) continue;
      // One differing level settles it: 0.95 beside 0.995 gives no level, and interval_heading
      // then falls back to a bare "CI".
      if (level && *level != j.confidence) return std::nullopt;
      level = j.confidence;
    }
  }
  return level.value_or(0.95);
}

std::string interval_heading(const Comparison& c, std::optional<Metric> metric) {
  const std::optional<double> level = interval_level(c, metric);
  if (!level) return "CI";
  // Four significant digits without trailing zeros: 0.95 gives "95% CI", 0.995 gives "99.5% CI".
  return fmt::format("{:.4g}% CI", 100 * *level);
}

std::string change_text(double ratio, bool fine) {
  const double percent = (ratio - 1) * 100;
  // A change that rounds to nothing reads as none, without a sign.
  const int decimals = fine ? 2 : 1;
  // The limit is half of the last printed decimal, 0.05 or, where `fine`, 0.005. A ratio of 0.9996
  // is -0.04 %, which would otherwise print as "-0.0%"; where `fine` it stays "-0.04%".
  if (std::fabs(percent) < 0.5 * std::pow(10, -decimals)) {
    return fmt::format("{:.{}f}%", 0.0, decimals);
  }
  return fmt::format("{:+.{}f}%", percent, decimals);
}

std::string change_interval_text(const Interval& ratio, bool exact, bool fine) {
  if (exact) return "exact";
  // Each bound is rounded by itself, so one may lose its sign while the other keeps it: 0.9996 to
  // 1.02 reads "[0.0%, +2.0%]".
  return fmt::format("[{}, {}]", change_text(ratio.low, fine), change_text(ratio.high, fine));
}

std::string p_value_text(double p) {
  // Four decimals would flatten a tiny p-value to 0.0000; 0.00003 reads "3.0e-05" instead.
  return p < 1e-4 ? fmt::format("{:.1e}", p) : fmt::format("{:.4f}", p);
}

std::string detectable_text(double percent) {
  // Two significant digits below 10, whole percents from there on: 3.94 reads "3.9 %", 12.4 reads
  // "12 %".
  return percent < 10 ? fmt::format("{:.2g} %", percent) : fmt::format("{:.0f} %", percent);
}

// The text grows in a fixed order: the verdict's name, the spread if there is one, the least size
// of a change, then the notes on a missing difference in one pair of brackets.
std::string judgement_verdict_text(const MetricJudgement& j) {
  std::string text = verdict_name(j.verdict);
  // A simulation repeats itself unless the program does not; hardware
  // counts always stray by a few events.
  if (j.spread_percent) {
    const bool simulated = metric_info(j.metric).source == MetricSource::Simulation;
    text += fmt::format(" ({}spread {:.3g} %)", simulated ? "not deterministic: " : "",
                        *j.spread_percent);
  }
  // A measured change is known only to lie inside its interval: the verdict
  // says how much it is at least.
  if (!j.exact && j.ratio && j.verdict == Verdict::Slower) {
    // The bound nearer to 1 is the least change: a ratio within [1.12, 1.20] is slower by at least
    // 12 %. For Faster that bound is the high one, so [0.80, 0.95] gives 5 %.
    text += " by at least " + detectable_text((j.ratio->low - 1) * 100);
  } else if (!j.exact && j.ratio && j.verdict == Verdict::Faster) {
    text += " by at least " + detectable_text((1 - j.ratio->high) * 100);
  }
  // No difference is never proof of equality: say what these rounds could
  // have seen, and whether a change was there, too close to the threshold
  // to be told from it.
  std::vector<std::string> notes;
  if (j.verdict == Verdict::NoDifference && !j.exact && j.ratio) {
    const double margin = j.threshold_percent / 100;
    // The interval must lie wholly on one side of 1 and still reach the threshold. At 5 %, [1.01,
    // 1.07] gets the note; [0.99, 1.07] does not, as it contains 1, nor does [1.01, 1.03], which
    // stays short of 1.05.
    const bool above = j.ratio->low > 1 && j.ratio->high >= 1 + margin;
    const bool below = j.ratio->high < 1 && j.ratio->low <= 1 - margin;
    if (above || below) {
      notes.push_back(fmt::format("{}, but may lie at the {:g} % threshold",
                                  above ? "slower" : "faster", j.threshold_percent));
    }
  }
  if (j.verdict == Verdict::NoDifference && j.detectable_percent) {
    notes.push_back("detectable " + detectable_text(*j.detectable_percent));
  }
  if (!notes.empty()) text += " (" + fmt::format("{}", fmt::join(notes, "; ")) + ")";
  return text;
}

std::string judged_on_text(const Options& options) {
  return fmt::format("judged on {}, threshold {} %", metric_info(options.metric).name,
                     threshold_for(options, options.metric));
}

std::string correction_text(const Results& results) {
  const Correction& c = results.correction;
  if (c.tests == 0) return "";
  const char* pairs = c.tests == 1 ? "pair" : "pairs";
  std::string text =
      c.applied
          ? fmt::format("p-values corrected by Benjamini–Hochberg over {} {}, q = {:g}", c.tests,
                        pairs, c.q)
          : fmt::format("p-values not corrected ({} {}), each against {:g}", c.tests, pairs, c.q);
  const std::size_t looks = precision_looks(results.options).size();
  if (looks <= 1) return text;
  const LookShares shares = look_shares(results.options);
  // `interim` is the share of one earlier look, so equal shares mean an even split. Otherwise it
  // is multiplied by the number of earlier looks: with 5 looks, 0.8 final and 0.05 interim read as
  // 80 % and 20 % over 4.
  if (shares.final == shares.interim) {
    text += fmt::format(", the error split over {} looks", looks);
  } else {
    text += fmt::format(", {:g} % of it on the final judgement and {:g} % over {} earlier looks",
                        100 * shares.final,
                        100 * shares.interim * static_cast<double>(looks - 1), looks - 1);
  }
  return text;
}

std::string size_ratio_text(std::uint64_t a, std::uint64_t b) {
  // Handled before the division, which a zero `a` would spoil: "new" where only B has bytes, "-"
  // where neither has.
  if (a == 0) return b == 0 ? "-" : "new";
  return fmt::format("{:.4f}", static_cast<double>(b) / static_cast<double>(a));
}

std::string interruption_text(const Results& results) {
  // Tested first, so a session that was interrupted and also lost its database reports only the
  // interruption.
  if (results.interrupted) {
    return fmt::format("interrupted by {}: these are the runs measured so far",
                       results.interrupted_by.empty() ? "a signal" : results.interrupted_by);
  }
  if (results.database_stopped) {
    return "measuring stopped early, as the results database stopped taking rows: these are the "
           "runs measured so far";
  }
  return "";
}

std::string failed_runs_note(const Pair& pair, const MetricJudgement* decided,
                             const std::string& build) {
  std::vector<std::string> sides;
  for (const auto& [letter, count] :
       {std::pair<std::string, const FailedRuns&>{"A", pair.failed_a}, {build, pair.failed_b}}) {
    if (count.failed > 0) {
      sides.push_back(fmt::format("{}: {} of {} runs failed", letter, count.failed, count.runs));
    }
  }
  if (sides.empty()) return "";
  // Without a deciding judgement that has a ratio there are no rounds to cite, so the note lists
  // the failures alone.
  if (decided == nullptr || !decided->ratio) return fmt::format(" ({})", fmt::join(sides, ", "));
  const std::size_t rounds = decided->round_ratios.size();
  return fmt::format(" ({}; judged on {} paired round{})", fmt::join(sides, ", "), rounds,
                     rounds == 1 ? "" : "s");
}

std::string not_compared_text(const Pair& pair) {
  // Differing outputs take precedence over any reason held in `not_compared`.
  if (pair.outputs_differ) {
    return fmt::format("outputs differ (line {})", pair.outputs_differ->line);
  }
  return "not compared: " + (pair.not_compared.empty() ? "a run failed" : pair.not_compared);
}

std::string geomean_verdict_text(const Comparison& comparison) {
  if (!comparison.geomean_withheld) return verdict_name(comparison.geomean_verdict);
  std::size_t failed = 0;
  for (const Pair& p : comparison.pairs) {
    // A pair counts once even when both its sides had failed runs, since the message counts pairs,
    // not runs.
    failed += p.failed_a.failed > 0 || p.failed_b.failed > 0 ? 1 : 0;
  }
  return fmt::format("no verdict: {} pair{} had failed runs (--allow-failed judges the rest)",
                     failed, failed == 1 ? "" : "s");
}

std::string geomean_left_out_text(const Comparison& comparison) {
  if (comparison.geomean_left_out.empty()) return "";
  std::vector<std::string> items;
  for (const auto& [name, why] : comparison.geomean_left_out) {
    items.push_back(fmt::format("{} ({})", name, why));
  }
  // The text ends its own line, unlike the others here, so a caller need not add a line break.
  return fmt::format("geometric mean leaves out: {}\n", fmt::join(items, ", "));
}

}  // namespace ixo::bench
