// A warm-up that fails is a failed run of its build like any other: said
// "in warm-up" in the terminal and the reports, kept in the JSON report
// and read back from it, stored marked as a warm-up (by --db and by submit
// alike), and counted as failed by the history and the label summaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>

#include "runner/compare/history.hpp"
#include "runner/results/history.hpp"
#include "runner/results/store.hpp"
#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using results::StoredRun;

// What the store keeps of a run that any writer must write the same.
using Kept = std::tuple<std::string, std::int64_t, bool, bool, std::string>;

std::vector<Kept> kept_runs(const fs::path& db) {
  auto store = results::Store::open(db, results::OpenMode::MustExist);
  EXPECT_TRUE(store) << store.error().message;
  if (!store) return {};
  const auto runs = store->runs();
  EXPECT_TRUE(runs) << runs.error().message;
  std::vector<Kept> kept;
  for (const StoredRun& r : runs.value_or(std::vector<StoredRun>{})) {
    kept.emplace_back(r.benchmark, r.run_index, r.measured.warmup, r.ok, r.failure.value_or(""));
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

struct WarmupCase {
  const char* name;
  std::vector<std::string> options;
  const char* shown;  // the failure's line in the terminal
  std::size_t runs;   // in the JSON report, warm-ups included
  std::vector<Kept> stored;
  std::size_t measured;  // the history's runs with a value
};

void PrintTo(const WarmupCase& c, std::ostream* os) { *os << c.name; }

class WarmupFailureTest : public testing::TestWithParam<WarmupCase> {};

TEST_P(WarmupFailureTest, IsShownKeptStoredAndCountedAsAFailedRun) {
  const WarmupCase& c = GetParam();
  TempDir dir;
  // A crash from the first run; or a scripted host whose second run (the
  // second warm-up) prints no runtime and exits 1, and whose others pass.
  const fs::path bench = std::string(c.name) == "segv"
                             ? dir.add_benchmark("b", "segv")
                             : dir.add_scripted("b", {"1.0", "x", "1.0", "1.0", "1.0", "1.0"});
  const fs::path db = dir.path() / "r.db", json_path = dir.path() / "r.json";
  const fs::path html_path = dir.path() / "r.html";
  std::vector<std::string> args = {"run",    "--warmup", "2",      "--runs",  "3",       "--db", db,
                                   "--json", json_path,  "--html", html_path, "--label", "new"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(bench.string());
  const BenchRun run = run_bench(args);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
  const std::string_view ending =
      std::string_view(c.shown).substr(std::string_view(c.shown).find("(first: "));
  EXPECT_NE(read_file(html_path).find(ending), std::string::npos) << ending;

  const json doc = json::parse(read_file(json_path));
  ASSERT_EQ(doc["runs"].size(), c.runs);
  const json& failure = doc["benchmarks"][0]["failure"];
  EXPECT_TRUE(failure["warmup"].get<bool>()) << failure;
  EXPECT_TRUE(doc["runs"][failure["run_order"].get<std::size_t>()]["warmup"].get<bool>());

  // The report read back says it again, and fails again.
  const BenchRun again = run_bench({"report", json_path.string()});
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_NE(again.out.find(c.shown), std::string::npos) << again.out;

  EXPECT_EQ(kept_runs(db), c.stored);
  // The saved report stored later is stored as the runner stored it.
  const fs::path later = dir.path() / "later.db";
  ASSERT_EQ(run_bench({"submit", "--db", later, json_path}).status, 0);
  EXPECT_EQ(kept_runs(later), c.stored);
  ASSERT_EQ(run_bench({"submit", "--db", later, json_path}).status, 0);
  EXPECT_EQ(kept_runs(later), c.stored) << "stored twice";

  auto store = results::Store::open(db, results::OpenMode::MustExist);
  ASSERT_TRUE(store) << store.error().message;
  const auto history = bench::build_history(results::group_by_label(*store->runs()), {});
  ASSERT_EQ(history.size(), 1u);
  ASSERT_EQ(history[0].labels.size(), 1u);
  EXPECT_EQ(history[0].labels[0].failed, 1u);
  EXPECT_EQ(history[0].labels[0].runs, c.measured);
  const auto summaries = store->label_summaries();
  ASSERT_TRUE(summaries && summaries->size() == 1u);
  EXPECT_EQ(summaries->front().failed, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WarmupFailureTest,
    testing::Values(
        // Nothing measured after it: the failed warm-up is the one row.
        WarmupCase{"segv",
                   {},
                   "b: 1 failed run (first: run 1, killed by SIGSEGV in warm-up)",
                   1,
                   {{"b", 0, true, false, "killed by SIGSEGV in warm-up"}},
                   0},
        // Its round numbers the failed warm-up; the measured runs keep 0, 1, 2.
        WarmupCase{"scripted",
                   {"--host", scripted_host()},
                   "b: 1 failed run (first: run 2, exit status 1 in warm-up)",
                   5,
                   {{"b", 0, false, true, ""},
                    {"b", 1, false, true, ""},
                    {"b", 1, true, false, "exit status 1 in warm-up"},
                    {"b", 2, false, true, ""}},
                   3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ixo::bench::test
