// The pieces of the terminal report: histograms, alignment by characters
// and the names of endings.
#include "runner/report/terminal.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "runner/report/table.hpp"
#include "runner/results.hpp"
#include "runner/units.hpp"

namespace ixo::bench {
namespace {

TEST(ReportTerminalTest, BlockHistogram) {
  const struct {
    std::vector<std::size_t> counts;
    std::string expected;
  } cases[] = {
      {{0, 4, 8}, " ▄█"},
      {{1, 100}, "▁█"},  // one run still shows
      {{0, 0}, "  "},
      {{3}, "█"},
  };
  for (const auto& c : cases) EXPECT_EQ(block_histogram(c.counts), c.expected);
}

TEST(ReportTerminalTest, AlignsByCharactersNotBytes) {
  const std::string table = align_table({{"name", "σ"}, {"x", "12 µs"}, {"long name", "1 ms"}}, {});
  EXPECT_EQ(table,
            "name           σ\n"
            "x          12 µs\n"
            "long name   1 ms\n");
}

TEST(ReportTerminalTest, EndingNames) {
  EXPECT_EQ(ending_text(Outcome::Signal, -1, SIGSEGV), "killed by SIGSEGV");
  EXPECT_EQ(ending_text(Outcome::Signal, -1, SIGABRT), "killed by SIGABRT");
  EXPECT_EQ(ending_text(Outcome::ExitStatus, 3, 0), "exit status 3");
  EXPECT_EQ(ending_text(Outcome::NoRuntimeLine, 0, 0), "no runtime line");
}

// A failure in few words, for a line that names failures; a warm-up's says so.
TEST(ReportTerminalTest, FailureReasons) {
  auto failure = [](Outcome outcome, int exit_status, int signal, std::size_t line, bool warmup) {
    Failure f;
    f.outcome = outcome;
    f.exit_status = exit_status;
    f.signal = signal;
    f.line = line;
    f.warmup = warmup;
    return f;
  };
  const struct {
    Failure failure;
    std::string_view reason;
    std::string_view ending;
  } kCases[] = {
      {failure(Outcome::Signal, -1, SIGSEGV, 0, true), "crashed: SIGSEGV in warm-up",
       "killed by SIGSEGV in warm-up"},
      {failure(Outcome::Signal, -1, SIGABRT, 0, false), "crashed: SIGABRT", "killed by SIGABRT"},
      {failure(Outcome::ExitStatus, 3, 0, 0, false), "exit status 3", "exit status 3"},
      {failure(Outcome::OutputMismatch, 0, 0, 2, false), "outputs differ at line 2",
       "output mismatch"},
      {failure(Outcome::Timeout, -1, SIGKILL, 0, false), "timed out",
       "timed out, killed with its process group"},
      {failure(Outcome::OutputUnchecked, 0, 0, 0, true), "output not checked in warm-up",
       "output not checked in warm-up"},
      {failure(Outcome::Panic, 1, 0, 0, false), "module crashed (ixo_panic)",
       "module crash (ixo_panic)"},
  };
  Failure not_started = failure(Outcome::SpawnFailed, -1, 0, 0, false);
  not_started.start_error = "Too many open files";
  const Failure without_why = failure(Outcome::SpawnFailed, -1, 0, 0, false);
  const struct {
    Failure failure;
    std::string_view reason;
  } kNotStarted[] = {{not_started, "host did not start: Too many open files"},
                     {without_why, "host did not start"}};
  for (const auto& c : kCases) {
    EXPECT_EQ(failure_reason(c.failure), c.reason);
    EXPECT_EQ(ending_text(c.failure), c.ending);
  }
  for (const auto& c : kNotStarted) EXPECT_EQ(failure_reason(c.failure), c.reason);
}

TEST(ReportTerminalTest, DurationUnitsByMagnitude) {
  const struct {
    double ms;
    std::string expected;
  } cases[] = {{0.0123, "12.3 µs"}, {0.5, "500 µs"},  {1.5, "1.50 ms"},  {12.34, "12.3 ms"},
               {999, "999 ms"},     {1500, "1.50 s"}, {0.001, "1.00 µs"}};
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.ms), c.expected) << c.ms;
}

// The interval of one or two rounds has no width that means anything: a
// pair judged on so few never reached a precision, however narrow.
TEST(ReportTerminalTest, PrecisionIsNotReachedOnTooFewRounds) {
  const struct {
    std::vector<double> rounds;
    Interval ratio;
    std::string shown;
  } cases[] = {
      {{1.0},
       {1, 1, 1},
       "precision 1 %: 1 of 1 pairs fell short:\n"
       "  p  too few rounds for an interval (needs 3)  after 1 round\n"},
      {{1.0, 1.0, 1.0}, {1, 1, 1}, "precision 1 %: reached by every pair (3 to 3 rounds)\n"},
      {{0.9, 1.0, 1.1},
       {1, 0.9, 1.1},
       "precision 1 %: 1 of 1 pairs fell short:\n"
       "  p  half-width 10.00 %  after 3 rounds\n"},
  };
  for (const auto& c : cases) {
    Results results;
    results.options.precision_percent = 1;
    results.benchmarks.resize(2);
    Pair pair;
    pair.name = "p";
    pair.b = 1;
    MetricJudgement j;
    j.ratio = c.ratio;
    j.round_ratios = c.rounds;
    pair.metrics.push_back(j);
    results.comparisons.push_back({});
    results.comparisons.back().pairs.push_back(pair);
    EXPECT_EQ(render_precision(results), c.shown) << c.rounds.size();
  }
}

TEST(ReportTerminalTest, SummaryInHyperfinesWordsWithTheVerdict) {
  const struct {
    Metric metric;
    Interval ratio;
    Verdict verdict;
    std::string expected;
  } cases[] = {
      {Metric::Runtime,
       {1.23, 1.18, 1.28},
       Verdict::Slower,
       "fib: B ran 1.23 ± 0.05 times slower than A (slower)\n"},
      {Metric::Runtime,
       {0.5, 0.4, 0.625},
       Verdict::Faster,
       "fib: B ran 2.00 ± 0.45 times faster than A (faster)\n"},
      {Metric::Runtime,
       {1.004, 0.99, 1.03},
       Verdict::NoDifference,
       "fib: B ran 1.00 ± 0.02 times slower than A (no significant difference)\n"},
      {Metric::Instructions,
       {1.1, 1.1, 1.1},
       Verdict::Slower,
       "fib: B took 1.10 ± 0.00 times more instructions than A (slower)\n"},
  };
  for (const auto& c : cases) {
    Results results;
    results.options.metric = c.metric;
    Comparison comparison;
    Pair pair;
    pair.name = "fib";
    MetricJudgement j;
    j.metric = c.metric;
    j.ratio = c.ratio;
    j.verdict = c.verdict;
    pair.metrics.push_back(j);
    comparison.pairs.push_back(pair);
    Pair failed;
    failed.name = "crashed";  // no ratio: no line
    comparison.pairs.push_back(failed);
    results.comparisons.push_back(comparison);
    EXPECT_EQ(render_summary(results), c.expected);
  }
}

}  // namespace
}  // namespace ixo::bench
