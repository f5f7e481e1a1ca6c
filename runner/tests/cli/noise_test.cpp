// A benchmark's own noise from the database: history marks the noisy ones
// and says why, and compare --history-threshold judges a pair against the
// larger of --threshold and its module's movement between sessions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

using nlohmann::json;

TEST(NoiseTest, HistoryMarksNoisyBenchmarksAndCompareTakesTheirThreshold) {
  TempDir dir;
  const std::string db = (dir.path() / "r.db").string();
  // Runs of 1 to 4 ms, a different length each: a spread no session hides;
  // and runs within 0.2 % of 10 ms.
  const std::string noisy =
      dir.add_scripted("noisy", {"1.0", "3.9", "2.2", "1.4", "3.1", "1.8", "4.0"}).string();
  const std::vector<std::string> quiet_runs = {"10.00", "10.01", "9.99", "10.02", "9.98"};
  const std::string quiet = dir.add_scripted("quiet", quiet_runs).string();
  for (int session = 0; session < 2; ++session) {
    const BenchRun run = run_bench({"run", "--host", scripted_host(), "--runs", "6", "--warmup",
                                    "0", "--db", db, noisy, quiet});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }

  const BenchRun history = run_bench({"history", "--db", db});
  ASSERT_EQ(history.status, 0) << history.err;
  const std::size_t line = history.out.find("\nnoisy: noisy: ");
  ASSERT_NE(line, std::string::npos) << history.out;
  EXPECT_NE(history.out.find("its runs spread ", line), std::string::npos) << history.out;
  EXPECT_EQ(history.out.find("noisy: quiet: its runs"), std::string::npos) << history.out;

  const BenchRun as_json = run_bench({"history", "--db", db, "--json"});
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  const json doc = json::parse(as_json.out);
  ASSERT_EQ(doc["noise"].size(), 2u);
  for (const json& n : doc["noise"]) {
    SCOPED_TRACE(n.dump());
    EXPECT_EQ(n["modules"], 1);
    EXPECT_EQ(n["sessions"], 2);
    EXPECT_GE(n["session_spread_percent"].get<double>(), 0);
    if (n["benchmark"] == "noisy") {
      EXPECT_TRUE(n["noisy"].get<bool>());
      EXPECT_GT(n["run_spread_percent"].get<double>(), 10);
    }
  }

  // The same quiet module in A and B: its threshold is at least its
  // movement between the two sessions above, and this one.
  TempDir a, b;
  a.add_scripted("quiet", quiet_runs);
  b.add_scripted("quiet", quiet_runs);
  const auto json_path = dir.path() / "c.json";
  const BenchRun compared = run_bench({"compare", "--host", scripted_host(), "--runs", "6",
                                       "--warmup", "0", "--db", db, "--history-threshold", "--json",
                                       json_path.string(), a.path().string(), b.path().string()});
  ASSERT_EQ(compared.status, 0) << compared.out << compared.err;
  const json c = json::parse(read_file(json_path));
  EXPECT_TRUE(c["options"]["history_threshold"].get<bool>());
  const double own = c["options"]["benchmark_thresholds"]["quiet"].get<double>();
  const double judged =
      c["comparisons"][0]["pairs"][0]["metrics"]["runtime_ms"]["threshold_percent"].get<double>();
  EXPECT_DOUBLE_EQ(judged, std::max(1.0, own));

  const BenchRun without_db =
      run_bench({"run", "--history-threshold", a.path().string() + "/quiet"});
  EXPECT_EQ(without_db.status, 2) << without_db.err;
}

}  // namespace
}  // namespace ixo::bench::test
