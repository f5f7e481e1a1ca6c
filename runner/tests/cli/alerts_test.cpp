// `history --alerts` through the real build/ixo-bench over a made-up store:
// the steps it lists, its JSON, its exit status with --fail-above and
// --since, and names from the store escaped as the rest of the history's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runner/tests/support/awkward_names.hpp"
#include "runner/tests/support/run_bench.hpp"
#include "runner/tests/support/stepped_store.hpp"

namespace ixo::bench::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// GoogleTest builds a new fixture for each test, so every test fills and queries a store in its
// own temporary directory.
class AlertsProcessTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so no test queries a store that failed to fill;
  // the error text is printed.
  void SetUp() override { ASSERT_EQ(fill_stepped_store(db_), ""); }
  // `more` goes last, so it can hold options as well as benchmark names such as "fib".
  std::vector<std::string> alerts(std::vector<std::string> more) const {
    std::vector<std::string> args = {"history", "--db", db_.string(), "--alerts"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  TempDir dir_;
  // Initialized from dir_, so it must stay declared after it: members are initialized in
  // declaration order.
  fs::path db_ = dir_.path() / "results.db";
};

TEST_F(AlertsProcessTest, OneStepOfACountIsOneAlertAndFailsAboveASmallerLimit) {
  const BenchRun run = run_bench(alerts({"--metric", "sim-instructions", "--json"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const json doc = json::parse(run.out);
  // Fatal, because operator[] on a const json does not check the index used next.
  ASSERT_EQ(doc["alerts"].size(), 1u) << run.out;
  const json& alert = doc["alerts"][0];
  EXPECT_EQ(alert["benchmark"], "fib");
  EXPECT_EQ(alert["machine"], "m1");
  EXPECT_EQ(alert["metric"], "sim-instructions");
  EXPECT_EQ(alert["last_good"], "L11");
  EXPECT_EQ(alert["first_bad"], "L12");
  // The count's interval has no width: both bounds equal the estimate, 5 % up.
  for (const char* end : {"estimate", "low", "high"}) {
    EXPECT_DOUBLE_EQ(alert["ratio"][end].get<double>(), 1.05) << end;
  }
  EXPECT_EQ(alert["direction"], "regression");
  EXPECT_EQ(alert["status"], "new");  // every label came within the last day

  struct Case {
    std::vector<std::string> options;
    int status;
  };
  // The step is 5 %, so a limit of 2 exits 1 and a limit of 10 exits 0. --since includes the label
  // or day it names: L12, the first bad label, still counts, and so does the bare date 2027-01-15,
  // while midnight a day later leaves the step out. Naming only "sort" leaves fib's step out too.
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
    // Without --metric the runtime would be judged, not the count.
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
  // The doubled backslashes expect the visible text \x1b and \x07, not the control bytes
  // themselves.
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
  // Parsing undoes JSON's own escapes, so the name must equal the stored one, not the terminal's
  // spelling.
  EXPECT_EQ(doc["alerts"][0]["benchmark"], kSteppedAwkward);
  EXPECT_EQ(doc["alerts"][0]["first_bad"], "L8");
  EXPECT_NEAR(doc["alerts"][0]["ratio"]["estimate"].get<double>(), 1.1, 1e-3);
}

TEST_F(AlertsProcessTest, WrongOptionsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The last case spells out its arguments because alerts() would add the very option whose
  // absence it tests.
  const Case cases[] = {
      {alerts({"--since", "nope"}),
       "--since \"nope\": neither a label of these runs nor a UTC time"},
      {alerts({"--baseline", "L1", "--fail-above", "2"}),
       "--alerts takes --fail-above alone, not --baseline or --against"},
      {{"history", "--db", db_.string(), "--since", "L1"}, "--since goes with --alerts"},
  };
  for (const Case& c : cases) {
    const BenchRun run = run_bench(c.args);
    // Status 2 keeps a usage error distinct from the 1 of an exceeded limit.
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace ixo::bench::test
