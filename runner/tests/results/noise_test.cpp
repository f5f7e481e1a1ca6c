// A benchmark's noise from its stored runs: sessions of the same module
// compared by their medians, and the runs' spread within each session.
#include "runner/results/noise.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "runner/report/history.hpp"

namespace ixo::results {
namespace {

using bench::render_noise;

// Successful runs of one benchmark's module in one session.
void add_session(std::vector<StoredRun>& runs, const std::string& benchmark, const std::string& sha,
                 std::int64_t session, std::vector<double> runtimes) {
  for (double ms : runtimes) {
    StoredRun run;
    run.benchmark = benchmark;
    run.module_sha256 = sha;
    run.session_id = session;
    run.ok = true;
    run.measured.runtime_ms = ms;
    runs.push_back(run);
  }
}

TEST(NoiseTest, SessionsOfOneModuleAndRunsOfOneSession) {
  std::vector<StoredRun> runs;
  // steady: one module, medians 10.0 and 10.05 ms in two sessions (0.5 %).
  add_session(runs, "steady", "s1", 1, {10, 10, 10, 10.1, 9.9});
  add_session(runs, "steady", "s1", 2, {10.05, 10.05, 10, 10.1, 10.05});
  // drifting: medians 10, 10.3 and 10.5 ms (5 %); another module of it was
  // measured once and tells nothing.
  add_session(runs, "drifting", "d1", 1, {10, 10, 10, 10, 10});
  add_session(runs, "drifting", "d1", 3, {10.3, 10.3, 10.3, 10.3, 10.3});
  add_session(runs, "drifting", "d1", 4, {10.5, 10.5, 10.5, 10.5, 10.5});
  add_session(runs, "drifting", "d2", 5, {20, 20, 20, 20, 20});
  // scattered: runs 8 to 14 ms (MAD 2 of median 10: 20 %), in one session.
  add_session(runs, "scattered", "c1", 1, {8, 10, 12, 14, 10, 8, 12});
  // few: a second session of four runs is too short to count.
  add_session(runs, "few", "f1", 1, {10, 10, 10, 10, 10});
  add_session(runs, "few", "f1", 2, {20, 20, 20, 20});
  StoredRun failed;
  failed.benchmark = "steady";
  failed.module_sha256 = "s1";
  failed.session_id = 2;
  runs.push_back(failed);  // failed runs are never numbers

  const auto noise = benchmark_noise(runs, 1);
  ASSERT_EQ(noise.size(), 4u);
  const struct {
    const char* name;
    std::size_t modules, sessions;
    double session_spread, run_spread;
    bool noisy;
    const char* why;
  } expected[] = {
      // In name order.
      {"drifting", 1, 3, 5, 0, true,
       "the same module's median moved 5.0 % between 3 sessions (more than the 1 % threshold)"},
      {"few", 0, 0, 0, 0, false, ""},
      {"scattered", 0, 0, 0, 20, true,
       "its runs spread 20.0 % within a session (MAD of the median)"},
      {"steady", 1, 2, 0.5, 0, false, ""},
  };
  for (std::size_t i = 0; i < noise.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(noise[i].benchmark, expected[i].name);
    EXPECT_EQ(noise[i].modules, expected[i].modules);
    EXPECT_EQ(noise[i].sessions, expected[i].sessions);
    EXPECT_NEAR(noise[i].session_spread_percent, expected[i].session_spread, 1e-9);
    EXPECT_NEAR(noise[i].run_spread_percent, expected[i].run_spread, 1e-9);
    EXPECT_EQ(noise[i].noisy, expected[i].noisy);
    EXPECT_EQ(noise[i].why, expected[i].why);
  }
  const auto thresholds = history_thresholds(noise);
  ASSERT_EQ(thresholds.size(), 2u);  // only what was measured in two sessions
  EXPECT_NEAR(thresholds.at("drifting"), 5, 1e-9);
  EXPECT_NEAR(thresholds.at("steady"), 0.5, 1e-9);
  EXPECT_EQ(render_noise(noise),
            "noisy: drifting: the same module's median moved 5.0 % between 3 sessions (more than "
            "the 1 % threshold)\n"
            "noisy: scattered: its runs spread 20.0 % within a session (MAD of the median)\n");
}

// One module on two machines, one twice as fast: each machine's sessions
// agree, so neither is noisy; pooled, they would have moved 100 %.
TEST(NoiseTest, EachMachineHasItsOwnNoise) {
  std::vector<StoredRun> runs;
  for (std::int64_t session = 1; session <= 4; ++session) {
    const std::size_t from = runs.size();
    add_session(runs, "fib", "f1", session, std::vector<double>(5, session % 2 == 1 ? 10.0 : 20.0));
    for (std::size_t i = from; i < runs.size(); ++i)
      runs[i].machine = session % 2 == 1 ? "m1" : "m2";
  }
  const auto noise = benchmark_noise(runs, 1);
  ASSERT_EQ(noise.size(), 2u);
  for (const BenchmarkNoise& n : noise) {
    EXPECT_EQ(n.sessions, 2u) << n.machine;
    EXPECT_NEAR(n.session_spread_percent, 0, 1e-9) << n.machine;
    EXPECT_FALSE(n.noisy) << n.machine;
  }
  EXPECT_EQ(noise[0].machine, "m1");
  EXPECT_EQ(noise[1].machine, "m2");
  EXPECT_EQ(history_thresholds(noise).at("fib"), 0);

  // From a database, only the machine asked for is read.
  const auto db =
      std::filesystem::temp_directory_path() / ("ixo_noise_" + std::to_string(getpid()) + ".db");
  std::filesystem::remove(db);
  {
    auto store = Store::open(db, OpenMode::CreateIfMissing);
    ASSERT_TRUE(store);
    for (std::int64_t session = 1; session <= 4; ++session) {
      Session s;
      s.machine = session % 2 == 1 ? "m1" : "m2";
      std::vector<StoredRun> batch;
      // m1's sessions 10 and 10.5 ms, m2's 20 and 30.
      const double ms =
          std::vector<double>{10, 20, 10.5, 30}[static_cast<std::size_t>(session - 1)];
      add_session(batch, "fib", "f1", 0, std::vector<double>(5, ms));
      ASSERT_TRUE(store->append_session(s, batch));
    }
  }
  const std::vector<std::string> names = {"fib"};
  const auto m1 = thresholds_from_database(db, names, "m1");
  ASSERT_TRUE(m1) << m1.error();
  EXPECT_NEAR(m1->at("fib"), 5, 1e-9);
  const auto m2 = thresholds_from_database(db, names, "m2");
  ASSERT_TRUE(m2) << m2.error();
  EXPECT_NEAR(m2->at("fib"), 50, 1e-9);
  EXPECT_TRUE(thresholds_from_database(db, names, "m3")->empty());
  std::filesystem::remove(db);
}

}  // namespace
}  // namespace ixo::results
