// A metric's values and judgements as every report prints them: in the
// metric's own unit, and an exact ratio never with an interval, since a
// count that repeats has no noise to show.
#pragma once

#include <optional>
#include <string>

#include "runner/model.hpp"

namespace ixo::bench {

// "2.74 ms", "1,600,089" (a count, named by its metric), "1,234 KiB".
std::string format_metric_value(Metric metric, double value);

// The median of a metric for one benchmark, or "failed" / "-" when it has none.
std::string median_text(const BenchmarkResult& result, Metric metric);

// B/A to three decimals, or to five where `fine` (a count, whose changes at
// the exact threshold of 0.1 % must show).
std::string ratio_text(double ratio, bool fine);

// "[0.945, 1.153]", or "exact" for a ratio of counts that repeat.
std::string interval_text(const Interval& ratio, bool exact, bool fine);

// The heading of a column of intervals of `metric` ("95% CI", or the level
// the correction left, "99.5% CI"); "CI" when they were drawn at different
// levels. Metric::Count: of every metric.
std::string interval_heading(const Comparison& c, std::optional<Metric> metric);
// The level the heading states: 0.95 where nothing was drawn, none where
// the intervals were drawn at different levels.
std::optional<double> interval_level(const Comparison& c, std::optional<Metric> metric);

// A ratio as the change it is: "+50.3%", "-2.1%" ("+0.42%" for counts,
// whose threshold is a tenth of a percent).
std::string change_text(double ratio, bool fine);
// Its interval as changes, "[+49.8%, +50.9%]", or "exact".
std::string change_interval_text(const Interval& ratio, bool exact, bool fine);

// "0.0123", or "3.2e-07" below 1e-4.
std::string p_value_text(double p);

// "3.9 %": the smallest change the rounds could have shown.
std::string detectable_text(double percent);

// "slower", with "not deterministic (spread 0.01 %)" where a count varied
// and "(detectable 3.9 %)" where a tested metric showed no difference.
std::string judgement_verdict_text(const MetricJudgement& judgement);

// "judged on sim-instructions, threshold 0.1 %": the metric that decides a
// comparison and the threshold it is judged against, as every report of a
// comparison heads its verdicts.
std::string judged_on_text(const Options& options);

// How the p-values were corrected and over how many pairs, for the line
// above a comparison; empty when nothing was tested (exact counts).
std::string correction_text(const Results& results);

// "1.0000" for B/A of a section's bytes, "-" where A has none.
std::string size_ratio_text(std::uint64_t a, std::uint64_t b);

// " (B: 3 of 12 runs failed; judged on 9 paired rounds)" after a pair's
// verdict when a member's runs failed, the rounds those of the judgement
// that decided it; empty when none did.
std::string failed_runs_note(const Pair& pair, const MetricJudgement* decided,
                             const std::string& build);

// The geometric mean's verdict, or "no verdict: 1 pair had failed runs
// (--allow-failed judges the rest)".
std::string geomean_verdict_text(const Comparison& comparison);

// "geometric mean leaves out: fib (a run failed)"; empty when it left out none.
std::string geomean_left_out_text(const Comparison& comparison);

// Why a session's runs are fewer than were asked for: "interrupted by
// SIGTERM: ..." or the database's stop; empty for a session that ran whole.
std::string interruption_text(const Results& results);

// What a pair without a ratio says in its verdict's place: "outputs differ
// (line 3)" where its builds printed different answers, else why it has no
// ratio ("not compared: a run failed", ...).
std::string not_compared_text(const Pair& pair);

// 1600089 as "1,600,089".
std::string group_digits(std::uint64_t value);

}  // namespace ixo::bench
