// A saved report read back: what it renders again is byte for byte what was
// saved, and a file that is not a report is refused with its reason.
#include "runner/report/json_read.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <tuple>

#include "runner/compare/judge.hpp"
#include "runner/report/json.hpp"
#include "runner/report/terminal.hpp"

namespace ixo::bench {
namespace {

// Two suites of two benchmarks, nine rounds, one failed run and a failure.
Results comparison_results() {
  Results r;
  r.command = "compare";
  r.started_utc = "2026-01-02T03:04:05Z";
  r.options.host = "build/host";
  r.options.runs = 8;
  r.options.warmup = 1;
  r.options.seed = 7;
  r.options.threshold_percent = 2;
  r.options.cpus = {1, 2};
  r.options.arguments = {"a", "b"};
  r.environment.cpu_model = "Some CPU \"quoted\"";
  r.environment.cpu_count = 4;
  r.environment.kernel = "Linux 6";
  r.environment.governor = "performance";
  r.environment.load[0] = 0.5;
  r.environment.affinity = {0, 1, 2, 3};
  r.environment.counters_reason = "perf_event_paranoid is 3";
  r.environment.warnings = {"warning: something"};
  const char* names[] = {"fib", "sort"};
  for (const char* suite : {"A", "B"}) {
    for (const char* name : names) {
      BenchmarkResult b;
      b.benchmark.name = name;
      b.benchmark.dir = std::string("/s/") + suite + "/" + name;
      b.benchmark.module = b.benchmark.dir / "libapp.so";
      b.benchmark.input = b.benchmark.dir / "input.txt";
      b.suite = suite;
      r.benchmarks.push_back(b);
    }
  }
  for (std::size_t round = 0; round < 9; ++round) {
    for (std::size_t i = 0; i < 4; ++i) {
      Run run;
      run.benchmark = i;
      run.round = round;
      run.order = r.runs.size();
      run.warmup = round == 0;
      run.runtime_ms = 1.0 + 0.1 * static_cast<double>(i) + 0.013 * static_cast<double>(round * i);
      run.wall_ms = run.runtime_ms + 3.25;
      run.overhead_ms = 3.25;
      run.user_ms = 1.5;
      run.sys_ms = 0.25;
      run.peak_rss_kib = 1200;
      run.instructions = 1000 + i;
      run.exit_status = 0;
      run.output_hash = 0xfedcba9876543210ull + i;
      if (i == 3 && round == 4) {
        run.outcome = Outcome::Signal;
        run.exit_status = -1;
        run.signal = 11;
        run.runtime_ms = 0;
        run.overhead_ms = 0;
        r.benchmarks[3].runs_failed = 1;
        r.benchmarks[3].failure =
            Failure{run.order, 5, Outcome::Signal, -1, 11, "| trace\n", 0, "", "", ""};
      } else if (!run.warmup) {
        ++r.benchmarks[i].runs_ok;
      }
      r.runs.push_back(run);
    }
  }
  // One run of each under the simulator, whose functions the file keeps
  // only as the pair's changes.
  for (std::size_t i = 0; i < 4; ++i) {
    Run run;
    run.benchmark = i;
    run.round = 9;
    run.order = r.runs.size();
    run.simulated = true;
    run.exit_status = 0;
    run.sim_instructions = 5000 + 10 * i;
    run.sim_cycles = 7000 + 10 * i;
    run.functions = {{"main", 100 + i}, {"work", 4000 + 10 * i}};
    r.runs.push_back(run);
  }
  r.options.sim_runs = 1;
  r.benchmarks[0].size = ModuleSize{1000, 20, 30};
  r.comparisons.emplace_back();
  r.comparisons[0].suite_a = "a";
  r.comparisons[0].suite_b = "b";
  r.comparisons[0].only_a = {"only_in_a"};
  for (auto [name, a, b, identical] : {std::tuple{"fib", 0, 2, false}, {"sort", 1, 3, true}}) {
    Pair pair;
    pair.name = name;
    pair.a = static_cast<std::size_t>(a);
    pair.b = static_cast<std::size_t>(b);
    pair.identical = identical;
    r.comparisons[0].pairs.push_back(pair);
  }
  compute_stats(r);
  judge_pairs(r);
  return r;
}

std::string terminal(const Results& r) {
  return render_header(r) + render_runtime_table(r) + render_failures(r) + render_comparison(r) +
         render_metrics(r) + render_function_changes(r);
}

TEST(ReportJsonReadTest, RendersAgainWhatWasSaved) {
  const Results saved = comparison_results();
  const std::string json = render_json(saved);
  auto read = parse_json_report(json);
  ASSERT_TRUE(read) << read.error();
  judge_saved(*read);
  EXPECT_EQ(render_json(*read), json);
  EXPECT_EQ(terminal(*read), terminal(saved));
  ASSERT_FALSE(read->comparisons[0].pairs[0].functions.empty());
  EXPECT_EQ(read->comparisons[0].pairs[0].functions[0].name, "work");
}

// Before schema 3 a compare held its one comparison as an object.
TEST(ReportJsonReadTest, ReadsTheOneComparisonOfAnOlderSchema) {
  nlohmann::json doc = nlohmann::json::parse(render_json(comparison_results()));
  doc["schema_version"] = 2;
  doc["comparison"] = doc["comparisons"][0];
  doc["comparison"].erase("build");
  doc.erase("comparisons");
  auto read = parse_json_report(doc.dump());
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->comparisons.size(), 1u);
  EXPECT_EQ(read->comparisons[0].build, "B");
  EXPECT_EQ(read->comparisons[0].suite_b, "b");
  EXPECT_EQ(read->comparisons[0].pairs.size(), comparison_results().comparisons[0].pairs.size());
}

TEST(ReportJsonReadTest, JudgesAgainUnderAnotherThreshold) {
  auto read = parse_json_report(render_json(comparison_results()));
  ASSERT_TRUE(read) << read.error();
  judge_saved(*read);
  ASSERT_TRUE(read->comparisons[0].pairs[0].ratio);
  // fib's B runs take 0.2 ms more than A's: slower at 2 %, not at 50 %.
  EXPECT_EQ(read->comparisons[0].pairs[0].verdict, Verdict::Slower);
  read->options.threshold_percent = 50;
  judge_pairs(*read);
  EXPECT_EQ(read->comparisons[0].pairs[0].verdict, Verdict::NoDifference);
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

TEST(ReportJsonReadTest, RefusesWhatIsNotAReport) {
  const std::string good = render_json(comparison_results());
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
      {replaced("\"schema_version\": 3", "\"schema_version\": 99"),
       "schema_version 99 (this ixo-bench reads 1 to 3)"},
      {replaced("\"benchmark\": 3", "\"benchmark\": 9"), "a run of benchmark 9, of 4 benchmarks"},
      {replaced("\"outcome\": \"signal\"", "\"outcome\": \"odd\""),
       "sort: unknown outcome \"odd\""},
      {replaced("\"runs\": [", "\"runs\": 3, \"x\": ["), "malformed report: "},
  };
  for (const auto& c : cases) {
    auto read = parse_json_report(c.text);
    ASSERT_FALSE(read) << c.message;
    EXPECT_EQ(read.error().substr(0, c.message.size()), c.message) << c.text.substr(0, 200);
  }
}

}  // namespace
}  // namespace ixo::bench
