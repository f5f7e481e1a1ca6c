// compare --detect: rounds added until each pair has a verdict or could have
// seen the change asked for, on runtimes a scripted host prints: a pair 5 %
// slower is called at the first look, a quiet unchanged one could see 2 % by
// then, and a noisy one goes on to --max-runs, or until --max-time, and is
// listed with what it could see.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "runner/tests/support/report_runs.hpp"
#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

using nlohmann::json;

// Runtimes in ms, each run the next (and again from the first).
const std::vector<std::string> kQuietA = {"10.00", "10.01", "9.99", "10.02", "9.98"};
const std::vector<std::string> kQuietB = {"10.01", "9.99", "10.00", "9.98", "10.02", "10.01"};
const std::vector<std::string> kSlowerB = {"10.51", "10.49", "10.50", "10.48", "10.52", "10.50"};
const std::vector<std::string> kNoisyA = {"1.0", "3.9", "2.2", "1.4", "3.1", "1.8", "4.0"};
const std::vector<std::string> kNoisyB = {"3.8", "1.1", "2.9", "1.6", "3.5"};

struct Suites {
  TempDir a, b;
  Suites() {
    a.add_scripted("slower", kQuietA);
    b.add_scripted("slower", kSlowerB);
    a.add_scripted("same", kQuietA);
    b.add_scripted("same", kQuietB);
    a.add_scripted("noisy", kNoisyA);
    b.add_scripted("noisy", kNoisyB);
  }
};

TEST(DetectTest, SettledPairsStopAndOneThatCannotSeeTheChangeIsListed) {
  Suites suites;
  const auto json_path = suites.a.path() / "r.json";
  const BenchRun run = run_bench({"compare", "--host", scripted_host(), "--detect", "2",
                                  "--max-runs", "40", "--warmup", "1", "--json", json_path.string(),
                                  suites.a.path().string(), suites.b.path().string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // Without --threshold the threshold is half the change to detect.
  EXPECT_NE(run.out.find("detect 2 % over the 1 % threshold (looks at 20, 25, ... 40 rounds) + 1 "
                         "warm-up each"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("75 % of it on the final judgement and 15 % over 2 earlier looks"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("slower by at least 4."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("detect 2 %: 1 of 3 pairs could not see it:\n  noisy  could see "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("after 40 rounds\n"), std::string::npos) << run.out;

  const json doc = json::parse(read_file(json_path));
  EXPECT_EQ(doc["options"]["detect_percent"], 2.0);
  EXPECT_EQ(doc["options"]["min_runs"], 20);
  EXPECT_EQ(doc["options"]["max_runs"], 40);
  EXPECT_EQ(doc["correction"]["looks"], 3);
  EXPECT_DOUBLE_EQ(doc["correction"]["final_share"].get<double>(), 0.75);
  EXPECT_DOUBLE_EQ(doc["correction"]["look_share"].get<double>(), 0.075);
  const auto runs = runs_by_benchmark(doc);
  for (const char* settled : {"A:slower", "B:slower", "A:same", "B:same"}) {
    EXPECT_EQ(runs.at(settled), 21u) << settled;
  }
  EXPECT_EQ(runs.at("A:noisy"), 41u);
  EXPECT_EQ(runs.at("B:noisy"), 41u);
  for (const json& pair : doc["comparisons"][0]["pairs"]) {
    const std::string name = pair["name"];
    EXPECT_EQ(pair["verdict"], name == "slower" ? "slower" : "no significant difference") << name;
    const double detectable = pair["detectable_percent"];
    EXPECT_EQ(detectable <= 2, name != "noisy") << name << " " << detectable;
  }
}

TEST(DetectTest, MaxTimeEndsMeasuringAndSaysSo) {
  Suites suites;
  const auto json_path = suites.a.path() / "r.json";
  const BenchRun run = run_bench({"compare", "--host", scripted_host(), "--detect", "2",
                                  "--max-time", "1", "--warmup", "0", "--json", json_path.string(),
                                  suites.a.path().string(), suites.b.path().string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("detect 2 %: 1 of 3 pairs could not see it in the time:\n  noisy  could "
                         "see "),
            std::string::npos)
      << run.out;
  const json doc = json::parse(read_file(json_path));
  // A second of runs of a few milliseconds each ends far short of the
  // 10,240 rounds of the last look, however fast or loaded the machine.
  for (const auto& [name, count] : runs_by_benchmark(doc)) EXPECT_LT(count, 5000u) << name;
  EXPECT_FALSE(doc["interrupted"].get<bool>());
}

// --min-runs N: the first look is at N rounds, so the pairs that settle
// at the first look (the quiet ones, 20 rounds without it) have N, the
// noisy one still goes on to --max-runs, and a --max-time long past after a
// round of six runs ends measuring no sooner than N rounds.
TEST(DetectTest, MinRunsHoldsEveryPairToThatManyRounds) {
  const struct {
    std::vector<std::string> args;
    std::size_t settled, noisy;
    const char* looks;
  } cases[] = {
      {{"--detect", "2", "--min-runs", "30", "--max-runs", "40"}, 30, 40, "looks at 30, 40, ..."},
      {{"--precision", "1", "--min-runs", "15", "--max-runs", "40"}, 15, 40, "looks at 15, 40 "},
      {{"--detect", "2", "--min-runs", "30", "--max-time", "0.001"}, 30, 30, "looks at 30, 38, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[3] + " " + c.args[4]);
    Suites suites;
    const auto json_path = suites.a.path() / "r.json";
    std::vector<std::string> args = {"compare", "--host", scripted_host(), "--warmup", "0",
                                     "--json", json_path.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {suites.a.path().string(), suites.b.path().string()});
    const BenchRun run = run_bench(args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(c.looks), std::string::npos) << run.out;
    const json doc = json::parse(read_file(json_path));
    EXPECT_EQ(doc["options"]["min_runs"], std::stoi(c.args[3]));
    const auto runs = runs_by_benchmark(doc);
    for (const char* settled : {"A:slower", "B:slower", "A:same", "B:same"}) {
      EXPECT_EQ(runs.at(settled), c.settled) << settled;
    }
    EXPECT_EQ(runs.at("A:noisy"), c.noisy);
    EXPECT_EQ(runs.at("B:noisy"), c.noisy);
  }
}

// A pair about 2 % slower, too noisy to see 2 % at either look of 20 and 32
// rounds and not called at the earlier one's small share of q, is called
// slower by the final judgement's larger share: it has its verdict, so it
// is not among the pairs that could not see the change.
TEST(DetectTest, APairCalledOnlyByTheFinalJudgementIsNotListedAsUnableToSeeTheChange) {
  TempDir a, b;
  a.add_scripted("mid", {"9.810", "10.352", "10.303", "9.921", "10.071", "9.723", "10.197"});
  b.add_scripted("mid", {"10.331", "10.333", "10.564", "10.161", "10.406", "10.147", "10.280",
                         "10.521", "9.969", "10.182", "10.546"});
  const auto json_path = a.path() / "r.json";
  const BenchRun run = run_bench({"compare", "--host", scripted_host(), "--detect", "2",
                                  "--max-runs", "32", "--warmup", "0", "--json", json_path.string(),
                                  a.path().string(), b.path().string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const json pair = json::parse(read_file(json_path))["comparisons"][0]["pairs"][0];
  EXPECT_EQ(pair["verdict"], "slower");
  EXPECT_EQ(pair["paired_rounds"], 32);
  EXPECT_GT(pair["metrics"]["runtime_ms"]["detectable_percent"].get<double>(), 2);
  EXPECT_NE(run.out.find("detect 2 %: every pair has a verdict or could have seen it (32 to 32 "
                         "rounds)"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("could not see it"), std::string::npos) << run.out;
}

// run --detect: each benchmark measured until its own runtime could show a
// change of the size asked for; the quiet one could at the first look.
TEST(DetectTest, RunMeasuresEachBenchmarkUntilItCouldSeeTheChange) {
  TempDir a;
  a.add_scripted("quiet", kQuietA);
  a.add_scripted("noisy", kNoisyA);
  const auto json_path = a.path() / "r.json";
  const BenchRun run = run_bench({"run", "--host", scripted_host(), "--detect", "1", "--max-runs",
                                  "40", "--warmup", "0", "--json", json_path.string(),
                                  (a.path() / "quiet").string(), (a.path() / "noisy").string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("detect 1 %: 1 of 2 benchmarks could not see it:\n  noisy  could see "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("after 40 runs\n"), std::string::npos) << run.out;
  const auto runs = runs_by_benchmark(json::parse(read_file(json_path)));
  EXPECT_EQ(runs.at(":quiet"), 20u);
  EXPECT_EQ(runs.at(":noisy"), 40u);
}

TEST(DetectTest, ThresholdsThatCannotBeDetectedAndOptionsThatCannotGoTogetherAreUsageErrors) {
  Suites suites;
  const std::string a = suites.a.path().string(), b = suites.b.path().string();
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"compare", "--detect", "1", "--threshold", "1", a, b},
       "--detect 1: needs a change above the 1 % threshold"},
      {{"compare", "--detect", "1", "--runs", "10", a, b}, "--runs excludes --detect"},
      {{"compare", "--detect", "1", "--precision", "1", a, b}, "excludes"},
      {{"compare", "--max-runs", "10", a, b}, "--max-runs requires --precision or --detect"},
      {{"compare", "--max-time", "10", a, b}, "--max-time requires --precision or --detect"},
      {{"compare", "--min-runs", "10", a, b}, "--min-runs requires --precision or --detect"},
      {{"compare", "--detect", "2", "--min-runs", "1", a, b},
       "--min-runs: needs a number of at least 2, not 1"},
      {{"compare", "--detect", "2", "--min-runs", "50", "--max-runs", "40", a, b},
       "--min-runs 50: more than the 40 rounds of --max-runs\n"},
      {{"compare", "--precision", "1", "--min-runs", "300", a, b},
       "--min-runs 300: more than the 270 rounds of --max-runs (its default); raise --max-runs"},
      {{"run", "--detect", "1", "--min-runs", "20000", a}, "more than the 10240 rounds"},
  };
  for (const auto& c : cases) {
    const BenchRun run = run_bench(c.args);
    EXPECT_EQ(run.status, 2) << c.message << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace ixo::bench::test
