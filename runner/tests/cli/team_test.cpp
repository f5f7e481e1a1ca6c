// A suite split across machines through the real build/ixo-bench: the parts
// of --shard K/N and --shard auto cover every pair once, the JSON says which
// part it holds, and the history and the gate keep each machine's runs
// apart, refusing a ratio of two machines.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <set>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A suite of `steady` benchmarks named a1 ... aN.
fs::path suite_of(const TempDir& dir, int count) {
  const fs::path suite = dir.path() / "suite";
  for (int i = 1; i <= count; ++i) {
    const fs::path bench = dir.add_benchmark("a" + std::to_string(i), "steady");
    fs::create_directories(suite);
    fs::rename(bench, suite / bench.filename());
  }
  return suite;
}

// The line of `text` that starts (after its indent) with `start`.
std::string line_of(const std::string& text, const std::string& start) {
  std::size_t at = 0;
  while ((at = text.find(start, at)) != std::string::npos) {
    const std::size_t begin = text.rfind('\n', at) + 1;
    if (text.find_first_not_of(' ', begin) == at) {
      return text.substr(begin, text.find('\n', at) - begin);
    }
    ++at;
  }
  return "";
}

std::set<std::string> pair_names(const json& doc) {
  std::set<std::string> names;
  for (const json& pair : doc["comparisons"][0]["pairs"]) names.insert(pair["name"]);
  return names;
}

// Leaves no scheduler's variable of the test's own surroundings in force.
class SchedulerVariables {
 public:
  SchedulerVariables() {
    for (const char* name : kNames) unsetenv(name);
  }
  ~SchedulerVariables() {
    for (const char* name : kNames) unsetenv(name);
  }
  void set(const char* name, const char* value) const { setenv(name, value, 1); }

 private:
  static constexpr const char* kNames[] = {"SLURM_JOB_ID",           "SLURM_ARRAY_TASK_ID",
                                           "SLURM_ARRAY_TASK_MIN",   "SLURM_ARRAY_TASK_MAX",
                                           "SLURM_ARRAY_TASK_COUNT", "SLURM_ARRAY_TASK_STEP",
                                           "CI_NODE_INDEX",          "CI_NODE_TOTAL",
                                           "JOB_COMPLETION_INDEX",   "IXO_BENCH_SHARD_COUNT"};
};

TEST(TeamProcessTest, ShardsOfACompareCoverEveryPairOnce) {
  TempDir dir;
  const fs::path suite = suite_of(dir, 6);
  const SchedulerVariables variables;
  std::set<std::string> seen;
  std::size_t measured = 0;
  for (const char* part : {"1/3", "2/3", "3/3"}) {
    const fs::path report = dir.path() / (std::string("part") + part[0] + ".json");
    const BenchRun run = run_bench({"compare", "--runs", "2", "--warmup", "0", "--shard", part,
                                    "--json", report, suite, suite});
    ASSERT_EQ(run.status, 0) << part << ": " << run.err;
    EXPECT_NE(run.out.find(std::string(" · shard ") + part + " of 6 benchmarks\n"),
              std::string::npos)
        << run.out;
    const json doc = json::parse(read_file(report));
    EXPECT_EQ(doc["shard"]["index"], part[0] - '0');
    EXPECT_EQ(doc["shard"]["count"], 3);
    EXPECT_EQ(doc["shard"]["source"], "--shard");
    EXPECT_EQ(doc["shard"]["names"], json({"a1", "a2", "a3", "a4", "a5", "a6"}));
    for (const std::string& name : pair_names(doc)) {
      EXPECT_TRUE(seen.insert(name).second) << name << " in two parts";
    }
    // Both members of each pair, and nothing else, in this part.
    EXPECT_EQ(doc["benchmarks"].size(), 2 * pair_names(doc).size());
    measured += pair_names(doc).size();
  }
  EXPECT_EQ(seen, (std::set<std::string>{"a1", "a2", "a3", "a4", "a5", "a6"}));
  EXPECT_EQ(measured, 6u);

  // A run without --shard holds the whole suite, and says so with null.
  const fs::path whole = dir.path() / "whole.json";
  ASSERT_EQ(
      run_bench({"run", "--runs", "1", "--warmup", "0", "--json", whole, suite / "a1"}).status, 0);
  EXPECT_TRUE(json::parse(read_file(whole))["shard"].is_null());
}

TEST(TeamProcessTest, ShardAutoReadsTheSchedulerAndRefusesWithoutOne) {
  TempDir dir;
  const fs::path suite = suite_of(dir, 4);
  const SchedulerVariables variables;
  const BenchRun none =
      run_bench({"compare", "--runs", "1", "--warmup", "0", "--shard", "auto", suite, suite});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("--shard auto: no scheduler's variables are set"), std::string::npos)
      << none.err;

  // Task 5 of --array=4-5 is the second of two parts.
  variables.set("SLURM_JOB_ID", "41");
  variables.set("SLURM_ARRAY_TASK_ID", "5");
  variables.set("SLURM_ARRAY_TASK_MIN", "4");
  variables.set("SLURM_ARRAY_TASK_MAX", "5");
  variables.set("SLURM_ARRAY_TASK_COUNT", "2");
  const fs::path from_slurm = dir.path() / "slurm.json";
  const BenchRun slurm = run_bench({"compare", "--runs", "1", "--warmup", "0", "--shard", "auto",
                                    "--json", from_slurm, suite, suite});
  ASSERT_EQ(slurm.status, 0) << slurm.err;
  const fs::path given = dir.path() / "given.json";
  ASSERT_EQ(run_bench({"compare", "--runs", "1", "--warmup", "0", "--shard", "2/2", "--json", given,
                       suite, suite})
                .status,
            0);
  const json auto_doc = json::parse(read_file(from_slurm));
  EXPECT_EQ(auto_doc["shard"]["source"], "slurm");
  EXPECT_EQ(auto_doc["shard"]["index"], 2);
  EXPECT_EQ(pair_names(auto_doc), pair_names(json::parse(read_file(given))));
}

TEST(TeamProcessTest, HistoryAndGateKeepEachMachineApart) {
  TempDir dir;
  const fs::path db = dir.path() / "results.db";
  const fs::path quick = dir.add_scripted("spin", {"1.000", "1.004", "0.998", "1.002", "0.996"});
  TempDir other;
  const fs::path slow = other.add_scripted("spin", {"3.000", "3.012", "2.994", "3.006", "2.988"});
  const fs::path solo = dir.add_scripted("solo", {"0.500", "0.502", "0.499", "0.501"});
  // The same build on two machines, the second three times slower: only
  // the machine differs, so no verdict may come of it.
  const struct {
    const char* machine;
    const char* label;
    fs::path bench;
  } kSessions[] = {
      {"fast-box", "O2", quick},  {"slow-box", "O0", slow},  {"slow-box", "O2", slow},
      {"fast-box", "base", solo}, {"slow-box", "new", solo},
  };
  for (const auto& s : kSessions) {
    const BenchRun run =
        run_bench({"run", "--host", scripted_host(), "--runs", "5", "--warmup", "0", "--db", db,
                   "--machine", s.machine, "--label", s.label, s.bench});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(std::string("machine ") + s.machine + ": "), std::string::npos);
  }

  const BenchRun history = run_bench({"history", "--db", db});
  ASSERT_EQ(history.status, 0) << history.err;
  EXPECT_NE(history.out.find("spin on fast-box  "), std::string::npos) << history.out;
  EXPECT_NE(history.out.find("spin on slow-box  "), std::string::npos) << history.out;
  EXPECT_NE(history.out.find("machines: fast-box, slow-box"), std::string::npos) << history.out;
  // fast-box's only label has no previous one; slow-box's O2 follows its O0.
  const json doc = json::parse(run_bench({"history", "--db", db, "--json"}).out);
  ASSERT_EQ(doc["benchmarks"].size(), 4u);
  EXPECT_EQ(doc["benchmarks"][2]["name"], "spin");
  EXPECT_EQ(doc["benchmarks"][2]["machine"], "fast-box");
  EXPECT_EQ(doc["benchmarks"][2]["labels"].size(), 1u);
  EXPECT_EQ(doc["benchmarks"][3]["labels"].size(), 2u);
  EXPECT_TRUE(doc["benchmarks"][3]["labels"][1]["ratio_to_previous"].is_object());

  // O0 on slow-box against O2: judged on slow-box alone, where both ran.
  const BenchRun gate = run_bench(
      {"history", "--db", db, "--baseline", "O2", "--against", "O0", "--fail-above", "50"});
  EXPECT_EQ(gate.status, 0) << gate.out << gate.err;
  const std::string gate_table = gate.out.substr(gate.out.find("\ngate: "));
  EXPECT_TRUE(line_of(gate_table, "spin on slow-box ").ends_with("]  ok")) << gate.out;
  EXPECT_TRUE(line_of(gate_table, "spin on fast-box ").ends_with("not measured under both labels"))
      << gate.out;

  // solo's base ran on fast-box only and its new on slow-box only:
  // refused, never a ratio of the two machines; with nothing compared the
  // gate has not passed, and says so with its own status.
  const BenchRun across = run_bench(
      {"history", "--db", db, "--baseline", "base", "--against", "new", "--fail-above", "1"});
  EXPECT_EQ(across.status, 3) << across.err;
  EXPECT_NE(across.out.find("FAILED: no benchmark compared, and a gate that judged nothing has "
                            "not passed (base and new were measured on different machines: solo)"),
            std::string::npos)
      << across.out;
  EXPECT_EQ(across.out.find("passed: nothing slower"), std::string::npos) << across.out;
  EXPECT_TRUE(line_of(across.out.substr(across.out.find("\ngate: ")), "solo ")
                  .ends_with("not compared across machines: base on fast-box, new on slow-box"))
      << across.out;
  const json across_doc = json::parse(run_bench({"history", "--db", db, "--json", "--baseline",
                                                 "base", "--against", "new", "--fail-above", "1"})
                                          .out);
  EXPECT_EQ(across_doc["gate"]["benchmarks"].size(), 0u);
  EXPECT_EQ(across_doc["gate"]["across_machines"][0]["name"], "solo");

  // One machine's history alone names no machine in its tables.
  const BenchRun one = run_bench({"history", "--db", db, "--machine", "slow-box", "spin"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out.find("spin on "), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("spin  "), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("machine: slow-box\n"), std::string::npos) << one.out;
  const BenchRun unknown = run_bench({"history", "--db", db, "--machine", "nowhere"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("no runs on machine \"nowhere\" (known: \"fast-box\", \"slow-box\")"),
            std::string::npos)
      << unknown.err;
}

}  // namespace
}  // namespace ixo::bench::test
