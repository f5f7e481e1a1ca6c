// ixo-bench merge through the real binary: the parts of one compare joined
// into one report with every pair judged again, and the reports that do
// not belong together refused before anything is written.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    suite_ = dir_.path() / "suite";
    fs::create_directories(suite_);
    for (const char* name : {"a1", "a2", "a3", "a4", "a5", "a6"}) {
      fs::rename(dir_.add_benchmark(name, "steady"), suite_ / name);
    }
  }

  // Part K of N of the A/A compare of the suite, measured as `machine`.
  fs::path part(int k, int n, const char* machine, const char* runs = "3") const {
    const fs::path report = dir_.path() / fmt_name(k, n, runs);
    const BenchRun run =
        run_bench({"compare", "--runs", runs, "--warmup", "0", "--machine", machine, "--shard",
                   std::to_string(k) + "/" + std::to_string(n), "--json", report, suite_, suite_});
    EXPECT_EQ(run.status, 0) << run.err;
    return report;
  }

  static std::string fmt_name(int k, int n, const char* runs) {
    return "part" + std::to_string(k) + "of" + std::to_string(n) + "-" + runs + ".json";
  }

  // Merge refuses the reports with the message and writes nothing.
  void check_refused(const std::vector<std::string>& reports, const std::string& message) const {
    const fs::path out = dir_.path() / "never.json";
    std::vector<std::string> args = {"merge", "--json", out};
    args.insert(args.end(), reports.begin(), reports.end());
    const BenchRun refused = run_bench(args);
    EXPECT_EQ(refused.status, 2) << message;
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(out)) << message;
  }

  TempDir dir_;
  fs::path suite_;
};

// Parts of one suite may run on different kinds of node: each keeps its
// own, in the JSON and in the line naming the parts.
TEST_F(MergeTest, EveryPartKeepsItsOwnMachine) {
  const fs::path one = part(1, 2, "box-a"), two = part(2, 2, "box-b");
  json other = json::parse(read_file(two));
  other["machine"]["cpu_model"] = "Xeon 8380";
  other["machine"]["cpu_count"] = 64;
  std::ofstream(two) << other.dump();
  const fs::path merged = dir_.path() / "merged.json";
  const BenchRun run = run_bench({"merge", "--json", merged, one, two});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(", Xeon 8380 · 64 CPUs)"), std::string::npos) << run.out;
  const json doc = json::parse(read_file(merged));
  ASSERT_EQ(doc["merged"].size(), 2u);
  EXPECT_EQ(doc["merged"][1]["machine"], "box-b");
  EXPECT_EQ(doc["merged"][1]["cpu_model"], "Xeon 8380");
  EXPECT_EQ(doc["merged"][1]["cpu_count"], 64);
  EXPECT_EQ(doc["merged"][0]["cpu_model"], json::parse(read_file(one))["machine"]["cpu_model"]);
}

TEST_F(MergeTest, JoinsThePartsOfOneCompareIntoOneReport) {
  const fs::path one = part(1, 2, "box-a"), two = part(2, 2, "box-b");
  const fs::path merged = dir_.path() / "merged.json", page = dir_.path() / "merged.html";
  const BenchRun run = run_bench({"merge", "--json", merged, "--html", page, two, one});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("merged from 2 parts: 1/2 on box-a ("), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("geometric mean"), std::string::npos) << run.out;

  const json doc = json::parse(read_file(merged));
  EXPECT_TRUE(doc["shard"].is_null());
  ASSERT_EQ(doc["merged"].size(), 2u);
  EXPECT_EQ(doc["merged"][1]["machine"], "box-b");
  EXPECT_EQ(doc["merged"][1]["shard"]["index"], 2);
  std::vector<std::string> names;
  for (const json& pair : doc["comparisons"][0]["pairs"]) {
    names.push_back(pair["name"]);
    EXPECT_FALSE(pair["ratio"].is_null()) << pair["name"];
    // Each pair's indices point at its own two members.
    EXPECT_EQ(doc["benchmarks"][pair["a"].get<int>()]["name"], pair["name"]);
    EXPECT_EQ(doc["benchmarks"][pair["b"].get<int>()]["suite"], "B");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a1", "a2", "a3", "a4", "a5", "a6"}));
  EXPECT_EQ(doc["benchmarks"].size(), 12u);
  EXPECT_EQ(doc["runs"].size(), 36u);
  // The geometric mean is over all six, with an interval, and the
  // false-discovery correction counts every pair, not one part's.
  EXPECT_FALSE(doc["comparisons"][0]["geometric_mean"].is_null());
  EXPECT_EQ(doc["correction"]["tests"], 6);
  EXPECT_LT(json::parse(read_file(one))["correction"]["tests"].get<int>(), 6);
  EXPECT_NE(read_file(page).find("a6"), std::string::npos);

  // The merged report reads back as any other.
  const BenchRun again = run_bench({"report", merged});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("merged from 2 parts"), std::string::npos) << again.out;
}

TEST_F(MergeTest, RefusesReportsThatAreNotPartsOfOneCompare) {
  const fs::path one = part(1, 2, "box-a"), two = part(2, 2, "box-b");
  const fs::path other_runs = part(2, 2, "box-b", "2");
  const fs::path thirds = part(1, 3, "box-c");
  const fs::path run_report = dir_.path() / "run.json";
  ASSERT_EQ(run_bench({"run", "--runs", "3", "--warmup", "0", "--json", run_report, suite_ / "a1"})
                .status,
            0);
  // Part 1's benchmarks relabelled as part 2: the parts overlap.
  json forged = json::parse(read_file(one));
  forged["shard"]["index"] = 2;
  const fs::path relabelled = dir_.path() / "relabelled.json";
  std::ofstream(relabelled) << forged.dump();
  // Part 2 measured after one of part 1's modules was rebuilt: no benchmark
  // lies in both parts, but each part hashed the whole suite.
  const std::string rebuilt_name = json::parse(read_file(one))["benchmarks"][0]["name"];
  fs::copy_file(fs::path(fixture("jitter")) / "libapp.so", suite_ / rebuilt_name / "libapp.so",
                fs::copy_options::overwrite_existing);
  const fs::path rebuilt = dir_.path() / "rebuilt.json";
  ASSERT_EQ(run_bench({"compare", "--runs", "3", "--warmup", "0", "--machine", "box-b", "--shard",
                       "2/2", "--json", rebuilt, suite_, suite_})
                .status,
            0);

  const struct {
    std::vector<std::string> reports;
    std::string message;
  } kCases[] = {
      {{one, one},
       "merge: " + one.string() + " and " + one.string() + " are both part 1/2 of the suite"},
      {{one, other_runs},
       "merge: " + other_runs.string() + " is not a part of the same compare as " + one.string() +
           ": its runs are \"2\", not \"3\""},
      {{one, thirds}, "its number of parts is \"3\", not \"2\""},
      {{one, run_report}, "its command is \"run\", not \"compare\""},
      {{one, relabelled},
       "merge: " + one.string() + " and " + relabelled.string() + " overlap: both hold"},
      {{rebuilt, one},
       "merge: " + rebuilt.string() + " and " + one.string() +
           " measured different modules as suite A's " + rebuilt_name + " (sha256 "},
  };
  for (const auto& c : kCases) check_refused(c.reports, c.message);
  static_cast<void>(two);
}

// Parts judged by other options: whichever came first would decide the
// other's verdicts. And a part claiming a place no suite has.
TEST_F(MergeTest, RefusesPartsJudgedOtherwiseOrPlacedNowhere) {
  const fs::path one = part(1, 2, "box-a"), two = part(2, 2, "box-b");
  const json original = json::parse(read_file(two));
  const struct {
    const char* pointer;
    json value;
    std::string message;
  } kCases[] = {
      {"/options/metric", "peak-rss", "its metric is \"peak-rss\", not \"runtime\""},
      {"/options/threshold_percent", 5, "its threshold is \"5 %\", not \"1 %\""},
      {"/options/exact_threshold_percent", 2, "its exact threshold is \"2 %\", not \"0.1 %\""},
      {"/options/output_check", false, "its output check is \"off\", not \"on\""},
      {"/options/sim_runs", 2, "its simulated runs are \"2\", not \"0\""},
      {"/options/fdr", false, "its false-discovery correction is \"off\", not \"q 0.05\""},
      {"/shard/index", 3, "claims to be part 3/2, which no suite has"},
      {"/shard/index", 0, "claims to be part 0/2, which no suite has"},
  };
  for (const auto& c : kCases) {
    json forged = original;
    forged[json::json_pointer(c.pointer)] = c.value;
    const fs::path file = dir_.path() / "forged.json";
    std::ofstream(file, std::ios::trunc) << forged.dump();
    check_refused({one, file}, c.message);
  }
}

// Parts measured otherwise are not halves of one session: other labels
// would store one compare's runs under two names, and another host,
// timeout, CPU list or the counters off measured by other rules. The
// merged options used to be the first part's, saying counters on.
TEST_F(MergeTest, RefusesPartsMeasuredOtherwise) {
  const fs::path one = part(1, 2, "box-a"), two = part(2, 2, "box-b");
  const json original = json::parse(read_file(two));
  const auto set = [](const char* pointer, json value) {
    return [pointer, value](json& doc) { doc[json::json_pointer(pointer)] = value; };
  };
  const struct {
    std::function<void(json&)> forge;
    std::string message;
  } kCases[] = {
      {[](json& doc) {
         for (json& b : doc["benchmarks"]) {
           if (b["suite"] == "B") b["label"] = "new";
         }
       },
       "its labels are \"A= B=new\", not \"A= B=\""},
      {set("/options/host", "/elsewhere/host"), "its host is \"/elsewhere/host\", not \""},
      {set("/options/counters", false), "its counters are \"off\", not \"on\""},
      {set("/options/timeout_seconds", 5), "its timeout is \"5 s\", not \"60 s\""},
      {set("/options/cpus", {2, 3}), "its CPU list is \"2,3\", not \"not pinned\""},
      {set("/options/threshold_percent", 3), "its threshold is \"3 %\", not \"1 %\""},
  };
  for (const auto& c : kCases) {
    json forged = original;
    c.forge(forged);
    const fs::path file = dir_.path() / "forged.json";
    std::ofstream(file, std::ios::trunc) << forged.dump();
    check_refused({one, file}, c.message);
  }
}

// A part claiming two thousand million parts used to make merge list each
// missing one until it ran out of memory; the gaps are ranges now.
TEST_F(MergeTest, AHugeNumberOfPartsIsNamedAsARange) {
  json forged = json::parse(read_file(part(1, 2, "box-a")));
  forged["shard"]["count"] = 2147483647;
  const fs::path file = dir_.path() / "huge.json";
  std::ofstream(file) << forged.dump();
  const BenchRun run = run_bench({"merge", "--json", dir_.path() / "merged.json", file});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("merge: incomplete: part 2-2147483647/2147483647 not given"),
            std::string::npos)
      << run.err;
}

// The order the parts are given in changes no byte of the merged report,
// and each part's thresholds from the history stay with its benchmarks.
TEST_F(MergeTest, TheOrderOfThePartsChangesNothing) {
  json first = json::parse(read_file(part(1, 2, "box-a")));
  json second = json::parse(read_file(part(2, 2, "box-b")));
  first["machine"]["cpu_model"] = "CPU of box-a";
  for (json* doc : {&first, &second}) {
    (*doc)["options"]["history_threshold"] = true;
    for (const json& pair : (*doc)["comparisons"][0]["pairs"]) {
      (*doc)["options"]["benchmark_thresholds"][pair["name"].get<std::string>()] = 50;
    }
  }
  const fs::path one = dir_.path() / "one.json", two = dir_.path() / "two.json";
  std::ofstream(one) << first.dump();
  std::ofstream(two) << second.dump();
  const fs::path forwards = dir_.path() / "forwards.json",
                 backwards = dir_.path() / "backwards.json";
  ASSERT_EQ(run_bench({"merge", "--json", forwards, one, two}).status, 0);
  ASSERT_EQ(run_bench({"merge", "--json", backwards, two, one}).status, 0);
  EXPECT_EQ(read_file(forwards), read_file(backwards));
  const json merged = json::parse(read_file(forwards));
  EXPECT_EQ(merged["options"]["benchmark_thresholds"].size(), 6u);
  for (const json& pair : merged["comparisons"][0]["pairs"]) {
    EXPECT_EQ(pair["metrics"]["runtime_ms"]["threshold_percent"], 50) << pair["name"];
  }
}

TEST_F(MergeTest, APartMissingIsNamedWithItsBenchmarks) {
  const fs::path one = part(1, 2, "box-a");
  const json first = json::parse(read_file(one));
  std::set<std::string> held;
  for (const json& pair : first["comparisons"][0]["pairs"]) held.insert(pair["name"]);
  std::string missing;
  for (const std::string name : first["shard"]["names"]) {
    if (!held.contains(name)) missing += (missing.empty() ? "" : ", ") + name;
  }
  const fs::path merged = dir_.path() / "merged.json";
  const BenchRun run = run_bench({"merge", "--json", merged, one});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("merge: incomplete: part 2/2 not given, so " + missing), std::string::npos)
      << run.err;
  EXPECT_EQ(json::parse(read_file(merged))["comparisons"][0]["pairs"].size(), held.size());
}

}  // namespace
}  // namespace ixo::bench::test
