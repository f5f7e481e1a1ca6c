// Tests of the history: verdicts, trends,
// labels in time order, the gate, the three renderings, and the history
// command end to end over a real database file.
#include "runner/cli/history.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>

#include "runner/compare/gate.hpp"
#include "runner/compare/history.hpp"
#include "runner/report/history.hpp"
#include "runner/report/table.hpp"
#include "runner/results/history.hpp"
#include "runner/results/store.hpp"
#include "runner/stats/verdict.hpp"
#include "runner/units.hpp"

namespace ixo::results {
namespace {

namespace fs = std::filesystem;

using bench::BenchmarkHistory;
using bench::GateRequest;
using bench::GateResult;
using bench::GateRow;
using bench::HistoryFormat;
using bench::HistoryOptions;
using bench::HistoryRequest;
using bench::kExitComparedNothing;
using bench::kHistorySchemaVersion;
using bench::LabelSummary;
using bench::render_history_html;
using bench::render_history_json;
using bench::render_history_terminal;
using bench::run_history;
using bench::trend_line;
using bench::Verdict;
using bench::verdict_name;

// The history and the gate of stored runs, grouped as the store's readers
// group them.
std::vector<bench::BenchmarkHistory> build_history(std::span<const StoredRun> runs,
                                                   const HistoryOptions& options) {
  return bench::build_history(group_by_label(runs, options.metric), options);
}
std::expected<GateResult, bench::UnknownLabel> evaluate_gate(std::span<const StoredRun> runs,
                                                             const GateRequest& request,
                                                             const HistoryOptions& options) {
  return bench::evaluate_gate(group_by_label(runs, options.metric), request, options);
}

TEST(History, TrendsUseBlocksFromLowestToHighest) {
  const struct {
    std::vector<std::optional<double>> medians;
    std::string_view line;
  } kCases[] = {
      {{}, ""},
      {{1, 2, 3}, "▁▅█"},
      {{3, 2, 1}, "█▅▁"},
      {{4, 4}, "▅▅"},
      {{1, std::nullopt, 8}, "▁ █"},
      {{10, 11, 12, 13, 14, 15, 16, 17}, "▁▂▃▄▅▆▇█"},
      // A 1 % move is a block's step, not the full height.
      {{100, 101}, "▄▅"},
      {{100, 101, 100, 99.5}, "▄▅▄▄"},
      {{100, 110}, "▁█"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(trend_line(c.medians), c.line) << c.medians.size() << " medians";
  }
}

TimePoint at_s(int seconds) { return TimePoint{std::chrono::seconds{1'766'275'200 + seconds}}; }

// `count` successful runs of `benchmark` under `label` starting at `time`,
// runtimes cycling through `runtimes`.
std::vector<StoredRun> runs_of(const std::string& benchmark, const std::string& label, int time,
                               std::vector<double> runtimes, int count) {
  std::vector<StoredRun> runs;
  for (int i = 0; i < count; ++i) {
    StoredRun run;
    run.benchmark = benchmark;
    run.label = label;
    run.module_sha256 = label + std::string(64 - label.size(), '0');
    run.input_sha256 = std::string(64, 'e');
    run.time = at_s(time + i);
    run.run_index = i;
    run.ok = true;
    run.measured.runtime_ms = runtimes[static_cast<std::size_t>(i) % runtimes.size()];
    run.measured.wall_ms = run.measured.runtime_ms + 1.5;
    runs.push_back(run);
  }
  return runs;
}

StoredRun failed(const std::string& benchmark, const std::string& label, int time) {
  StoredRun run = runs_of(benchmark, label, time, {0}, 1)[0];
  run.ok = false;
  run.measured.runtime_ms = 0;
  run.measured.signal = 11;
  run.failure = "killed by SIGSEGV";
  return run;
}

std::vector<StoredRun> as_warmups(std::vector<StoredRun> runs) {
  for (StoredRun& run : runs) run.measured.warmup = true;
  return runs;
}

std::vector<StoredRun> concat(std::initializer_list<std::vector<StoredRun>> parts) {
  std::vector<StoredRun> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A compare's two labels share each batch's time and session. They used to
// be ordered per benchmark by whichever row came first: w0 listed slow5
// before base and w2 base before slow5, so "ratio to previous" flipped from
// one benchmark to the next. Now one order serves the whole history: first
// run, then session, then as the session appended them (A's rows first).
// One or two runs per label used to pass or fail the gate and give the
// history a verdict; now neither judges them, and the gate fails on them.
TEST(History, TooFewRunsAreNotJudgedAndFailTheGate) {
  const auto runs = concat({runs_of("fib", "O0", 0, {2.0}, 2), runs_of("fib", "O2", 60, {3.0}, 2)});
  const HistoryOptions options;
  const auto history = build_history(runs, options);
  ASSERT_EQ(history.size(), 1u);
  ASSERT_EQ(history[0].labels.size(), 2u);
  EXPECT_EQ(history[0].labels[1].verdict, Verdict::TooFewRuns);
  const auto gate = evaluate_gate(runs, {"O0", "O2", 10}, options);
  ASSERT_TRUE(gate);
  EXPECT_TRUE(gate->compared.empty());
  EXPECT_EQ(gate->too_few_runs, std::vector<std::string>{"fib"});
  EXPECT_TRUE(gate->failed());
  EXPECT_NE(render_history_terminal(history, options, &*gate)
                .find("FAILED: fib: too few runs to judge (at least 3 under each label)\n"),
            std::string::npos);
}

std::vector<StoredRun> on(std::string machine, std::int64_t session, std::vector<StoredRun> runs) {
  for (StoredRun& run : runs) {
    run.machine = machine;
    run.session_id = session;
  }
  return runs;
}

// Baseline measured on one machine, candidate on another twice as slow:
// no ratio is taken, and a gate that compared nothing has not passed,
// whether the other machine is named or the runs predate machines. A
// benchmark of the baseline that the candidate lacks fails it too.
TEST(History, AGateThatComparedNothingFails) {
  for (const char* baseline_machine : {"m1", ""}) {
    SCOPED_TRACE(baseline_machine);
    const auto runs = concat({on(baseline_machine, 1, runs_of("fib", "base", 0, {2.0}, 10)),
                              on("m2", 2, runs_of("fib", "new", 60, {4.0}, 10)),
                              on(baseline_machine, 1, runs_of("sort", "base", 0, {1.0}, 10))});
    const HistoryOptions options;
    const auto gate = evaluate_gate(runs, {"base", "new", 5}, options);
    ASSERT_TRUE(gate);
    EXPECT_TRUE(gate->compared.empty());
    EXPECT_EQ(gate->missing, std::vector<std::string>{"sort"});
    EXPECT_TRUE(gate->compared_nothing());
    EXPECT_TRUE(gate->failed());
    const std::string text = render_history_terminal(build_history(runs, options), options, &*gate);
    EXPECT_NE(text.find("FAILED: no benchmark compared, and a gate that judged nothing has not "
                        "passed (base and new were measured on different machines: fib; "
                        "missing from new: sort)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("FAILED: fib: not compared across machines: base on "), std::string::npos)
        << text;
    EXPECT_EQ(text.find("passed: nothing slower"), std::string::npos) << text;
    const auto doc =
        nlohmann::json::parse(render_history_json(build_history(runs, options), options, &*gate));
    EXPECT_EQ(doc["gate"]["failed"], true);
    EXPECT_EQ(doc["gate"]["compared_nothing"], true);
  }
  // One benchmark compared is not enough while another of the baseline is
  // missing: a build that failed to produce a module is no faster for it,
  // unless the missing one is allowed.
  const auto runs = concat({on("m1", 1, runs_of("fib", "base", 0, {2.0}, 10)),
                            on("m1", 2, runs_of("fib", "new", 60, {2.0}, 10)),
                            on("m1", 1, runs_of("sort", "base", 0, {1.0}, 10))});
  const auto gate = evaluate_gate(runs, {"base", "new", 5}, HistoryOptions{});
  ASSERT_TRUE(gate);
  EXPECT_TRUE(gate->failed());
  EXPECT_EQ(gate->missing, std::vector<std::string>{"sort"});
  const auto allowed = evaluate_gate(runs, {"base", "new", 5, true}, HistoryOptions{});
  ASSERT_TRUE(allowed);
  EXPECT_FALSE(allowed->failed());
  EXPECT_EQ(allowed->allowed_missing, std::vector<std::string>{"sort"});
}

TEST(History, LabelsHaveOneOrderForEveryBenchmark) {
  auto in_session = [](std::vector<StoredRun> runs, std::int64_t session) {
    for (StoredRun& run : runs) run.session_id = session;
    return runs;
  };
  const auto runs = concat({
      in_session(runs_of("w0", "base", 0, {2.0}, 1), 1),
      in_session(runs_of("w0", "slow5", 0, {2.1}, 1), 1),
      in_session(runs_of("w2", "slow5", 0, {2.1}, 1), 1),
      in_session(runs_of("w2", "base", 0, {2.0}, 1), 1),
      // A later session's label comes after, whatever its benchmark.
      in_session(runs_of("w2", "later", 5, {2.0}, 1), 2),
      in_session(runs_of("w0", "later", 5, {2.0}, 1), 2),
  });
  const auto history = build_history(runs, HistoryOptions{});
  ASSERT_EQ(history.size(), 2u);
  for (const BenchmarkHistory& benchmark : history) {
    std::vector<std::string> labels;
    for (const LabelSummary& label : benchmark.labels) labels.push_back(label.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"base", "slow5", "later"})) << benchmark.benchmark;
  }
}

TEST(History, LabelsInTimeOrderWithRatiosToThePreviousOne) {
  // Appended out of time order and interleaved across benchmarks.
  const auto runs = concat({
      runs_of("fib", "O2", 300, {5.9, 6.0, 6.1}, 30),
      runs_of("fib", "O0", 100, {11.8, 12.0, 12.2}, 30),
      runs_of("sort", "O0", 150, {2.0}, 5),
      runs_of("fib", "O1", 200, {5.9, 6.0, 6.1}, 30),
      {failed("fib", "O1", 260), failed("fib", "broken", 400)},
      // A failed warm-up is a failed run; one that succeeded is no value.
      as_warmups({failed("fib", "O2", 290)}),
      as_warmups(runs_of("fib", "O3", 490, {100.0}, 3)),
      runs_of("fib", "O3", 500, {8.8, 9.0, 9.2}, 30),
  });
  const auto history = build_history(runs, HistoryOptions{});
  ASSERT_EQ(history.size(), 2u);
  const BenchmarkHistory& fib = history[0];
  EXPECT_EQ(fib.benchmark, "fib");
  EXPECT_EQ(history[1].benchmark, "sort");

  const struct {
    std::string_view label;
    std::size_t runs, failed;
    std::optional<double> median, ratio;
    std::optional<std::string_view> verdict;
  } kExpected[] = {
      {"O0", 30, 0, 12.0, std::nullopt, std::nullopt},
      {"O1", 30, 1, 6.0, 0.5, "faster"},
      {"O2", 30, 1, 6.0, 1.0, "no significant difference"},
      {"broken", 0, 1, std::nullopt, std::nullopt, std::nullopt},
      // Against O2, the last label with a runtime, not against "broken".
      {"O3", 30, 0, 9.0, 1.5, "slower"},
  };
  ASSERT_EQ(fib.labels.size(), std::size(kExpected));
  for (std::size_t i = 0; i < fib.labels.size(); ++i) {
    const LabelSummary& got = fib.labels[i];
    const auto& want = kExpected[i];
    EXPECT_EQ(got.label, want.label) << i;
    EXPECT_EQ(got.runs, want.runs) << want.label;
    EXPECT_EQ(got.failed, want.failed) << want.label;
    ASSERT_EQ(got.median.has_value(), want.median.has_value()) << want.label;
    if (want.median) {
      EXPECT_DOUBLE_EQ(got.median->estimate, *want.median) << want.label;
      EXPECT_LE(got.median->low, *want.median) << want.label;
      EXPECT_GE(got.median->high, *want.median) << want.label;
    }
    ASSERT_EQ(got.ratio_to_previous.has_value(), want.ratio.has_value()) << want.label;
    if (want.ratio) {
      EXPECT_DOUBLE_EQ(got.ratio_to_previous->estimate, *want.ratio) << want.label;
      EXPECT_EQ(verdict_name(*got.verdict), *want.verdict) << want.label;
    }
  }
  EXPECT_EQ(fib.trend, "█▁▁ ▅");
}

// A long history's intervals are drawn on several threads: each label's
// are those of the bootstrap drawn for it alone, against the label before
// it with values on its own benchmark and machine, whatever thread drew it.
TEST(History, ALongHistoryDrawsEachLabelAsOneAtATimeWould) {
  std::mt19937_64 random(7);
  std::normal_distribution<double> noise(10.0, 0.5);
  bench::LabelsByBenchmark grouped;
  for (const char* machine : {"m1", "m2"}) {
    for (const char* benchmark : {"fib", "sort"}) {
      auto& labels = grouped[{benchmark, machine}];
      for (int l = 0; l < 120; ++l) {
        bench::LabelRuns entry;
        entry.label = "c" + std::to_string(l);
        // Every seventh label has only failures: no interval, skipped as
        // the previous one.
        const int count = l % 7 == 3 ? 0 : 3 + l % 9;
        for (int i = 0; i < count; ++i) entry.values.push_back(noise(random));
        entry.failed = count == 0 ? 2 : 0;
        labels.push_back(std::move(entry));
      }
    }
  }
  HistoryOptions options;
  options.resamples = bench::kMinResamples;
  const auto history = bench::build_history(grouped, options);
  ASSERT_EQ(history.size(), grouped.size());
  std::size_t drawn = 0;
  auto at = history.begin();
  for (const auto& [key, labels] : grouped) {
    ASSERT_EQ(at->benchmark, key.benchmark);
    ASSERT_EQ(at->machine, key.machine);
    ASSERT_EQ(at->labels.size(), labels.size());
    const bench::LabelRuns* previous = nullptr;
    for (std::size_t l = 0; l < labels.size(); ++l) {
      const LabelSummary& got = at->labels[l];
      const auto& values = labels[l].values;
      const std::string where = key.benchmark + " " + key.machine + " " + labels[l].label;
      ASSERT_EQ(got.median.has_value(), !values.empty()) << where;
      if (values.empty()) {
        EXPECT_FALSE(got.ratio_to_previous) << where;
        continue;
      }
      const auto median = bench::bootstrap_median(values, options.seed, 2000);
      EXPECT_EQ(got.median->low, median.low) << where;
      EXPECT_EQ(got.median->high, median.high) << where;
      ASSERT_EQ(got.ratio_to_previous.has_value(), previous != nullptr) << where;
      if (previous != nullptr) {
        const auto ratio =
            bench::bootstrap_ratio_of_medians(values, previous->values, options.seed, 2000);
        EXPECT_EQ(got.ratio_to_previous->low, ratio.low) << where;
        EXPECT_EQ(got.ratio_to_previous->high, ratio.high) << where;
        EXPECT_EQ(got.verdict, bench::verdict_for(ratio, options.threshold_percent,
                                                  std::min(values.size(), previous->values.size()),
                                                  bench::min_samples(false)))
            << where;
        ++drawn;
      }
      previous = &labels[l];
    }
    ++at;
  }
  EXPECT_EQ(drawn, 4u * (120 - 17 - 1));
}

TEST(History, GateFailsOnlyOnIntervalsWhollyAboveTheLimit) {
  const auto runs = concat({
      runs_of("slow", "base", 0, {1.9, 2.0, 2.1}, 30),
      runs_of("slow", "new", 100, {2.9, 3.0, 3.1}, 30),
      runs_of("same", "base", 0, {4.0, 4.1, 3.9}, 30),
      runs_of("same", "new", 100, {4.0, 4.1, 3.9}, 30),
      // Three per cent slower: beyond the noise but within a 5 % gate.
      runs_of("slight", "base", 0, {10.0}, 30),
      runs_of("slight", "new", 100, {10.3}, 30),
      runs_of("only_base", "base", 0, {1.0}, 5),
      runs_of("crashing", "base", 0, {1.0}, 5),
      {failed("crashing", "new", 100)},
  });
  const auto gate = evaluate_gate(runs, {"base", "new", 5}, HistoryOptions{});
  ASSERT_TRUE(gate);
  EXPECT_TRUE(gate->failed());
  std::vector<std::string> failing, passing;
  for (const GateRow& row : gate->compared)
    (row.fails ? failing : passing).push_back(row.benchmark);
  EXPECT_EQ(failing, std::vector<std::string>{"slow"});
  EXPECT_EQ(passing, (std::vector<std::string>{"same", "slight"}));
  EXPECT_EQ(gate->failed_runs, std::vector<std::string>{"crashing"});
  EXPECT_EQ(gate->missing, std::vector<std::string>{"only_base"});
  EXPECT_TRUE(gate->not_in_both.empty());

  // The same comparison at a 60 % limit passes the slow one too, but the
  // crashing build still fails the gate.
  const auto lenient = evaluate_gate(runs, {"base", "new", 60}, HistoryOptions{});
  ASSERT_TRUE(lenient);
  EXPECT_TRUE(std::none_of(lenient->compared.begin(), lenient->compared.end(),
                           [](const GateRow& row) { return row.fails; }));
  EXPECT_TRUE(lenient->failed());

  // A build that prints another answer fails, however fast: no run of
  // "new" printed what a run of "base" did.
  auto answers =
      concat({runs_of("answer", "base", 0, {2.0}, 5), runs_of("answer", "new", 100, {1.0}, 5)});
  for (StoredRun& run : answers) run.output_hash = run.label == "base" ? "42" : "41";
  const auto differing = evaluate_gate(answers, {"base", "new", 60}, HistoryOptions{});
  ASSERT_TRUE(differing);
  EXPECT_EQ(differing->outputs_differ, std::vector<std::string>{"answer"});
  EXPECT_TRUE(differing->compared.empty());
  EXPECT_TRUE(differing->failed());
  for (StoredRun& run : answers) run.output_hash = "42";
  EXPECT_FALSE(evaluate_gate(answers, {"base", "new", 60}, HistoryOptions{})->failed());

  const auto unknown = evaluate_gate(runs, {"base", "nwe", 5}, HistoryOptions{});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().label, "nwe");
  EXPECT_EQ(unknown.error().known, (std::vector<std::string>{"base", "new"}));
}

// Constant runtimes give exact medians and degenerate intervals, so the
// table can be compared byte for byte.
TEST(History, TerminalTableAndGate) {
  const auto runs = concat({
      runs_of("fib", "O0", 0, {2.0}, 3),
      runs_of("fib", "O2", 60, {3.0}, 4),
      {failed("fib", "O2", 90)},
      runs_of("tiny", "O0", 0, {0.25}, 2),
  });
  const HistoryOptions options;
  const auto history = build_history(runs, options);
  const auto gate = evaluate_gate(runs, {"O0", "O2", 10}, options);
  ASSERT_TRUE(gate);
  const std::string expected =
      "fib  ▁█\n"
      "  label  first run (UTC)      runs  failed   median  95% interval     "
      "ratio to previous [95%]  verdict\n"
      "  O0     2025-12-21 00:00:00     3       0  2.00 ms  [2.00, 2.00] ms\n"
      "  O2     2025-12-21 00:01:00     4       1  3.00 ms  [3.00, 3.00] ms  "
      "1.500× [1.500, 1.500]    slower\n"
      "\n"
      "tiny  ▅\n"
      "  label  first run (UTC)      runs  failed  median  95% interval   "
      "ratio to previous [95%]  verdict\n"
      "  O0     2025-12-21 00:00:00     2       0  250 µs  [250, 250] µs\n"
      "\n"
      "machine: (not recorded)\n"
      "noise threshold 1%. Ratios across labels are unpaired: each label's runs were made "
      "at another time, so drift of the machine falls into them.\n"
      "For a verdict that matters, run `ixo-bench compare` of the two builds on one machine.\n"
      "\n"
      "gate: O2 against baseline O0, failing above +10% (unpaired)\n"
      "  benchmark  ratio [95%]\n"
      "  fib        1.500× [1.500, 1.500]  FAIL\n"
      "  tiny       -                      missing from O2\n"
      "FAILED: fib: killed by SIGSEGV under O2; slower than O0 by at least 50.0 % (the limit is "
      "+10 %)\n"
      "FAILED: tiny: missing from O2\n";
  EXPECT_EQ(render_history_terminal(history, options, &*gate), expected);
  // Durations read as the runner's own tables write them: one formatter.
  EXPECT_NE(expected.find(" " + bench::format_duration(2.0) + "  "), std::string::npos);
}

// A benchmark whose new runs partly failed fails the gate whatever the
// survivors' ratio, so its row says so in every view rather than "ok".
TEST(History, AGateRowWithFailedRunsSaysSo) {
  const auto runs = concat({
      runs_of("fib", "O0", 0, {2.0}, 3),
      runs_of("fib", "O2", 60, {2.0}, 4),
      {failed("fib", "O2", 90)},
  });
  const HistoryOptions options;
  const auto history = build_history(runs, options);
  const auto gate = evaluate_gate(runs, {"O0", "O2", 10}, options);
  ASSERT_TRUE(gate);
  EXPECT_TRUE(gate->failed());
  ASSERT_EQ(gate->compared.size(), 1u);
  EXPECT_FALSE(gate->compared[0].fails);
  const std::string terminal = render_history_terminal(history, options, &*gate);
  EXPECT_NE(terminal.find("  fib        1.000× [1.000, 1.000]  runs failed\n"), std::string::npos)
      << terminal;
  EXPECT_NE(terminal.find("FAILED: fib: killed by SIGSEGV under O2\n"), std::string::npos)
      << terminal;
  const std::string page = render_history_html(history, options, &*gate);
  EXPECT_NE(page.find("<td class=\"fail\">runs failed</td>"), std::string::npos);
  EXPECT_EQ(page.find(">ok</td>"), std::string::npos);
}

// The same history narrower than its widest line: every line within the
// width, no word that the wide form lacks, the columns gone in the stated
// order (failed, runs, first run, the interval) and the verdicts kept.
TEST(History, TerminalTableFitsEachWidth) {
  const auto runs = concat({
      runs_of("fib", "O0", 0, {2.0}, 3),
      runs_of("fib", "O2", 60, {3.0}, 4),
      {failed("fib", "O2", 90)},
  });
  const HistoryOptions options;
  const auto history = build_history(runs, options);
  const auto gate = evaluate_gate(runs, {"O0", "O2", 10}, options);
  ASSERT_TRUE(gate);
  auto words_of = [](const std::string& text) {
    std::set<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.insert(word);
    return words;
  };
  const std::string wide = render_history_terminal(history, options, &*gate);
  const std::set<std::string> wide_words = words_of(wide);
  const struct {
    std::size_t width;
    std::vector<std::string> gone;  // headings dropped
  } kCases[] = {
      {200, {}},
      {100, {"failed"}},
      {80, {"failed", "runs", "first run (UTC)"}},
      {60, {"failed", "runs", "first run (UTC)", "95% interval"}},
  };
  for (const auto& c : kCases) {
    const std::string text = render_history_terminal(history, options, &*gate, c.width);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(bench::display_width(line), c.width) << c.width << ": " << line;
    }
    for (const std::string& word : words_of(text)) {
      EXPECT_TRUE(wide_words.contains(word)) << c.width << ": " << word << "\n" << text;
    }
    // The table's heading, the line after the benchmark's title.
    const std::size_t at = text.find('\n') + 1;
    const std::string heading_line = text.substr(at, text.find('\n', at) - at);
    for (const char* heading : {"failed", "runs", "first run (UTC)", "95% interval"}) {
      const bool gone = std::find(c.gone.begin(), c.gone.end(), heading) != c.gone.end();
      EXPECT_EQ(heading_line.find(heading) == std::string::npos, gone)
          << c.width << ": " << heading << "\n"
          << text;
    }
    for (const char* kept : {"slower", "FAIL", "1.500×"}) {
      EXPECT_NE(text.find(kept), std::string::npos) << c.width << ": " << kept << "\n" << text;
    }
  }
  EXPECT_EQ(render_history_terminal(history, options, &*gate, 200), wide);
}

TEST(History, JsonCarriesTheSameNumbers) {
  const auto runs = concat({runs_of("fib", "O0", 0, {2.0}, 3), runs_of("fib", "O2", 60, {3.0}, 4)});
  const HistoryOptions options{2.5, 9, 3000};
  const auto history = build_history(runs, options);
  const auto gate = evaluate_gate(runs, {"O0", "O2", 10}, options);
  const auto json = nlohmann::json::parse(render_history_json(history, options, &*gate));
  EXPECT_EQ(json["schema_version"], kHistorySchemaVersion);
  EXPECT_EQ(json["threshold_percent"], 2.5);
  EXPECT_EQ(json["resamples"], 3000);
  EXPECT_EQ(json["seed"], 9);
  EXPECT_EQ(json["unpaired"], true);
  const auto& labels = json["benchmarks"][0]["labels"];
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0]["label"], "O0");
  EXPECT_EQ(labels[0]["first_run"], "2025-12-21T00:00:00.000Z");
  // Every estimate in the one shape of the run and compare reports.
  EXPECT_EQ(labels[0]["median_ms"],
            nlohmann::json({{"estimate", 2.0}, {"low", 2.0}, {"high", 2.0}}));
  EXPECT_TRUE(labels[0]["ratio_to_previous"].is_null());
  EXPECT_EQ(labels[1]["runs"], 4);
  EXPECT_EQ(labels[1]["median_ms"]["low"], 3.0);
  EXPECT_EQ(labels[1]["ratio_to_previous"]["ratio"],
            nlohmann::json({{"estimate", 1.5}, {"low", 1.5}, {"high", 1.5}}));
  EXPECT_EQ(labels[1]["ratio_to_previous"]["verdict"], "slower");
  EXPECT_EQ(json["benchmarks"][0]["trend"], "▁█");
  EXPECT_EQ(json["gate"]["failed"], true);
  EXPECT_EQ(json["gate"]["benchmarks"][0]["name"], "fib");
  EXPECT_EQ(json["gate"]["benchmarks"][0]["fails"], true);
  EXPECT_EQ(json["gate"]["benchmarks"][0]["ratio"]["estimate"], 1.5);
}

std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

TEST(History, HtmlIsSelfContainedWithOnePlotPerBenchmark) {
  const auto runs = concat({
      runs_of("fib", "O0", 0, {2.0, 2.1}, 3),
      runs_of("fib", "<b>&\"new\"", 60, {3.0, 3.3}, 4),
      runs_of("sort", "O0", 0, {1.0}, 2),
      {failed("crash", "O0", 0)},
  });
  const HistoryOptions options;
  const auto history = build_history(runs, options);
  const std::string page = render_history_html(history, options, nullptr);
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  EXPECT_TRUE(page.ends_with("</html>\n"));
  EXPECT_EQ(occurrences(page, "data-plot=\"history\""), 3u);
  EXPECT_EQ(occurrences(page, "</svg>"), 3u);
  EXPECT_EQ(occurrences(page, "<section"), occurrences(page, "</section>"));
  EXPECT_EQ(occurrences(page, "<table>"), occurrences(page, "</table>"));
  // fib's two labels and sort's: a median mark each, its shape the
  // verdict's (fib's new label slower: a triangle, not a dot).
  EXPECT_EQ(occurrences(page, "class=\"estimate "), 3u);
  EXPECT_EQ(occurrences(page, "<circle"), 2u);
  EXPECT_NE(page.find("&lt;b&gt;&amp;&quot;new&quot;"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("no successful runs"), std::string::npos);
  for (std::string_view external : {"http:", "https:", "src=", "href=", "url(", "@import"}) {
    EXPECT_EQ(page.find(external), std::string::npos) << external;
  }

  // A month of labels: every one plotted and named on its row.
  std::vector<StoredRun> month;
  for (int day = 0; day < 30; ++day) {
    const auto runs_of_day = runs_of("fib", "day" + std::to_string(day), day * 100, {2.0}, 2);
    month.insert(month.end(), runs_of_day.begin(), runs_of_day.end());
  }
  const std::string long_page =
      render_history_html(build_history(month, options), options, nullptr);
  EXPECT_EQ(occurrences(long_page, "<circle"), 30u);
  EXPECT_EQ(occurrences(long_page, "<g class=\"row\" data-label=\"day"), 30u);
}

// The command over a real database: the exit status is the contract CI sees.
class HistoryCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ixo_history_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    db_ = dir_ / "results.db";
    auto store = Store::open(db_, OpenMode::CreateIfMissing);
    ASSERT_TRUE(store);
    const auto session = store->begin_session({});
    ASSERT_TRUE(session);
    // A 2 ms module, its identical copy measured later, and a 3 ms one.
    for (const auto& batch : {runs_of("fib", "two", 0, {1.95, 2.0, 2.05}, 30),
                              runs_of("fib", "copy", 100, {1.96, 2.0, 2.04}, 30),
                              runs_of("fib", "three", 200, {2.95, 3.0, 3.05}, 30)}) {
      ASSERT_TRUE(store->append(*session, batch));
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  HistoryRequest request() const {
    HistoryRequest r;
    r.db = db_;
    return r;
  }
  HistoryRequest gate(std::string baseline, std::string against) const {
    HistoryRequest r = request();
    r.baseline = std::move(baseline);
    r.against = std::move(against);
    r.fail_above_percent = 5;
    return r;
  }

  fs::path dir_, db_;
};

TEST_F(HistoryCommandTest, ExitStatusesOfTheGate) {
  const auto slower = run_history(gate("two", "three"));
  EXPECT_EQ(slower.exit_code, 1) << slower.err;
  EXPECT_NE(slower.out.find("FAILED: fib: slower than two by at least "), std::string::npos)
      << slower.out;

  const auto identical = run_history(gate("two", "copy"));
  EXPECT_EQ(identical.exit_code, 0) << identical.err;
  EXPECT_NE(identical.out.find("passed: nothing slower than two"), std::string::npos);

  const auto unknown = run_history(gate("two", "four"));
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, db_.string() + ": unknown label \"four\" (known: two, copy, three)\n");

  HistoryRequest partial = request();
  partial.baseline = "two";
  EXPECT_EQ(run_history(partial).exit_code, 2);
}

// Two machines in one database: the gate's status tells a regression (1)
// from a gate that compared nothing (3), --machine keeps one machine's runs,
// and a killed (incomplete) session is judged only when asked.
TEST_F(HistoryCommandTest, MachinesAndUnfinishedSessionsOfTheGate) {
  auto store = Store::open(db_, OpenMode::CreateIfMissing);
  ASSERT_TRUE(store);
  Session m1, m2, killed;
  m1.machine = "m1";
  m2.machine = "m2";
  killed.machine = "m1";
  killed.complete = false;
  ASSERT_TRUE(store->append_session(m1, runs_of("fib", "base", 300, {2.0, 2.01, 1.99}, 10)));
  ASSERT_TRUE(store->append_session(m2, runs_of("fib", "new", 400, {4.0, 4.01, 3.99}, 10)));
  ASSERT_TRUE(store->append_session(killed, runs_of("fib", "cut", 500, {4.0, 4.01, 3.99}, 10)));

  const auto across = run_history(gate("base", "new"));
  EXPECT_EQ(across.exit_code, kExitComparedNothing) << across.out << across.err;
  EXPECT_NE(across.out.find("not compared across machines: base on m1, new on m2"),
            std::string::npos)
      << across.out;

  HistoryRequest only_m2 = gate("base", "new");
  only_m2.machine = "m2";
  const auto unknown_there = run_history(only_m2);
  EXPECT_EQ(unknown_there.exit_code, 2);
  EXPECT_EQ(unknown_there.err, db_.string() + ": unknown label \"base\" (known: new)\n");
  HistoryRequest nowhere = request();
  nowhere.machine = "m3";
  EXPECT_EQ(run_history(nowhere).err,
            db_.string() + ": no runs on machine \"m3\" (known: \"\", \"m1\", \"m2\")\n");

  const auto unfinished = run_history(gate("base", "cut"));
  EXPECT_EQ(unfinished.exit_code, 2);
  EXPECT_EQ(unfinished.err, db_.string() +
                                ": label \"cut\" only in incomplete sessions; "
                                "--include-incomplete judges it\n");
  HistoryRequest asked = gate("base", "cut");
  asked.include_incomplete = true;
  const auto judged = run_history(asked);
  EXPECT_EQ(judged.exit_code, 1) << judged.out;
  EXPECT_NE(judged.out.find("FAILED: fib: slower than base by at least "), std::string::npos)
      << judged.out;

  HistoryRequest latest = request();
  latest.last_labels = 2;
  const auto two = run_history(latest);
  EXPECT_EQ(two.exit_code, 0) << two.err;
  for (const char* left_out : {"  two ", "  copy ", "  three ", "  cut "}) {
    EXPECT_EQ(two.out.find(left_out), std::string::npos) << left_out << "\n" << two.out;
  }
  EXPECT_NE(two.out.find("  base "), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("  new "), std::string::npos) << two.out;
}

// Gathered run by run from each_run, a store's series are what
// group_by_label makes of its runs: the labels in the one order (a
// compare's two labels sharing a time included), each with its module,
// first run, failures and values in time order, for each metric at once.
// Read in parts on several connections, a range of sessions each, and
// merged, they are the same: a later session's earlier runs and failure
// included.
TEST_F(HistoryCommandTest, SeriesGatheredRunByRunAreThoseOfTheGroupedRuns) {
  auto store = Store::open(db_, OpenMode::MustExist);
  ASSERT_TRUE(store);
  Session m1, m2;
  m1.machine = "m1";
  m2.machine = "m2";
  auto simulated = runs_of("fib", "sim", 400, {0}, 3);
  for (std::size_t i = 0; i < simulated.size(); ++i) {
    simulated[i].measured.simulated = true;
    simulated[i].measured.sim_instructions = 1000 + i;
  }
  auto later_fail = failed("fib", "base", 330);
  later_fail.failure = "exit status 3";
  auto earlier_fail = failed("fib", "base", 310);
  earlier_fail.failure = "exit status 9";
  ASSERT_TRUE(store->append_session(
      m1, concat({runs_of("sort", "base", 300, {4.0, 4.2}, 4),
                  runs_of("fib", "base", 300, {2.0}, 3), runs_of("fib", "new", 300, {2.2}, 3),
                  {later_fail, failed("fib", "base", 320)},
                  as_warmups({failed("sort", "new", 305)}), runs_of("sort", "new", 301, {4.4}, 3),
                  simulated})));
  ASSERT_TRUE(store->append_session(m2, runs_of("fib", "new", 500, {9.0, 8.0}, 4)));
  ASSERT_TRUE(store->append_session(
      m1, concat({runs_of("fib", "base", 290, {1.9}, 2), {earlier_fail},
                  runs_of("sort", "new", 302, {4.5}, 2)})));

  const std::vector<bench::Metric> metrics = {bench::Metric::Runtime,
                                              bench::Metric::SimInstructions};
  const auto runs = store->runs({});
  ASSERT_TRUE(runs);
  const auto expect_grouped = [&](const auto& gathered, const std::string& how) {
    ASSERT_EQ(gathered.size(), metrics.size()) << how;
    for (std::size_t m = 0; m < metrics.size(); ++m) {
      const auto grouped = results::group_by_label(*runs, metrics[m]);
      ASSERT_EQ(gathered[m].size(), grouped.size()) << how;
      for (const auto& [key, labels] : grouped) {
        const auto& other = gathered[m].at(key);
        ASSERT_EQ(other.size(), labels.size()) << how << ": " << key.benchmark << " on "
                                               << key.machine;
        for (std::size_t i = 0; i < labels.size(); ++i) {
          const std::string where =
              how + ": " + key.benchmark + " on " + key.machine + " " + labels[i].label;
          EXPECT_EQ(other[i].label, labels[i].label) << where;
          EXPECT_EQ(other[i].module_sha256, labels[i].module_sha256) << where;
          EXPECT_EQ(other[i].first_time, labels[i].first_time) << where;
          EXPECT_EQ(other[i].values, labels[i].values) << where;
          EXPECT_EQ(other[i].failed, labels[i].failed) << where;
          EXPECT_EQ(other[i].first_failure, labels[i].first_failure) << where;
        }
      }
    }
  };
  results::SeriesGatherer gatherer(metrics);
  ASSERT_TRUE(store->each_run({}, [&](const StoredRun& run) { gatherer.add(run); }));
  const auto gathered = gatherer.finish();
  expect_grouped(gathered, "one gatherer");
  for (unsigned connections : {1u, 2u, 3u, 8u}) {
    const auto parts = results::gather_series(
        *store, [&] { return Store::open(db_, OpenMode::MustExist); }, {}, metrics, connections);
    ASSERT_TRUE(parts);
    expect_grouped(*parts, std::to_string(connections) + " connections");
  }
  // On m1 base before new (one time, one session, base appended first),
  // then sim.
  std::vector<std::string> order;
  for (const auto& label : gathered[0].at({"fib", "m1"})) order.push_back(label.label);
  EXPECT_EQ(order, (std::vector<std::string>{"base", "new", "sim"}));
  const auto fib_base = gathered[0].at({"fib", "m1"}).front();
  EXPECT_EQ(fib_base.failed, 3u);
  EXPECT_EQ(fib_base.first_failure, "exit status 9");
}

// Gathered one run at a time in the store's order by benchmark, the
// history's runs are what group_by_label and benchmark_noise make of them
// held whole: the one order of labels (a compare's labels sharing a time,
// first seen in different benchmarks, included), each label's module,
// values, overheads, failures and output hashes, and the noise of modules
// measured in several sessions.
TEST_F(HistoryCommandTest, HistoryGatheredRunByRunIsThatOfTheRunsHeld) {
  auto store = Store::open(db_, OpenMode::MustExist);
  ASSERT_TRUE(store);
  Session m1, m2, again;
  m1.machine = "m1";
  m2.machine = "m2";
  again.machine = "m1";
  auto simulated = runs_of("fib", "sim", 400, {0}, 3);
  for (std::size_t i = 0; i < simulated.size(); ++i) {
    simulated[i].measured.simulated = true;
    simulated[i].measured.sim_instructions = 1000 + i;
  }
  auto hashed = runs_of("sort", "new", 301, {4.4, 4.5}, 6);
  for (std::size_t i = 0; i < hashed.size(); ++i) hashed[i].output_hash = i % 2 ? "aa" : "bb";
  // "new" is first seen in fib, "base" in sort, at one time in one session.
  ASSERT_TRUE(store->append_session(
      m1, concat({runs_of("sort", "base", 300, {4.0}, 6), runs_of("fib", "new", 300, {2.2, 2.3}, 6),
                  runs_of("fib", "base", 302, {2.0, 2.1}, 6),
                  {failed("fib", "base", 320), failed("fib", "base", 310)},
                  as_warmups({failed("sort", "new", 305)}), hashed, simulated})));
  ASSERT_TRUE(store->append_session(again, runs_of("fib", "base", 600, {2.4, 2.2, 2.3}, 6)));
  ASSERT_TRUE(store->append_session(m2, runs_of("fib", "new", 500, {9.0, 8.0}, 4)));

  const auto runs = store->runs({});
  ASSERT_TRUE(runs);
  for (const bench::Metric metric : {bench::Metric::Runtime, bench::Metric::SimInstructions}) {
    HistoryGatherer gatherer(metric);
    ASSERT_TRUE(store->each_run_by_benchmark({}, [&](const StoredRun& run) { gatherer.add(run); }));
    const auto grouped = group_by_label(*runs, metric);
    const auto gathered = gatherer.grouped();
    ASSERT_EQ(gathered.size(), grouped.size());
    for (const auto& [key, labels] : grouped) {
      const auto& other = gathered.at(key);
      ASSERT_EQ(other.size(), labels.size()) << key.benchmark << " on " << key.machine;
      for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::string where = key.benchmark + " on " + key.machine + " " + labels[i].label;
        EXPECT_EQ(other[i].label, labels[i].label) << where;
        EXPECT_EQ(other[i].module_sha256, labels[i].module_sha256) << where;
        EXPECT_EQ(other[i].first_time, labels[i].first_time) << where;
        EXPECT_EQ(other[i].values, labels[i].values) << where;
        EXPECT_EQ(other[i].overheads, labels[i].overheads) << where;
        EXPECT_EQ(other[i].failed, labels[i].failed) << where;
        EXPECT_EQ(other[i].first_failure, labels[i].first_failure) << where;
        EXPECT_EQ(other[i].output_hashes, labels[i].output_hashes) << where;
      }
    }
    const auto held = benchmark_noise(*runs, 1.0);
    const auto noise = gatherer.noise(1.0);
    ASSERT_EQ(noise.size(), held.size());
    for (std::size_t i = 0; i < held.size(); ++i) {
      const std::string where = held[i].benchmark + " on " + held[i].machine;
      EXPECT_EQ(noise[i].benchmark, held[i].benchmark) << where;
      EXPECT_EQ(noise[i].machine, held[i].machine) << where;
      EXPECT_EQ(noise[i].modules, held[i].modules) << where;
      EXPECT_EQ(noise[i].sessions, held[i].sessions) << where;
      EXPECT_EQ(noise[i].session_spread_percent, held[i].session_spread_percent) << where;
      EXPECT_EQ(noise[i].run_spread_percent, held[i].run_spread_percent) << where;
      EXPECT_EQ(noise[i].noisy, held[i].noisy) << where;
      EXPECT_EQ(noise[i].why, held[i].why) << where;
    }
    // fib's base measured in two sessions on m1: a spread to compare.
    const auto fib_m1 = std::find_if(held.begin(), held.end(), [](const BenchmarkNoise& n) {
      return n.benchmark == "fib" && n.machine == "m1";
    });
    ASSERT_NE(fib_m1, held.end());
    EXPECT_EQ(fib_m1->modules, 1u);
  }
  // new before base in both benchmarks: at one time in one session, fib's
  // run of new comes before sort's of base, though appended after it.
  for (const char* benchmark : {"fib", "sort"}) {
    HistoryGatherer gatherer(bench::Metric::Runtime);
    ASSERT_TRUE(store->each_run_by_benchmark({}, [&](const StoredRun& run) { gatherer.add(run); }));
    const auto grouped = gatherer.grouped();
    std::vector<std::string> order;
    for (const auto& label : grouped.at({benchmark, "m1"})) order.push_back(label.label);
    EXPECT_EQ(order.front(), "new") << benchmark;
  }
}

TEST_F(HistoryCommandTest, HistoryInEveryFormat) {
  const auto terminal = run_history(request());
  EXPECT_EQ(terminal.exit_code, 0) << terminal.err;
  for (std::string_view expected : {"fib  ▁▁█\n", "  two ", "  copy ", "  three ", "slower\n",
                                    "no significant difference\n", "unpaired"}) {
    EXPECT_NE(terminal.out.find(expected), std::string::npos) << expected << "\n" << terminal.out;
  }

  HistoryRequest as_json = request();
  as_json.format = HistoryFormat::Json;
  as_json.html = dir_ / "history.html";
  const auto json = run_history(as_json);
  EXPECT_EQ(json.exit_code, 0) << json.err;
  const auto parsed = nlohmann::json::parse(json.out);
  EXPECT_EQ(parsed["benchmarks"][0]["labels"].size(), 3u);
  std::ifstream html(*as_json.html);
  const std::string page{std::istreambuf_iterator<char>(html), std::istreambuf_iterator<char>()};
  EXPECT_EQ(occurrences(page, "data-plot=\"history\""), 1u);
  EXPECT_NE(page.find("<code>ixo-bench compare</code>"), std::string::npos);
  EXPECT_EQ(page.find('`'), std::string::npos) << "a Markdown mark printed on the page";

  HistoryRequest named = request();
  named.benchmarks = {"fib", "nope"};
  const auto missing = run_history(named);
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err, db_.string() + ": no runs of benchmark \"nope\"\n");
}

TEST_F(HistoryCommandTest, AMissingDatabaseIsAnErrorAndStaysMissing) {
  HistoryRequest r = request();
  r.db = dir_ / "typo.db";
  const auto outcome = run_history(r);
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_EQ(outcome.err, r.db.string() + ": no such file\n");
  EXPECT_FALSE(fs::exists(r.db));
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(HistoryCommandTest, FilesThatAreNotWholeDatabasesAreReportedUnchanged) {
  const std::string valid = read_bytes(db_);
  ASSERT_GE(valid.size(), 5u * 4096);
  const struct {
    const char* name;
    std::string bytes;
    std::string complaint;
  } kCases[] = {
      {"garbage.db", std::string(8192, '\x5a'), ": not an SQLite database; left unchanged\n"},
      // The last page of the runs table overwritten: reading meets it.
      {"scribbled.db", valid.substr(0, valid.size() - 4096) + std::string(4096, '\xa5'),
       ": database is corrupt (database disk image is malformed); left unchanged\n"},
  };
  for (const auto& c : kCases) {
    HistoryRequest r = request();
    r.db = dir_ / c.name;
    {
      std::ofstream out(r.db, std::ios::binary);
      out << c.bytes;
    }
    const auto outcome = run_history(r);
    EXPECT_EQ(outcome.exit_code, 2) << c.name;
    EXPECT_EQ(outcome.err, r.db.string() + c.complaint);
    EXPECT_TRUE(read_bytes(r.db) == c.bytes) << c.name << " was changed";
    EXPECT_FALSE(fs::exists(r.db.string() + "-wal")) << c.name;
  }
}

}  // namespace
}  // namespace ixo::results
