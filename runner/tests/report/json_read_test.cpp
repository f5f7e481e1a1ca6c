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
#include "runner/results.hpp"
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
      {replaced("\"outcome\": \"signal\"", "\"outcome\": \"odd\""),
       "benchmarks[3].failure.outcome: \"odd\" is not an outcome"},
      {replaced("\"runs\": [", "\"runs\": 3, \"x\": ["), "runs: 3 is not an array"},
      {replaced("\"runs\": [", "\"runs\": {}, \"x\": ["), "runs: {} is not an array"},
      {replaced("\"runs\": [", "\"x\": ["), "runs: missing"},
      {replaced("\"host\": \"", "\"host\": 3, \"x\": \""), "options.host: 3 is not a string"},
  };
  for (const auto& c : cases) {
    auto read = parse_json_report(c.text);
    ASSERT_FALSE(read) << c.message;
    EXPECT_EQ(read.error().substr(0, c.message.size()), c.message) << c.text.substr(0, 200);
  }
}

// Every number is checked against its field's type and meaning before it
// is converted: a double cast to a long beyond its range is undefined, and
// -1 read as an index is the largest one. Each refusal names its place.
TEST(ReportJsonReadTest, RefusesANumberItsFieldCannotHold) {
  const nlohmann::json good = nlohmann::json::parse(render_json(made_up_comparison()));
  ASSERT_EQ(good["benchmarks"].size(), 4u);
  const std::string huge(132, '7');  // as a fuzzer found it: read as 7.8e131
  const struct {
    const char* pointer;
    std::string number;  // as the file spells it: JSON itself cannot hold 1e999
    std::string message;
  } kCases[] = {
      {"/runs/4/peak_rss_kib", huge, "runs[4].peak_rss_kib: 7.77778e+131 is not a size"},
      {"/runs/4/peak_rss_kib", "9223372036854775808",
       "runs[4].peak_rss_kib: 9223372036854775808 is not a size"},
      {"/runs/4/peak_rss_kib", "-1", "runs[4].peak_rss_kib: -1 is not a size"},
      {"/runs/0/instructions", "-3", "runs[0].instructions: -3 is not a count"},
      {"/runs/0/instructions", "12.5", "runs[0].instructions: 12.5 is not a count"},
      {"/benchmarks/1/runs_failed", "2.0", "benchmarks[1].runs_failed: 2.0 is not a count"},
      // The parser refuses what a double cannot hold, so no infinity comes in.
      {"/runs/0/runtime_ms", "1e999", "not valid JSON"},
      {"/runs/0/runtime_ms", "1e300", "runs[0].runtime_ms: 1e+300 is not a time of 0 to 1e12 ms"},
      {"/runs/0/runtime_ms", "-0.5", "runs[0].runtime_ms: -0.5 is not a time of 0 to 1e12 ms"},
      {"/runs/0/overhead_ms", "-1e300",
       "runs[0].overhead_ms: -1e+300 is not a time of -1e12 to 1e12 ms"},
      {"/runs/0/exit_status", "300", "runs[0].exit_status: 300 is not an exit status"},
      {"/runs/0/benchmark", "4", "runs[0].benchmark: 4 is not one of the file's 4 benchmarks"},
      {"/runs/0/benchmark", "-1", "runs[0].benchmark: -1 is not one of the file's 4 benchmarks"},
      {"/comparisons/0/pairs/0/b", "7",
       "comparisons[0].pairs[0].b: 7 is not one of the file's 4 benchmarks"},
      {"/benchmarks/1/size/text", "1e20", "benchmarks[1].size.text: 1e+20 is not a size"},
      {"/benchmarks/1/runs_ok", "-2", "benchmarks[1].runs_ok: -2 is not a count"},
      {"/machine/cpu_count", "-4", "machine.cpu_count: -4 is not a count"},
      {"/machine/load_average/1", "-1", "machine.load_average[1]: -1 is not a load average"},
      {"/options/cpus", "[2, 1e10]", "options.cpus[1]: 1e+10 is not a CPU's number"},
      {"/options/runs", "1e30", "options.runs: 1e+30 is not a number of runs from 1 to 1000000"},
      {"/options/runs", "8.5", "options.runs: 8.5 is not a number of runs from 1 to 1000000"},
      {"/options/seed", "-1", "options.seed: -1 is not a seed"},
      {"/options/threshold_percent", "-2",
       "options.threshold_percent: -2 is not a percentage of 0 or more"},
  };
  for (const auto& c : kCases) {
    nlohmann::json doc = good;
    doc[nlohmann::json::json_pointer(c.pointer)] = "@number@";
    std::string text = doc.dump();
    text.replace(text.find("\"@number@\""), 10, c.number);
    auto read = parse_json_report(text);
    ASSERT_FALSE(read) << c.pointer << " = " << c.number;
    EXPECT_EQ(read.error(), c.message);
  }
}

// The file a fuzzer stopped on: a run's peak memory of 132 digits.
TEST(ReportJsonReadTest, RefusesTheFuzzersHugePeakMemory) {
  auto read = read_json_report(std::string(IXO_SOURCE_DIR) +
                               "/runner/tests/report/fixtures/huge_peak_rss.json");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find(": runs[4].peak_rss_kib: 1.31126e+131 is not a size"),
            std::string::npos)
      << read.error();
}

}  // namespace
}  // namespace ixo::bench
