// compare --precision: rounds added until each pair's interval is narrow
// enough, a quiet pair stopping at the first look while a noisy one goes on
// to --max-runs and is reported short, and --max-time ending it sooner.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "runner/tests/support/report_runs.hpp"
#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

using nlohmann::json;

// Runtimes in ms, each run the next (and again from the first): the quiet
// pair within 0.2 % of 10 ms, the noisy pair anywhere from 1 to 4 ms, so its
// ratio's interval stays tens of percent wide however many rounds it gets.
const std::vector<std::string> kQuietA = {"10.00", "10.01", "9.99", "10.02", "9.98"};
const std::vector<std::string> kQuietB = {"10.01", "9.99", "10.00", "9.98", "10.02", "10.01"};
const std::vector<std::string> kNoisyA = {"1.0", "3.9", "2.2", "1.4", "3.1", "1.8", "4.0"};
const std::vector<std::string> kNoisyB = {"3.8", "1.1", "2.9", "1.6", "3.5"};

// For the time limit, two pairs that take time: 10 ms spins, and spins of 1
// to 4 ms chosen afresh every run.
struct Suites {
  TempDir a, b;
  Suites() {
    for (const TempDir* s : {&a, &b}) {
      s->add_benchmark("quiet", "busywait", {{"input.txt", "10\n"}});
      s->add_benchmark("noisy", "jitter");
    }
  }
};

TEST(PrecisionTest, AQuietPairStopsEarlyAndANoisyOneFallsShortAtMaxRuns) {
  TempDir a, b;
  a.add_scripted("quiet", kQuietA);
  b.add_scripted("quiet", kQuietB);
  a.add_scripted("noisy", kNoisyA);
  b.add_scripted("noisy", kNoisyB);
  const auto json_path = a.path() / "r.json";
  const BenchRun run = run_bench({"compare", "--host", scripted_host(), "--precision", "5",
                                  "--max-runs", "30", "--warmup", "1", "--json", json_path.string(),
                                  a.path().string(), b.path().string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("precision 5 % (looks at 10, 30 rounds) + 1 warm-up each"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("the error split over 2 looks\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("precision 5 %: 1 of 2 pairs fell short:\n  noisy  half-width "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("after 30 rounds\n"), std::string::npos) << run.out;

  const json doc = json::parse(read_file(json_path));
  EXPECT_EQ(doc["options"]["precision_percent"], 5.0);
  EXPECT_EQ(doc["options"]["max_runs"], 30);
  EXPECT_EQ(doc["correction"]["looks"], 2);
  const auto runs = runs_by_benchmark(doc);
  EXPECT_EQ(runs.at("A:quiet"), 11u);
  EXPECT_EQ(runs.at("B:quiet"), 11u);
  EXPECT_EQ(runs.at("A:noisy"), 31u);
  EXPECT_EQ(runs.at("B:noisy"), 31u);
  for (const json& pair : doc["comparisons"][0]["pairs"]) {
    const json& precision = pair["precision"];
    const bool quiet = pair["name"] == "quiet";
    EXPECT_EQ(precision["reached"].get<bool>(), quiet) << precision.dump();
    EXPECT_EQ(precision["rounds"], quiet ? 10 : 30);
    EXPECT_EQ(precision["half_width_percent"].get<double>() < 5, quiet) << precision.dump();
  }
}

TEST(PrecisionTest, MaxTimeEndsMeasuringBeforeMaxRuns) {
  Suites suites;
  const auto json_path = suites.a.path() / "r.json";
  const BenchRun run =
      run_bench({"compare", "--precision", "0.001", "--max-time", "1", "--warmup", "0", "--json",
                 json_path.string(), suites.a.path().string(), suites.b.path().string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // The noisy pair cannot come near 0.001 %; how near the quiet one comes
  // depends on the machine, and is not what this test is about.
  EXPECT_NE(run.out.find("precision 0.001 %: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n  noisy  half-width "), std::string::npos) << run.out;
  const json doc = json::parse(read_file(json_path));
  // At least 22 ms a round however fast the machine, and more under load: a
  // second ends it far short of 270 rounds.
  for (const auto& [name, count] : runs_by_benchmark(doc)) EXPECT_LT(count, 150u) << name;
  EXPECT_FALSE(doc["interrupted"].get<bool>());
}

TEST(PrecisionTest, OptionsThatCannotGoTogetherAreUsageErrors) {
  Suites suites;
  const std::string a = suites.a.path().string(), b = suites.b.path().string();
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"compare", "--precision", "1", "--runs", "10", a, b}, "--runs excludes --precision"},
      {{"compare", "--max-runs", "10", a, b}, "--max-runs requires --precision"},
      {{"compare", "--max-time", "10", a, b}, "--max-time requires --precision"},
      {{"compare", "--precision", "0", a, b}, "--precision"},
      {{"run", "--precision", "1", a + "/quiet"}, "--precision"},
  };
  for (const auto& c : cases) {
    const BenchRun run = run_bench(c.args);
    EXPECT_EQ(run.status, 2) << c.message << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace ixo::bench::test
