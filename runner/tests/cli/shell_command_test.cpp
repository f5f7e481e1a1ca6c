// --setup and --prepare, the user's shell commands around the runs, and
// --csv-summary, with the scripted host: what each command saw, how a
// failing one fails its run or benchmark, and the summary's exact rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

using nlohmann::json;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// `--runs 3 --warmup 1` of every benchmark, with `extra` options.
BenchRun run_scripted(const std::vector<std::string>& extra,
                      const std::vector<std::string>& benchmarks, const std::string& json_file) {
  std::vector<std::string> args = {"run",      "--host", scripted_host(), "--runs", "3",
                                   "--warmup", "1",      "--json",        json_file};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), benchmarks.begin(), benchmarks.end());
  return run_bench(args);
}

TEST(ShellCommandTest, SetupRunsOncePerBenchmarkAndPrepareBeforeEveryRun) {
  TempDir dir;
  const std::string a = dir.add_scripted("a", {"1.0"}).string();
  const std::string b = dir.add_scripted("b", {"2.0"}).string();
  const std::string log = (dir.path() / "log").string();
  const BenchRun run = run_scripted(
      {"--setup", "echo \"setup $IXO_BENCHMARK $IXO_BENCHMARK_DIR\" >> " + log, "--prepare",
       "echo \"prepare $IXO_BENCHMARK\" >> " + log + "; echo noise; echo more >&2"},
      {a, b}, (dir.path() / "r.json").string());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> lines = lines_of(read_file(log));
  // Both setups before any run, in the benchmarks' order; then a prepare
  // before each of the four runs (one warm-up, three measured) of each.
  ASSERT_EQ(lines.size(), 2u + 8u) << read_file(log);
  EXPECT_EQ(lines[0], "setup a " + a);
  EXPECT_EQ(lines[1], "setup b " + b);
  std::size_t a_prepared = 0, b_prepared = 0;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    a_prepared += lines[i] == "prepare a";
    b_prepared += lines[i] == "prepare b";
  }
  EXPECT_EQ(a_prepared, 4u);
  EXPECT_EQ(b_prepared, 4u);
  // The commands' output is theirs, not the benchmark's: no run failed its
  // output check, and the runtimes are the host's alone.
  const json doc = json::parse(read_file(dir.path() / "r.json"));
  for (const json& r : doc["runs"]) EXPECT_EQ(r["outcome"], "ok") << r.dump();
  EXPECT_EQ(doc["benchmarks"][1]["stats"]["runtime_ms"]["median"], 2.0);
}

// A command that fails fails what it came before, with its exit status as
// the reason; the other runs and benchmarks go on.
TEST(ShellCommandTest, AFailingCommandFailsItsRunOrBenchmark) {
  TempDir dir;
  const std::string a = dir.add_scripted("a", {"1.0"}).string();
  const std::string b = dir.add_scripted("b", {"2.0"}).string();
  const std::string count = (dir.path() / "count").string();
  // The third prepare of a (its second measured run) exits 4.
  const std::string third_fails = "[ \"$IXO_BENCHMARK\" != a ] && exit 0; n=$(cat " + count +
                                  " 2>/dev/null || echo 0); n=$((n+1)); echo $n > " + count +
                                  "; [ $n -ne 3 ] || { echo no disk >&2; exit 4; }";
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::string> outcomes_of_a;  // a's runs in order
    std::string a_failure;                   // as the terminal's failure line says it
    bool b_fails;
  } kCases[] = {
      {"setup of b fails",
       {"--setup", "[ \"$IXO_BENCHMARK\" != b ] || exit 7"},
       {"ok", "ok", "ok", "ok"},
       "",
       true},
      {"every prepare fails: a's first run, and so a, stops",
       {"--prepare", "exit 3"},
       {"prepare_failed"},
       "--prepare failed: exit status 3 in warm-up",
       true},
      {"one prepare fails: one run of a",
       {"--prepare", third_fails},
       {"ok", "ok", "prepare_failed", "ok"},
       "--prepare failed: exit status 4",
       false},
  };
  for (const auto& c : kCases) {
    std::filesystem::remove(count);
    const std::string file = (dir.path() / "r.json").string();
    const BenchRun run = run_scripted(c.options, {a, b}, file);
    EXPECT_EQ(run.status, 1) << c.what << "\n" << run.out << run.err;
    const json doc = json::parse(read_file(file));
    std::vector<std::string> outcomes;
    bool b_failed = false;
    for (const json& r : doc["runs"]) {
      if (r["benchmark"] == 0) outcomes.push_back(r["outcome"]);
      // The host never started: nothing it would have used is reported.
      if (r["outcome"] == "prepare_failed" || r["outcome"] == "setup_failed") {
        EXPECT_TRUE(r["wall_ms"].is_null() && r["peak_rss_kib"].is_null()) << r.dump();
      }
      if (r["benchmark"] == 1 && r["outcome"] != "ok") b_failed = true;
    }
    EXPECT_EQ(outcomes, c.outcomes_of_a) << c.what;
    EXPECT_EQ(b_failed, c.b_fails) << c.what;
    if (!c.a_failure.empty()) {
      EXPECT_NE(run.out.find(c.a_failure), std::string::npos) << c.what << "\n" << run.out;
    }
  }
  // The failing setup's own words stay with its failure.
  const BenchRun setup = run_scripted({"--setup", "echo cannot mount >&2; exit 5"}, {a},
                                      (dir.path() / "s.json").string());
  EXPECT_EQ(setup.status, 1);
  const json doc = json::parse(read_file(dir.path() / "s.json"));
  EXPECT_EQ(doc["benchmarks"][0]["failure"]["outcome"], "setup_failed");
  EXPECT_EQ(doc["benchmarks"][0]["failure"]["exit_status"], 5);
  EXPECT_NE(doc["benchmarks"][0]["failure"]["stderr_tail"].get<std::string>().find("cannot mount"),
            std::string::npos);
}

// Compare takes them too: a prepare before every run of both suites.
TEST(ShellCommandTest, CompareRunsPrepareBeforeEveryRunOfEverySuite) {
  TempDir a, b, dir;
  a.add_scripted("spin", {"1.0"});
  b.add_scripted("spin", {"1.0"});
  const std::string log = (dir.path() / "log").string();
  const BenchRun run =
      run_bench({"compare", "--host", scripted_host(), "--runs", "3", "--warmup", "0", "--prepare",
                 "echo \"$IXO_BENCHMARK_DIR\" >> " + log, a.path().string(), b.path().string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> lines = lines_of(read_file(log));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), (a.path() / "spin").string()), 3);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), (b.path() / "spin").string()), 3);
}

TEST(ShellCommandTest, CsvSummaryHasOneRowPerBenchmarkAndMetric) {
  TempDir dir;
  const std::string spin = dir.add_scripted("spin", {"1.0", "2.0", "3.0"}).string();
  const std::string summary = (dir.path() / "s.csv").string();
  const BenchRun run =
      run_scripted({"--csv-summary", summary}, {spin}, (dir.path() / "r.json").string());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = lines_of(read_file(summary));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "benchmark,metric,runs,min,median,mean,stddev,max");
  // The warm-up took 1.0; the measured runs 2.0, 3.0 and 1.0 again.
  EXPECT_EQ(lines[1], "spin,runtime_ms,3,1,2,2,1,3");
  // Every metric the JSON has statistics of, once, in its order.
  const json doc = json::parse(read_file(dir.path() / "r.json"));
  std::vector<std::string> metrics;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("spin,", 0), 0u) << lines[i];
    metrics.push_back(lines[i].substr(5, lines[i].find(',', 5) - 5));
  }
  std::vector<std::string> in_json;
  for (const auto& [key, stats] : doc["benchmarks"][0]["stats"].items()) in_json.push_back(key);
  std::sort(metrics.begin(), metrics.end());
  std::sort(in_json.begin(), in_json.end());
  EXPECT_EQ(metrics, in_json);
}

}  // namespace
}  // namespace ixo::bench::test
