// The runner's plugins: it starts without libpq, cpp-httplib and their
// libraries, loads ixo-bench-postgres.so only for a server and
// ixo-bench-serve.so only to serve, and says so plainly where a plugin is
// missing or broken, while files still work.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "runner/tests/support/run_bench.hpp"

namespace ixo::bench::test {
namespace {

namespace fs = std::filesystem;

const fs::path kBuild = fs::path(IXO_BENCH_PATH).parent_path();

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

// Loading these libraries' trees at every start was most of the runner's
// start-up; a link that pulls one back in, directly or through another
// library, fails here. Only a plugin's entry and version are exported, so
// its copies of the runner's code never stand in for the runner's, or the
// other way.
TEST(PluginTest, OnlyThePluginsNeedLibpqAndHttplib) {
  const std::string runner = output_of(std::string("ldd ") + IXO_BENCH_PATH);
  EXPECT_EQ(runner.find("libpq"), std::string::npos) << runner;
  EXPECT_EQ(runner.find("httplib"), std::string::npos) << runner;
  const struct {
    const char* file;
    const char* library;
    const char* entry;
  } kPlugins[] = {
      {"ixo-bench-postgres.so", "libpq.so", "ixo_bench_postgres_plugin"},
      {"ixo-bench-serve.so", "libcpp-httplib.so", "ixo_bench_serve"},
  };
  for (const auto& p : kPlugins) {
    const std::string plugin = (kBuild / p.file).string();
    const std::string needed = output_of("ldd " + plugin);
    EXPECT_NE(needed.find(p.library), std::string::npos) << needed;
    const std::string exported =
        output_of("nm -D --defined-only --format=just-symbols " + plugin + " | grep -v '^_ZZ'");
    EXPECT_EQ(exported, "ixo_bench_plugin_version\n" + std::string(p.entry) + "\n") << p.file;
  }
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

TEST_F(MissingPluginTest, ServingNeedsThePlugin) {
  const BenchRun run = run_bench_at(runner_.string(), {"serve", "--db", "results.db"});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err, "ixo-bench: the results server is not installed: no ixo-bench-serve.so in " +
                         (dir_.path() / "lib/ixo-host/plugins").string() + ", " +
                         (dir_.path() / "bin").string() + " or the library path\n");
}

// A plugin that is there but cannot be loaded, or is not one of the
// runner's, is reported as it is, never passed over for another one further
// along.
TEST_F(MissingPluginTest, ABrokenOrForeignPluginIsReportedByName) {
  const fs::path plugin = dir_.path() / "bin/ixo-bench-postgres.so";
  std::ofstream(plugin) << "not a shared object\n";
  BenchRun run = run_with_db("postgresql://127.0.0.1:1/results");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("PostgreSQL support will not load: " + plugin.string() + ": "),
            std::string::npos)
      << run.err;
  // Any shared object without the entry: the serve plugin under the other's name.
  fs::copy_file(kBuild / "ixo-bench-serve.so", plugin, fs::copy_options::overwrite_existing);
  run = run_with_db("postgresql://127.0.0.1:1/results");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find(plugin.string() + " is not ixo-bench's plugin of that name"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace ixo::bench::test
