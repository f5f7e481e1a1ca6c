// bisect over builds whose runtimes the scripted host prints: the work
// steps up at one build, and bisect names it within ⌈log₂ N⌉ + 2 compares;
// a bad end that is not slower has nothing to search (exit 3); a step that
// crashes ends the search with the range that remains; and --step gives
// git bisect run its 0, 1 or 125.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

using nlohmann::json;

// Runtimes in ms, each run the next (and again from the first).
const std::vector<std::string> kQuiet = {"10.00", "10.01", "9.99", "10.02", "9.98"};
const std::vector<std::string> kSlower = {"15.01", "14.99", "15.00", "15.02", "14.98"};
const std::vector<std::string> kCrash = {"crash"};
const std::vector<std::string> kNoisyA = {"1.0", "3.9", "2.2", "1.4", "3.1", "1.8", "4.0"};
const std::vector<std::string> kNoisyB = {"3.8", "1.1", "2.9", "1.6", "3.5"};

// Builds in order, each a suite of one benchmark "work" whose runtimes
// `choose` gives by the build's number (from 1).
struct Builds {
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::string> paths;
  Builds(std::size_t count, const std::function<std::vector<std::string>(std::size_t)>& choose) {
    for (std::size_t i = 1; i <= count; ++i) {
      dirs.push_back(std::make_unique<TempDir>());
      dirs.back()->add_scripted("work", choose(i));
      paths.push_back(dirs.back()->path().string());
    }
  }
  std::string json_path() const { return dirs.front()->path().string() + "/bisect.json"; }
};

// Bad from build `first_bad` on.
std::function<std::vector<std::string>(std::size_t)> steps_up_at(std::size_t first_bad) {
  return [first_bad](std::size_t i) { return i >= first_bad ? kSlower : kQuiet; };
}

BenchRun bisect(const Builds& builds, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"bisect", "--host", scripted_host(),   "--warmup",
                                   "1",      "--json", builds.json_path()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), builds.paths.begin(), builds.paths.end());
  return run_bench(args);
}

// The compares bisect may make over n builds: ⌈log₂ n⌉ + 2.
std::size_t most_compares(std::size_t n) {
  std::size_t log = 0;
  while ((std::size_t{1} << log) < n) ++log;
  return log + 2;
}

TEST(BisectTest, NamesTheBuildWhereTheWorkStepsUp) {
  constexpr struct {
    std::size_t builds, first_bad;  // from 1
  } kCases[] = {{12, 8}, {64, 37}};
  for (const auto& c : kCases) {
    const Builds builds(c.builds, steps_up_at(c.first_bad));
    const BenchRun run = bisect(builds);
    ASSERT_EQ(run.status, 0) << c.builds << " builds\n" << run.out << run.err;
    const json doc = json::parse(read_file(builds.json_path()));
    EXPECT_TRUE(doc["found"]) << doc.dump(2);
    EXPECT_EQ(doc["first_bad"], builds.paths[c.first_bad - 1]) << doc.dump(2);
    EXPECT_EQ(doc["last_good"], builds.paths[c.first_bad - 2]) << doc.dump(2);
    EXPECT_LE(doc["steps"].size(), most_compares(c.builds)) << doc.dump(2);
    // The bad end first; every step against the good end, bad ones 1.5 times slower.
    EXPECT_EQ(doc["steps"][0]["build"], builds.paths.back());
    for (const json& step : doc["steps"]) {
      const bool bad = step["verdict"] == "bad";
      EXPECT_TRUE(bad || step["verdict"] == "good") << step.dump();
      EXPECT_NEAR(step["ratio"]["estimate"].get<double>(), bad ? 1.5 : 1.0, 0.01) << step.dump();
    }
    EXPECT_NE(run.out.find("first bad: " + builds.paths[c.first_bad - 1] + ": runtime ×1."),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("last good: " + builds.paths[c.first_bad - 2] + "\n"), std::string::npos)
        << run.out;
  }
}

// On the simulated instructions of real modules, under callgrind: the
// loop's base build through the 7th (of two build ids, so the good ones
// differ in bytes), 1 % more turns from the 8th, bad above half a
// percent. Exact counts leave no step undecided, so bisect names the 8th.
TEST(BisectTest, OnSimulatedInstructionsNamesTheBuildWhereTheWorkStepsUp) {
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::string> paths;
  for (std::size_t i = 1; i <= 12; ++i) {
    dirs.push_back(std::make_unique<TempDir>());
    dirs.back()->add_benchmark("work", i >= 8       ? "metrics/work_plus_1"
                                       : i % 2 == 1 ? "metrics/work_base"
                                                    : "metrics/work_same");
    paths.push_back(dirs.back()->path().string());
  }
  const std::string json_path = paths.front() + "/bisect.json";
  std::vector<std::string> args = {"bisect", "--metric",   "sim-instructions", "--fail-above",
                                   "0.5",    "--sim-runs", "2",                "--warmup",
                                   "0",      "--json",     json_path};
  args.insert(args.end(), paths.begin(), paths.end());
  const BenchRun run = run_bench(args);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const json doc = json::parse(read_file(json_path));
  EXPECT_EQ(doc["first_bad"], paths[7]) << doc.dump(2);
  EXPECT_EQ(doc["last_good"], paths[6]) << doc.dump(2);
  EXPECT_LE(doc["steps"].size(), most_compares(12)) << doc.dump(2);
  for (const json& step : doc["steps"]) {
    const bool bad = step["verdict"] == "bad";
    EXPECT_TRUE(bad || step["verdict"] == "good") << step.dump();
    EXPECT_NEAR(step["ratio"]["estimate"].get<double>(), bad ? 1.01 : 1.0, 1e-4) << step.dump();
  }
}

TEST(BisectTest, ABadEndThatIsNotSlowerExitsThree) {
  const Builds builds(5, [](std::size_t) { return kQuiet; });
  const BenchRun run = bisect(builds);
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  EXPECT_NE(run.err.find("the bad end " + builds.paths.back() + " is not slower than " +
                         builds.paths.front()),
            std::string::npos)
      << run.err;
  const json doc = json::parse(read_file(builds.json_path()));
  EXPECT_FALSE(doc["found"]);
  EXPECT_TRUE(doc["first_bad"].is_null());
  EXPECT_EQ(doc["steps"].size(), 1u);
  EXPECT_EQ(doc["steps"][0]["verdict"], "good");
}

// 12 builds, bad from the 8th, the 6th (the first half) crashing: the
// search stops there with the whole range open.
TEST(BisectTest, AStepThatCannotTellSaysWhichRangeRemains) {
  const Builds builds(12, [](std::size_t i) { return i == 6 ? kCrash : steps_up_at(8)(i); });
  const BenchRun run = bisect(builds);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("cannot tell at " + builds.paths[5] + ": the first bad build is after " +
                         builds.paths[0] + " and no later than " + builds.paths[11]),
            std::string::npos)
      << run.err;
  const json doc = json::parse(read_file(builds.json_path()));
  EXPECT_FALSE(doc["found"]);
  EXPECT_TRUE(doc["first_bad"].is_null());
  EXPECT_EQ(doc["remaining"]["last_good"], builds.paths[0]);
  EXPECT_EQ(doc["remaining"]["first_bad"], builds.paths[11]);
  ASSERT_EQ(doc["steps"].size(), 2u) << doc.dump(2);
  EXPECT_EQ(doc["steps"][1]["verdict"], "cannot tell");
  EXPECT_NE(doc["steps"][1]["reasons"].dump().find("work: "), std::string::npos) << doc.dump(2);
}

TEST(BisectTest, StepExitsAsGitBisectRunExpects) {
  const struct {
    const char* what;
    const std::vector<std::string>& good;
    const std::vector<std::string>& candidate;
    int status;
    const char* says;
  } kCases[] = {
      {"equal", kQuiet, kQuiet, 0, ": good: runtime ×1.00"},
      {"slower", kQuiet, kSlower, 1, ": bad: runtime ×1.50"},
      {"crashing", kQuiet, kCrash, 125, ": cannot tell: work: exit status 1"},
      // Too noisy to see 5 % in the 20 rounds allowed.
      {"noisy", kNoisyA, kNoisyB, 125, ": cannot tell: work: no verdict within the time"},
  };
  for (const auto& c : kCases) {
    TempDir good, candidate;
    good.add_scripted("work", c.good);
    candidate.add_scripted("work", c.candidate);
    const BenchRun run =
        run_bench({"bisect", "--step", "--host", scripted_host(), "--warmup", "1", "--max-runs",
                   "20", good.path().string(), candidate.path().string()});
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find(candidate.path().string() + " against " + good.path().string() + c.says),
              std::string::npos)
        << c.what << "\n"
        << run.out;
  }
}

TEST(BisectTest, StepTakesExactlyTwoBuilds) {
  TempDir a, b, c;
  for (TempDir* d : {&a, &b, &c}) d->add_scripted("work", kQuiet);
  const BenchRun run = run_bench({"bisect", "--step", "--host", scripted_host(), a.path().string(),
                                  b.path().string(), c.path().string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "ixo-bench: bisect --step: takes exactly GOOD CANDIDATE\n");
}

}  // namespace
}  // namespace ixo::bench::test
