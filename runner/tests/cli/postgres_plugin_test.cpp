// The PostgreSQL store as a plugin: the runner starts without libpq and its
// libraries, loads ixo-bench-postgres.so only for a server, and says so
// plainly where the plugin is missing or broken, while files still work.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

namespace fs = std::filesystem;

const fs::path kPlugin = fs::path(IXO_BENCH_PATH).parent_path() / "ixo-bench-postgres.so";

// What a command printed on standard output (its status asserted zero).
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.append(buffer, got);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

// Loading libpq's tree at every start is most of the runner's start-up; a
// link that pulls it back in, directly or through another library, fails
// here. Only the plugin's table is exported, so the plugin's copies of the
// store's shared code never stand in for the runner's, or the other way.
TEST(PostgresPluginTest, OnlyThePluginNeedsLibpq) {
  const std::string runner = output_of(std::string("ldd ") + IXO_BENCH_PATH);
  EXPECT_EQ(runner.find("libpq"), std::string::npos) << runner;
  const std::string plugin = output_of("ldd " + kPlugin.string());
  EXPECT_NE(plugin.find("libpq.so"), std::string::npos) << plugin;
  const std::string exported = output_of("nm -D --defined-only --format=just-symbols " +
                                         kPlugin.string() + " | grep -v '^_ZZ'");
  EXPECT_EQ(exported, "ixo_bench_postgres_plugin\n");
}

class MissingPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "bin");
    fs::copy_file(IXO_BENCH_PATH, runner_);
  }
  BenchRun run_with_db(const std::string& db) const {
    return run_bench_at(runner_.string(), {"run", "--runs", "2", "--warmup", "0", "--host",
                                           IXO_HOST_PATH, "--db", db, fixture("steady")});
  }

  TempDir dir_;
  fs::path runner_ = dir_.path() / "bin/ixo-bench";
};

// Both forms of a server's name reach the plugin; without it the runner
// says what is missing and where it looked, as a usage error, before it
// measures anything.
TEST_F(MissingPluginTest, AServerNeedsThePluginAndSaysWhereItLooked) {
  for (const std::string db :
       {"postgresql://127.0.0.1:1/results", "host=/nowhere dbname=results"}) {
    const BenchRun run = run_with_db(db);
    EXPECT_EQ(run.status, 2) << db << ": " << run.err;
    EXPECT_EQ(run.err, "ixo-bench: " + db +
                           ": PostgreSQL support is not installed: no ixo-bench-postgres.so in " +
                           (dir_.path() / "lib/ixo-host/plugins").string() + ", " +
                           (dir_.path() / "bin").string() + " or the library path\n");
    EXPECT_EQ(run.out, "") << db;
  }
}

TEST_F(MissingPluginTest, AFileNeedsNoPlugin) {
  const fs::path db = dir_.path() / "results.db";
  const BenchRun run = run_with_db(db.string());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(db));
}

// A plugin that is there but cannot be loaded is reported as it is, never
// passed over for another one further along.
TEST_F(MissingPluginTest, ABrokenPluginIsReportedByName) {
  std::ofstream(dir_.path() / "bin/ixo-bench-postgres.so") << "not a shared object\n";
  const BenchRun run = run_with_db("postgresql://127.0.0.1:1/results");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("the PostgreSQL plugin will not load: " +
                         (dir_.path() / "bin/ixo-bench-postgres.so").string() + ": "),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace ixo::bench::test
