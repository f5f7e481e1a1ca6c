// A benchmark folder with several inputs: one benchmark per input, named
// FOLDER/INPUT, ordered by size, each checked against its own expected
// output, and paired by that name in a comparison.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

using nlohmann::json;

// Listed by name, where 10 comes before 2. The order expected below, 1, 2, 10, therefore cannot
// come from sorting the file names as text.
const std::vector<std::pair<std::string, std::string>> kInputs = {
    {"inputs/1.txt", "1\n"}, {"inputs/10.txt", "10\n"}, {"inputs/2.txt", "2\n"}};

// Gives the names in the document's order, which the caller checks. A null suite leaves the name
// bare, as in "spin/1"; a suite called s would give "s:spin/1".
std::vector<std::string> names_of(const json& doc) {
  std::vector<std::string> names;
  for (const json& b : doc["benchmarks"]) {
    names.push_back(b["suite"].is_null()
                        ? b["name"].get<std::string>()
                        : b["suite"].get<std::string>() + ":" + b["name"].get<std::string>());
  }
  return names;
}

TEST(InputsTest, EachInputIsABenchmarkCheckedAgainstItsOwnExpectedOutput) {
  TempDir dir;
  auto files = kInputs;
  // Only input 2 has an expected output, wrong on purpose. Inputs 1 and 10 have none and must not
  // be held to this one.
  files.push_back({"expected/2.txt", "wrong\n"});
  const auto bench = dir.add_benchmark("spin", "busywait", files);
  const auto json_path = dir.path() / "r.json";
  const BenchRun run = run_bench(
      {"run", "--runs", "2", "--warmup", "0", "--json", json_path.string(), bench.string()});
  // One failing input fails the command, but the other two are still run in full.
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const json doc = json::parse(read_file(json_path));
  // By size: 10 after 2.
  EXPECT_EQ(names_of(doc), (std::vector<std::string>{"spin/1", "spin/2", "spin/10"}));
  EXPECT_EQ(doc["benchmarks"][0]["runs_ok"], 2);
  EXPECT_EQ(doc["benchmarks"][2]["runs_ok"], 2);
  EXPECT_EQ(doc["benchmarks"][1]["runs_ok"], 0);
  // Two runs were asked for and one is reported: the mismatch ends this input's runs after the
  // first.
  EXPECT_NE(run.out.find("spin/2: 1 failed run (first: run 1, output mismatch)\n"
                         "  first difference at line 1:\n"
                         "    expected/2.txt: wrong\n"),
            std::string::npos)
      << run.out;
}

TEST(InputsTest, SuitesPairByFolderAndInput) {
  TempDir a, b;
  a.add_benchmark("spin", "busywait", kInputs);
  // B has no input 10, so spin/10 exists in A alone although both suites have the folder spin.
  b.add_benchmark("spin", "busywait", {{"inputs/1.txt", "1\n"}, {"inputs/2.txt", "2\n"}});
  const auto json_path = a.path() / "r.json";
  // B lacks spin/0: missing, so the command fails unless that is allowed.
  const BenchRun run = run_bench({"compare", "--runs", "2", "--warmup", "0", "--json",
                                  json_path.string(), a.path().string(), b.path().string()});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("missing from B: the command fails (--allow-missing accepts it)"),
            std::string::npos)
      << run.out;
  const json doc = json::parse(read_file(json_path));
  std::vector<std::string> pairs;
  for (const json& p : doc["comparisons"][0]["pairs"]) pairs.push_back(p["name"]);
  EXPECT_EQ(pairs, (std::vector<std::string>{"spin/1", "spin/2"}));
  // The unpaired input is named in the JSON, which is written even though the command fails.
  EXPECT_EQ(doc["comparisons"][0]["only_a"], json::array({"spin/10"}));
}

// notes.md is not a NAME.txt, so the folder exists but offers nothing to run. The command stops
// with status 2 and names the inputs folder instead of running the module without input.
TEST(InputsTest, AnInputsFolderWithoutInputsIsAUsageError) {
  TempDir dir;
  const auto bench = dir.add_benchmark("spin", "busywait", {{"inputs/notes.md", "x"}});
  const BenchRun run = run_bench({"run", bench.string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "ixo-bench: " + (bench / "inputs").string() + ": no input (NAME.txt) in it\n");
}

}  // namespace
}  // namespace ixo::bench::test
