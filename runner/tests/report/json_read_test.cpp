// A saved report read back: what it renders again is byte for byte what was
// saved, and a file that is not a report is refused with its reason.
#include "runner/report/json_read.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <tuple>

#include "runner/compare/judge.hpp"
#include "runner/report/json.hpp"
#include "runner/report/terminal.hpp"
#include "runner/tests/support/made_up_results.hpp"

namespace ixo::bench {
namespace {

using test::made_up_comparison;

std::string terminal(const Results& r) {
  return render_header(r) + render_runtime_table(r) + render_failures(r) + render_comparison(r) +
         render_metrics(r) + render_function_changes(r);
}

TEST(ReportJsonReadTest, RendersAgainWhatWasSaved) {
  const Results saved = made_up_comparison();
  const std::string json = render_json(saved);
  auto read = parse_json_report(json);
  ASSERT_TRUE(read) << read.error();
  judge_saved(*read);
  EXPECT_EQ(render_json(*read), json);
  EXPECT_EQ(terminal(*read), terminal(saved));
  ASSERT_FALSE(read->comparisons[0].pairs[0].functions.empty());
  EXPECT_EQ(read->comparisons[0].pairs[0].functions[0].name, "work");
}

// A pair whose window is in doubt reads back with its reason, and judged
// again from its runs renders the same file.
TEST(ReportJsonReadTest, ReadsBackAWindowInDoubt) {
  Results saved = made_up_comparison();
  for (ixo::bench::Run& run : saved.runs) {
    if (run.benchmark != 2 || run.outcome != Outcome::Ok || run.simulated) continue;
    run.overhead_ms = 8 + 0.01 * static_cast<double>(run.round % 3);
    run.wall_ms = run.runtime_ms + run.overhead_ms;
  }
  compute_stats(saved);
  judge_pairs(saved);
  const std::optional<std::string>& doubt = saved.comparisons[0].pairs[0].window_doubt;
  ASSERT_TRUE(doubt.has_value());
  const std::string json = render_json(saved);
  auto read = parse_json_report(json);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->comparisons[0].pairs[0].window_doubt, doubt);
  EXPECT_FALSE(read->comparisons[0].pairs[1].window_doubt.has_value());
  judge_saved(*read);
  EXPECT_EQ(render_json(*read), json);
}

// Before schema 3 a compare held its one comparison as an object.
TEST(ReportJsonReadTest, ReadsTheOneComparisonOfAnOlderSchema) {
  nlohmann::json doc = nlohmann::json::parse(render_json(made_up_comparison()));
  doc["schema_version"] = 2;
  doc["comparison"] = doc["comparisons"][0];
  doc["comparison"].erase("build");
  doc.erase("comparisons");
  auto read = parse_json_report(doc.dump());
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->comparisons.size(), 1u);
  EXPECT_EQ(read->comparisons[0].build, "B");
  EXPECT_EQ(read->comparisons[0].suite_b, "b");
  EXPECT_EQ(read->comparisons[0].pairs.size(), made_up_comparison().comparisons[0].pairs.size());
}

TEST(ReportJsonReadTest, JudgesAgainUnderAnotherThreshold) {
  auto read = parse_json_report(render_json(made_up_comparison()));
  ASSERT_TRUE(read) << read.error();
  judge_saved(*read);
  const MetricJudgement* decided = deciding(read->comparisons[0].pairs[0], read->options);
  ASSERT_TRUE(decided != nullptr && decided->ratio);
  // fib's B runs take 0.2 ms more than A's: slower at 2 %, not at 50 %.
  EXPECT_EQ(decided->verdict, Verdict::Slower);
  read->options.threshold_percent = 50;
  judge_pairs(*read);
  decided = deciding(read->comparisons[0].pairs[0], read->options);
  ASSERT_NE(decided, nullptr);
  EXPECT_EQ(decided->verdict, Verdict::NoDifference);
}

// A file the runner wrote before the metrics came (schema 1): the same
// tables as that runner printed.
TEST(ReportJsonReadTest, ReadsAFileOfSchemaOne) {
  auto read = read_json_report(std::string(IXO_SOURCE_DIR) +
                               "/runner/tests/report/fixtures/schema1_compare.json");
  ASSERT_TRUE(read) << read.error();
  judge_saved(*read);
  EXPECT_EQ(
      render_runtime_table(*read),
      "benchmark  runs      min   median    mean        σ      MAD     p90     max  outliers  "
      "overhead  distribution\n"
      "A: steady     3  73.0 µs  92.0 µs  104 µs  38.4 µs  19.0 µs  136 µs  147 µs         0   "
      "2.88 ms  █   █          █\n"
      "B: steady     3  73.0 µs  90.0 µs  117 µs  61.5 µs  17.0 µs  168 µs  187 µs         1   "
      "4.31 ms  █ █            █\n");
  const std::string comparison = render_comparison(*read);
  // Judged again by today's rule: three rounds are tested too, and since
  // no change of any size could pass the test in three, they are too few.
  EXPECT_NE(
      comparison.find("steady           92.0 µs   90.0 µs  1.076  [0.182, 6.346]      0.8927  "
                      "too few runs (identical modules: A/A control)\n"),
      std::string::npos)
      << comparison;
}

// Whatever way a run ended, the runner's own file reads back with it.
TEST(ReportJsonReadTest, ReadsEveryOutcomeTheRunnerWrites) {
  constexpr std::size_t kFailedRun = 4 * 4 + 3;  // B's sort in round 4
  for (Outcome outcome : every_outcome()) {
    Results saved = made_up_comparison();
    ASSERT_EQ(saved.runs[kFailedRun].outcome, Outcome::Signal);
    saved.runs[kFailedRun].outcome = outcome;
    saved.benchmarks[3].failure->outcome = outcome;
    auto read = parse_json_report(render_json(saved));
    ASSERT_TRUE(read) << outcome_key(outcome) << ": " << read.error();
    EXPECT_EQ(read->runs[kFailedRun].outcome, outcome) << outcome_key(outcome);
    EXPECT_EQ(read->benchmarks[3].failure->outcome, outcome) << outcome_key(outcome);
  }
}

// Every metric of the model's table is written in its own type and read
// back unchanged: a count past what a double holds keeps its last digit.
TEST(ReportJsonReadTest, ReadsBackEveryMetricOfTheTable) {
  Results saved = made_up_comparison();
  for (bool simulated : {false, true}) {
    bench::Run& run = saved.runs[simulated ? 1 : 0];
    run.simulated = simulated;
    std::uint64_t distinct = (std::uint64_t{1} << 60) + 1;
    for (const MetricInfo& row : kMetrics) {
      set_field(row, run,
                is_integer_field(row) ? MetricNumber(distinct++)
                                      : MetricNumber(0.001 * double(distinct++ % 997)));
    }
  }
  auto read = parse_json_report(render_json(saved));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->runs[0], saved.runs[0]);
  EXPECT_EQ(read->runs[1], saved.runs[1]);
}

TEST(ReportJsonReadTest, RefusesWhatIsNotAReport) {
  const std::string good = render_json(made_up_comparison());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"{", "not valid JSON"},
      {"[1, 2]", "not a JSON object"},
      {"{\"benchmarks\": []}", "no schema_version: not an ixo-bench report"},
      {replaced(fmt::format("\"schema_version\": {}", kReportSchemaVersion),
                fmt::format("\"schema_version\": {}", kReportSchemaVersion + 1)),
       fmt::format("schema_version {} (this ixo-bench reads 1 to {})", kReportSchemaVersion + 1,
                   kReportSchemaVersion)},
      {replaced("\"benchmark\": 3", "\"benchmark\": 9"), "a run of benchmark 9, of 4 benchmarks"},
      {replaced("\"outcome\": \"signal\"", "\"outcome\": \"odd\""),
       "sort: unknown outcome \"odd\""},
      {replaced("\"runs\": [", "\"runs\": 3, \"x\": ["), "malformed report: "},
      // Casting these to the fields' integers was undefined or read -1 as
      // the largest index.
      {replaced("\"runs\": 8", "\"runs\": 1e30"),
       "malformed report: \"runs\" is 1e+30, not a whole number in [-2147483648, 2147483647]"},
      {replaced("\"runs\": 8", "\"runs\": 8.5"), "malformed report: \"runs\" is 8.5"},
      {replaced("\"benchmark\": 3", "\"benchmark\": -1"), "malformed report: \"benchmark\" is -1"},
      {replaced("\"cpus\": [", "\"cpus\": [1e10, "), "malformed report: \"cpus\" is 10000000000.0"},
  };
  for (const auto& c : cases) {
    auto read = parse_json_report(c.text);
    ASSERT_FALSE(read) << c.message;
    EXPECT_EQ(read.error().substr(0, c.message.size()), c.message) << c.text.substr(0, 200);
  }
}

}  // namespace
}  // namespace ixo::bench
