// `history --alerts` through the real build/ixo-bench over a made-up store:
// the steps it lists, its JSON, its exit status with --fail-above and
// --since, and names from the store escaped as the rest of the history's.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "runner/results/store.hpp"
#include "runner/tests/support/awkward_names.hpp"
#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using results::StoredRun;

const std::string kAwkward = "esc\x1b]0;t\x07";

// 20 labels L1..L20, one session an hour on machine m1. Each label has two
// simulated runs of fib, sort and walk (fib's count 5 % higher from L12
// on, the others' unchanged) and three native runs of each, whose runtime
// is steady but for the benchmark of an awkward name, 10 % slower from L8.
std::string fill_store(const fs::path& db) {
  auto store = results::Store::open(db, results::OpenMode::CreateIfMissing);
  if (!store) return store.error().message;
  const results::TimePoint start{std::chrono::seconds{1'800'000'000}};
  for (int label = 1; label <= 20; ++label) {
    results::Session session;
    session.started = start + std::chrono::hours(label);
    session.command = "run";
    session.runner_version = "test";
    session.machine = "m1";
    std::vector<StoredRun> runs;
    const auto add = [&](const std::string& benchmark, bool simulated, double value) {
      StoredRun run;
      run.benchmark = benchmark;
      run.label = "L" + std::to_string(label);
      run.module_sha256 = std::string(63, 'a') + static_cast<char>('a' + label % 6);
      run.input_sha256 = std::string(64, 'c');
      run.time = session.started + std::chrono::seconds(runs.size());
      run.run_index = static_cast<std::int64_t>(runs.size());
      run.ok = true;
      run.measured.simulated = simulated;
      if (simulated) {
        run.measured.sim_instructions = static_cast<std::uint64_t>(value);
      } else {
        run.measured.runtime_ms = value;
        run.measured.wall_ms = value + 1;
      }
      runs.push_back(run);
    };
    for (int r = 0; r < 3; ++r) {
      const double wobble = 0.001 * r;
      for (const std::string& b : {std::string("fib"), std::string("sort"), std::string("walk")}) {
        add(b, false, 2 + wobble);
      }
      add(kAwkward, false, (label >= 8 ? 3.3 : 3.0) + wobble);
    }
    for (int r = 0; r < 2; ++r) {
      add("fib", true, label >= 12 ? 1'050'000 : 1'000'000);
      add("sort", true, 2'000'000);
      add("walk", true, 3'000'000);
    }
    auto stored = store->append_session(session, runs);
    if (!stored) return stored.error().message;
  }
  return "";
}

class AlertsProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(fill_store(db_), ""); }
  std::vector<std::string> alerts(std::vector<std::string> more) const {
    std::vector<std::string> args = {"history", "--db", db_.string(), "--alerts"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  TempDir dir_;
  fs::path db_ = dir_.path() / "results.db";
};

TEST_F(AlertsProcessTest, OneStepOfACountIsOneAlertAndFailsAboveASmallerLimit) {
  const BenchRun run = run_bench(alerts({"--metric", "sim-instructions", "--json"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(run.out);
  ASSERT_EQ(doc["alerts"].size(), 1u) << run.out;
  const json& alert = doc["alerts"][0];
  EXPECT_EQ(alert["benchmark"], "fib");
  EXPECT_EQ(alert["machine"], "m1");
  EXPECT_EQ(alert["metric"], "sim-instructions");
  EXPECT_EQ(alert["last_good"], "L11");
  EXPECT_EQ(alert["first_bad"], "L12");
  for (const char* end : {"estimate", "low", "high"}) {
    EXPECT_DOUBLE_EQ(alert["ratio"][end].get<double>(), 1.05) << end;
  }
  EXPECT_EQ(alert["direction"], "regression");
  EXPECT_EQ(alert["status"], "new");  // every label came within the last day

  struct Case {
    std::vector<std::string> options;
    int status;
  };
  const Case cases[] = {
      {{"--fail-above", "2"}, 1},
      {{"--fail-above", "10"}, 0},
      {{"--fail-above", "2", "--since", "L12"}, 1},
      {{"--fail-above", "2", "--since", "L13"}, 0},  // the step came before
      {{"--fail-above", "2", "--since", "2027-01-15"}, 1},
      {{"--fail-above", "2", "--since", "2027-01-16T00:00"}, 0},
      {{"--fail-above", "2", "--machine", "m1", "fib"}, 1},
      {{"--fail-above", "2", "sort"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> options = {"--metric", "sim-instructions"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const BenchRun gated = run_bench(alerts(options));
    EXPECT_EQ(gated.status, c.status) << ::testing::PrintToString(c.options) << "\n"
                                      << gated.out << gated.err;
  }
}

TEST_F(AlertsProcessTest, TheTerminalGroupsByFirstBadLabelAndEscapesNames) {
  const BenchRun run = run_bench(alerts({}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(raw_byte_in(run.out), "") << run.out;
  EXPECT_NE(run.out.find("L8  (first measured "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("esc\\x1b]0;t\\x07  m1 "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1 alert: 1 regression, 0 improvements; 1 not recovered"),
            std::string::npos)
      << run.out;
  // The runtime's alert only: fib's count is another metric.
  EXPECT_EQ(run.out.find("fib"), std::string::npos) << run.out;

  const BenchRun as_json = run_bench(alerts({"--json"}));
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  const json doc = json::parse(as_json.out);
  ASSERT_EQ(doc["alerts"].size(), 1u);
  EXPECT_EQ(doc["alerts"][0]["benchmark"], kAwkward);
  EXPECT_EQ(doc["alerts"][0]["first_bad"], "L8");
  EXPECT_NEAR(doc["alerts"][0]["ratio"]["estimate"].get<double>(), 1.1, 1e-3);
}

TEST_F(AlertsProcessTest, WrongOptionsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {alerts({"--since", "nope"}), "--since \"nope\": neither a label of these runs nor a UTC time"},
      {alerts({"--baseline", "L1", "--fail-above", "2"}),
       "--alerts takes --fail-above alone, not --baseline or --against"},
      {{"history", "--db", db_.string(), "--since", "L1"}, "--since goes with --alerts"},
  };
  for (const Case& c : cases) {
    const BenchRun run = run_bench(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace ixo::bench::test
