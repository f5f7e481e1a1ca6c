// ixo-bench report: a saved JSON report rendered again equals what the
// measuring command printed and wrote, and judges again under another
// threshold without measuring.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

TEST(ReportTest, SavedCompareRendersAsTheMeasuringCommandDid) {
  TempDir a, b, out;
  // One millisecond against five, the scripted host's runs: slower at 1 %.
  a.add_scripted("spin", {"1.000", "1.004", "0.998", "1.002", "0.996"});
  b.add_scripted("spin", {"5.00", "5.02", "4.99", "5.01"});
  const auto p = [&](const char* name) { return (out.path() / name).string(); };
  const BenchRun measured = run_bench(
      {"compare", "--host", scripted_host(), "--runs", "10", "--warmup", "0", "--json", p("c.json"),
       "--html", p("m.html"), "--markdown", p("m.md"), a.path().string(), b.path().string()});
  ASSERT_EQ(measured.status, 0) << measured.out << measured.err;
  ASSERT_NE(measured.out.find("  slower\n"), std::string::npos) << measured.out;

  const BenchRun again = run_bench({"report", "--html", p("r.html"), "--markdown", p("r.md"),
                                    "--json", p("r.json"), p("c.json")});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, measured.out);
  EXPECT_EQ(read_file(out.path() / "r.html"), read_file(out.path() / "m.html"));
  EXPECT_EQ(read_file(out.path() / "r.md"), read_file(out.path() / "m.md"));
  EXPECT_EQ(read_file(out.path() / "r.json"), read_file(out.path() / "c.json"));

  const BenchRun loose = run_bench({"report", "--threshold", "100000", p("c.json")});
  ASSERT_EQ(loose.status, 0) << loose.err;
  const std::size_t table = loose.out.find("judged on runtime, threshold 100000 %");
  ASSERT_NE(table, std::string::npos) << loose.out;
  const std::string row = loose.out.substr(table, loose.out.find("geometric mean", table) - table);
  EXPECT_EQ(row.find("slower"), std::string::npos) << loose.out;
  EXPECT_NE(row.find("  no significant difference"), std::string::npos) << loose.out;

  const BenchRun on_memory = run_bench({"report", "--metric", "peak-rss", p("c.json")});
  ASSERT_EQ(on_memory.status, 0) << on_memory.err;
  EXPECT_NE(on_memory.out.find("judged on peak-rss, threshold 1 %"), std::string::npos)
      << on_memory.out;

  // Nothing was simulated: a metric no run has is refused, not shown as
  // every pair failing.
  const BenchRun unmeasured = run_bench({"report", "--metric", "sim-instructions", p("c.json")});
  EXPECT_EQ(unmeasured.status, 2) << unmeasured.out;
  EXPECT_EQ(unmeasured.out, "");
  EXPECT_EQ(unmeasured.err,
            "ixo-bench: report: " + p("c.json") + " has no sim-instructions in any run\n");
}

TEST(ReportTest, WhatIsNotASavedReportIsAUsageError) {
  TempDir dir;
  const auto bad = dir.path() / "bad.json";
  {
    std::FILE* f = std::fopen(bad.c_str(), "w");
    std::fputs("{\"runs\": []}", f);
    std::fclose(f);
  }
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"report", (dir.path() / "none.json").string()},
       "ixo-bench: " + (dir.path() / "none.json").string() + ": cannot open\n"},
      {{"report", bad.string()},
       "ixo-bench: " + bad.string() + ": no schema_version: not an ixo-bench report\n"},
      {{"report", bad.string(), bad.string()},
       "ixo-bench: report: needs one saved JSON report, FILE.json\n"},
      {{"report", "--metric", "speed", bad.string()}, "ixo-bench: --metric: speed is not a metric"},
  };
  for (const auto& c : cases) {
    const BenchRun run = run_bench(c.args);
    EXPECT_EQ(run.status, 2) << c.args.back();
    EXPECT_EQ(run.err.substr(0, c.message.size()), c.message);
  }
}

// The file's options are held to the command line's rules: a threshold
// below 0 read "faster by at least -1.1 %", a q of 2 gave an interval
// [inf, 0.000], an unknown metric read as runtime and `runs: {}` as none.
TEST(ReportTest, OptionsTheCommandLineWouldRefuseAreRefusedInAFile) {
  TempDir a, b, out;
  a.add_scripted("spin", {"1.000", "1.004", "0.998"});
  b.add_scripted("spin", {"5.00", "5.02", "4.99"});
  const std::string saved = (out.path() / "c.json").string();
  ASSERT_EQ(run_bench({"compare", "--host", scripted_host(), "--runs", "3", "--warmup", "0",
                       "--json", saved, a.path().string(), b.path().string()})
                .status,
            0);
  const nlohmann::json good = nlohmann::json::parse(read_file(saved));
  const struct {
    const char* pointer;
    nlohmann::json value;
    std::string message;
  } kCases[] = {
      {"/options/threshold_percent", -50,
       "options.threshold_percent: -50 is not a percentage of 0 or more"},
      {"/options/exact_threshold_percent", -0.1,
       "options.exact_threshold_percent: -0.1 is not a percentage of 0 or more"},
      {"/options/fdr_q", 2, "options.fdr_q: 2 is not a share between 0 and 1"},
      {"/options/fdr_q", 0, "options.fdr_q: 0 is not a share between 0 and 1"},
      {"/options/metric", "bogus", "options.metric: \"bogus\" is not a metric (one of runtime, "},
      {"/options/runs", 0, "options.runs: 0 is not a number of runs from 1 to 1000000"},
      {"/options/warmup", -1, "options.warmup: -1 is not a number of warm-up runs"},
      {"/options/sim_runs", -2, "options.sim_runs: -2 is not a number of runs of 0 or more"},
      {"/options/precision_percent", 0, "options.precision_percent: 0 is not a percentage above 0"},
      {"/options/detect_percent", -5, "options.detect_percent: -5 is not a percentage above 0"},
      {"/options/max_runs", 0, "options.max_runs: 0 is not a number of rounds of 1 or more"},
      {"/options/max_time_seconds", 0, "options.max_time_seconds: 0 is not a time above 0"},
      {"/options/timeout_seconds", -1, "options.timeout_seconds: -1 is not a time of 0 seconds"},
      {"/options/benchmark_thresholds",
       {{"spin", -3}},
       "options.benchmark_thresholds.spin: -3 is not a percentage of 0 or more"},
      {"/options/counters", "yes", "options.counters: \"yes\" is not true or false"},
      {"/runs", nlohmann::json::object(), "runs: {} is not an array"},
      {"/options", 3, "options: 3 is not an object"},
  };
  for (const auto& c : kCases) {
    nlohmann::json doc = good;
    doc[nlohmann::json::json_pointer(c.pointer)] = c.value;
    const std::string file = (out.path() / "forged.json").string();
    std::ofstream(file, std::ios::trunc) << doc.dump();
    const BenchRun run = run_bench({"report", file});
    EXPECT_EQ(run.status, 2) << c.pointer;
    EXPECT_EQ(run.out, "") << c.pointer;
    const std::string message = "ixo-bench: " + file + ": " + c.message;
    EXPECT_EQ(run.err.substr(0, message.size()), message) << run.err;
  }
  // The same file with none of them forged is judged as saved.
  EXPECT_EQ(run_bench({"report", saved}).status, 0);
}

}  // namespace
}  // namespace ixo::bench::test
