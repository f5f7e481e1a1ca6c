// ixo-bench compare on the exact metrics: builds whose work differs by
// exactly 0.2 % and 1 % (twice and ten times the exact threshold) are
// called slower with the right ratio, an A/A pair of different bytes gives
// ratio 1, and the per-function list names the functions whose work moved.
// Under callgrind everywhere; the window's counts as a scripted host reports
// them to a runner whose counters the tests' interposer stands in for, so on
// every machine.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "runner/model.hpp"
#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::uint64_t kIterations = 2'000'000;  // of work_base; two instructions each

// Suite A holds the base build under each name, suite B the build compared with it.
struct Suites {
  TempDir a, b;
  Suites() {
    const struct {
      const char* name;
      const char* b_build;
    } pairs[] = {{"aa", "work_same"}, {"plus_0_2", "work_plus_0_2"}, {"plus_1", "work_plus_1"}};
    for (const auto& p : pairs) {
      a.add_benchmark(p.name, "metrics/work_base");
      b.add_benchmark(p.name, std::string("metrics/") + p.b_build);
    }
    a.add_benchmark("functions", "metrics/functions_a");
    b.add_benchmark("functions", "metrics/functions_b");
  }
};

const json& pair_named(const json& doc, const std::string& name) {
  for (const json& p : doc["comparisons"][0]["pairs"]) {
    if (p["name"] == name) return p;
  }
  static const json none;
  ADD_FAILURE() << "no pair " << name;
  return none;
}

double median_of(const json& doc, const json& pair, const char* side, const char* key) {
  return doc["benchmarks"][pair[side].get<std::size_t>()]["stats"][key]["median"].get<double>();
}

struct Sensitivity {
  const char* name;
  double ratio;
  double tolerance;
  const char* verdict;
};

// The three pairs judged on one metric, each row's ratio to its tolerance.
void expect_sensitivity(const json& doc, const char* key, bool exact) {
  const Sensitivity rows[] = {
      {"aa", 1.0, 1e-6, "no significant difference"},
      {"plus_0_2", 1.002, 1e-4, "slower"},
      {"plus_1", 1.01, 1e-4, "slower"},
  };
  for (const Sensitivity& row : rows) {
    SCOPED_TRACE(row.name);
    const json& p = pair_named(doc, row.name);
    EXPECT_FALSE(p["identical"].get<bool>());
    EXPECT_NEAR(p["ratio"]["estimate"].get<double>(), row.ratio, row.tolerance);
    EXPECT_EQ(p["verdict"], row.verdict);
    const json& m = p["metrics"][key];
    EXPECT_EQ(m["exact"].get<bool>(), exact);
    EXPECT_NEAR(m["ratio"].get<double>(), row.ratio, row.tolerance);
    EXPECT_EQ(m["verdict"], row.verdict);
    EXPECT_EQ(m["threshold_percent"], 0.1);
  }
}

TEST(MetricsTest, SimulatedInstructionsSeeTwoTenthsOfAPercentExactly) {
  Suites suites;
  const auto json_path = suites.a.path() / "r.json";
  const BenchRun run =
      run_bench({"compare", "--metric", "sim-instructions", "--runs", "2", "--warmup", "0",
                 "--json", json_path.string(), suites.a.path().string(), suites.b.path().string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("judged on sim-instructions, threshold 0.1 %"), std::string::npos)
      << run.out;
  const json doc = json::parse(read_file(json_path));
  EXPECT_EQ(doc["schema_version"], kReportSchemaVersion);
  EXPECT_EQ(doc["options"]["sim_runs"], 2);
  EXPECT_EQ(doc["comparisons"][0]["metric"], "sim-instructions");
  expect_sensitivity(doc, "sim_instructions", true);

  // The window holds the loop and a small constant of its own: the builds
  // differ by exactly two instructions a turn, and the base's count is its
  // turns' and a few hundred more, not the loader's hundreds of thousands.
  const json& plus_1 = pair_named(doc, "plus_1");
  const double a = median_of(doc, plus_1, "a", "sim_instructions");
  const double b = median_of(doc, plus_1, "b", "sim_instructions");
  EXPECT_EQ(b - a, 2.0 * 20'000);
  EXPECT_GT(a, 2.0 * kIterations);
  EXPECT_LT(a - 2.0 * kIterations, 1000);
  // Two simulated runs of each, beside the native ones, in the same rounds.
  std::size_t simulated = 0;
  for (const json& r : doc["runs"]) simulated += r["simulated"].get<bool>() ? 1 : 0;
  EXPECT_EQ(simulated, 8u * 2);
}

TEST(MetricsTest, TheFunctionsWhoseWorkMovedComeFirstWithTheirSigns) {
  Suites suites;
  const auto json_path = suites.a.path() / "r.json";
  const auto html_path = suites.a.path() / "r.html";
  const BenchRun run =
      run_bench({"compare", "--metric", "sim-instructions", "--sim-runs", "1", "--runs", "1",
                 "--warmup", "0", "--json", json_path.string(), "--html", html_path.string(),
                 suites.a.path().string(), suites.b.path().string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const json doc = json::parse(read_file(json_path));
  const json& functions = pair_named(doc, "functions")["functions"];
  ASSERT_GE(functions.size(), 2u) << functions.dump();
  // grow_me 100,000 -> 250,000 turns, shrink_me 300,000 -> 200,000.
  EXPECT_EQ(functions[0]["name"], "grow_me");
  EXPECT_GT(functions[0]["b"].get<double>(), functions[0]["a"].get<double>());
  EXPECT_NEAR(functions[0]["ratio"].get<double>(), 2.5, 1e-4);
  EXPECT_EQ(functions[1]["name"], "shrink_me");
  EXPECT_LT(functions[1]["b"].get<double>(), functions[1]["a"].get<double>());
  EXPECT_NEAR(functions[1]["ratio"].get<double>(), 2.0 / 3, 1e-4);
  for (const json& f : functions) EXPECT_NE(f["name"], "stay_same");
  EXPECT_NE(run.out.find("functions: the functions whose simulated instructions changed most"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("+300,000"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("-200,000"), std::string::npos) << run.out;
  // The page lists them too, the grown function first and marked so.
  const std::string page = read_file(html_path);
  const auto table = page.find("<table class=\"functions\" data-benchmark=\"functions\">");
  ASSERT_NE(table, std::string::npos);
  const auto grow = page.find("<td>grow_me</td>", table);
  const auto shrink = page.find("<td>shrink_me</td>", table);
  ASSERT_NE(grow, std::string::npos);
  ASSERT_NE(shrink, std::string::npos);
  EXPECT_LT(grow, shrink);
  EXPECT_NE(page.find("+300,000", grow), std::string::npos);
  EXPECT_NE(page.find("−200,000", shrink), std::string::npos);
}

// The window's counts as a host that counts in hardware reports them: a
// few instructions astray from run to run, so judged on the rounds, never
// as exact. B's counts are A's times the pair's ratio.
std::vector<std::string> window_runs(double ratio) {
  constexpr std::int64_t kStray[] = {0, 2, -1, 1, -2, 0, 1, -1, 2};
  std::vector<std::string> lines;
  for (const std::int64_t stray : kStray) {
    const auto instructions = static_cast<std::uint64_t>(
        std::llround(static_cast<double>(2 * kIterations + 300) * ratio) + stray);
    lines.push_back("1.0 window instructions=" + std::to_string(instructions) +
                    " cycles=" + std::to_string(instructions / 2));
  }
  return lines;
}

TEST(MetricsTest, WindowInstructionsSeeTwoTenthsOfAPercent) {
  TempDir a, b;
  const struct {
    const char* name;
    const char* b_build;
    double ratio;
  } pairs[] = {{"aa", "work_same", 1.0},
               {"plus_0_2", "work_plus_0_2", 1.002},
               {"plus_1", "work_plus_1", 1.01}};
  for (const auto& p : pairs) {
    a.add_scripted(p.name, window_runs(1.0), "metrics/work_base");
    b.add_scripted(p.name, window_runs(p.ratio), std::string("metrics/") + p.b_build);
  }
  const auto json_path = a.path() / "r.json";
  const BenchRun run = run_bench_counting(
      {"compare", "--host", scripted_host(), "--metric", "instructions", "--runs", "8", "--warmup",
       "1", "--json", json_path.string(), a.path().string(), b.path().string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const json doc = json::parse(read_file(json_path));
  const json& aa = pair_named(doc, "aa");
  EXPECT_TRUE(aa["metrics"]["instructions"]["spread_percent"].is_number());
  expect_sensitivity(doc, "instructions", false);
}

TEST(MetricsTest, HistoryAndTheGateJudgeAnyMetricStoredPerRun) {
  TempDir dir;
  const std::string db = (dir.path() / "results.db").string();
  for (const auto& [label, build] :
       {std::pair{"base", "work_base"}, {"plus_0_2", "work_plus_0_2"}, {"plus_1", "work_plus_1"}}) {
    TempDir suite;
    const auto bench = suite.add_benchmark("work", std::string("metrics/") + build);
    const BenchRun run =
        run_bench({"run", "--metric", "sim-instructions", "--sim-runs", "2", "--runs", "1",
                   "--warmup", "0", "--db", db, "--label", label, bench.string()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }
  const BenchRun history =
      run_bench({"history", "--db", db, "--metric", "sim-instructions", "--json"});
  ASSERT_EQ(history.status, 0) << history.err;
  const json doc = json::parse(history.out);
  EXPECT_EQ(doc["metric"], "sim-instructions");
  EXPECT_EQ(doc["threshold_percent"], 0.1);
  const json& labels = doc["benchmarks"][0]["labels"];
  ASSERT_EQ(labels.size(), 3u);
  // Two simulated runs of each label; the native run is no value of this metric.
  EXPECT_EQ(labels[0]["runs"], 2);
  EXPECT_EQ(labels[0]["failed"], 0);
  // Counts that repeat: the interval is the median itself.
  EXPECT_EQ(labels[0]["median"]["low"], labels[0]["median"]["estimate"]);
  EXPECT_EQ(labels[0]["median"]["high"], labels[0]["median"]["estimate"]);
  EXPECT_EQ(
      labels[2]["median"]["estimate"].get<double>() - labels[0]["median"]["estimate"].get<double>(),
      2.0 * 20'000);
  EXPECT_EQ(labels[1]["ratio_to_previous"]["verdict"], "slower");
  EXPECT_NEAR(labels[1]["ratio_to_previous"]["ratio"]["estimate"].get<double>(), 1.002, 1e-4);
  EXPECT_TRUE(labels[1]["median_ms"].is_null());

  // The gate at 0.5 %: the 1 % build fails it, the 0.2 % build passes.
  const struct {
    const char* against;
    int status;
  } gates[] = {{"plus_1", 1}, {"plus_0_2", 0}};
  for (const auto& g : gates) {
    const BenchRun gate =
        run_bench({"history", "--db", db, "--metric", "sim-instructions", "--baseline", "base",
                   "--against", g.against, "--fail-above", "0.5"});
    EXPECT_EQ(gate.status, g.status) << g.against << "\n" << gate.out << gate.err;
    EXPECT_NE(gate.out.find("on sim-instructions"), std::string::npos) << gate.out;
  }
}

// A host whose counters were refused or shared says why on its window line;
// the run goes on without counts and the runner says so once.
TEST(MetricsTest, AWindowWithoutCountsLeavesTheRunAndIsSaid) {
  TempDir dir;
  const auto bench = dir.add_scripted(
      "shared", {"1.0 window unavailable: counters multiplexed (counted 5 of 9 ns)"});
  const auto json_path = dir.path() / "r.json";
  const BenchRun run =
      run_bench_counting({"run", "--host", scripted_host(), "--runs", "2", "--warmup", "0",
                          "--json", json_path.string(), bench.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(
      run.out.find("window counts unavailable in 2 runs: counters multiplexed (counted 5 of 9 ns)"),
      std::string::npos)
      << run.out;
  const json doc = json::parse(read_file(json_path));
  ASSERT_EQ(doc["runs"].size(), 2u);
  for (const json& r : doc["runs"]) {
    EXPECT_EQ(r["outcome"], "ok");
    EXPECT_TRUE(r["instructions"].is_null());
  }
}

// Where the runner does not count, it asks no host for a window and a
// metric of the window is refused before any run, with the reason.
TEST(MetricsTest, WithoutCountersAWindowMetricIsRefusedWithTheReason) {
  const std::string refused = counters_refused();
  if (refused.empty()) GTEST_SKIP() << "this machine's runner counts";
  TempDir dir;
  const auto bench = dir.add_scripted("counted", {"1.0 window instructions=400 cycles=200"});
  const auto json_path = dir.path() / "r.json";
  const BenchRun run = run_bench({"run", "--host", scripted_host(), "--runs", "2", "--warmup", "0",
                                  "--json", json_path.string(), bench.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("window counts"), std::string::npos) << run.out;
  for (const json& r : json::parse(read_file(json_path))["runs"]) {
    EXPECT_TRUE(r["instructions"].is_null());
  }
  const BenchRun refused_run =
      run_bench({"run", "--host", scripted_host(), "--metric", "cycles", bench.string()});
  EXPECT_EQ(refused_run.status, 2);
  EXPECT_NE(refused_run.err.find("--metric cycles: counters unavailable: " + refused),
            std::string::npos)
      << refused_run.err;
}

struct UsageCase {
  const char* case_name;
  std::vector<std::string> args;
  const char* message;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.case_name; }

class MetricUsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(MetricUsageTest, IsOneLineAndStatus2BeforeAnyRun) {
  const UsageCase& c = GetParam();
  std::vector<std::string> args = c.args;
  args.push_back(fixture("steady"));
  const BenchRun run = run_bench(args);
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MetricUsageTest,
    testing::Values(
        UsageCase{"UnknownMetric", {"run", "--metric", "speed"}, "--metric: speed is not a metric"},
        UsageCase{"CountersTurnedOff",
                  {"run", "--metric", "instructions", "--no-counters"},
                  "needs the counters that --no-counters turns off"},
        UsageCase{"NoSimulatedRuns",
                  {"run", "--metric", "sim-cycles", "--sim-runs", "0"},
                  "needs runs under callgrind"},
        UsageCase{"BadExactThreshold",
                  {"compare", "--threshold", "exact=much", "/nonexistent/a", "/nonexistent/b"},
                  "exact=much"},
        UsageCase{"NegativeThreshold",
                  {"compare", "--threshold", "-1", "/nonexistent/a", "/nonexistent/b"},
                  "--threshold"}),
    [](const auto& info) { return std::string(info.param.case_name); });

}  // namespace
}  // namespace ixo::bench::test
