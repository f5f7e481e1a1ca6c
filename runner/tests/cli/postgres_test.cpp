// The results database on a real PostgreSQL server, started by each test
// in a folder of its own: two runners of two machines appending at once, a
// runner killed mid-run, history and the gate reading the server, a schema
// migration on it, and the password never shown. Skips, saying why, where
// no server can be started.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "runner/results/store.hpp"
#include "runner/tests/support/postgres_server.hpp"
#include "runner/tests/support/run_bench.hpp"
#include "runner/tests/support/stored_runs.hpp"

namespace ixo::bench::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using results::StoredRun;

class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PostgresServer::start();
    if (!started) GTEST_SKIP() << "no PostgreSQL server here: " << started.error();
    server_ = std::move(*started);
  }
  void TearDown() override { server_.reset(); }

  std::vector<StoredRun> stored_runs() const {
    auto store = results::Store::open(server_->url(), results::OpenMode::MustExist);
    if (!store) return {};
    auto runs = store->runs({.include_incomplete = true});
    return runs ? *runs : std::vector<StoredRun>{};
  }

  std::unique_ptr<PostgresServer> server_;
};

// The password as given and as the connection string encodes it.
void expect_no_password(const std::string& text, const std::string& where) {
  EXPECT_EQ(text.find(PostgresServer::kPassword), std::string::npos) << where << ": " << text;
  EXPECT_EQ(text.find("s3cr%40t"), std::string::npos) << where << ": " << text;
}

std::vector<StoredRun> of(const std::vector<StoredRun>& runs, const std::string& machine,
                          const std::string& benchmark) {
  std::vector<StoredRun> kept;
  for (const StoredRun& r : runs) {
    if (r.machine == machine && r.benchmark == benchmark) kept.push_back(r);
  }
  return kept;
}

TEST_F(PostgresTest, TwoMachinesAppendingAtOnceBothKeepEveryRun) {
  TempDir dir, one, two;
  const fs::path spin = dir.add_benchmark("spin", "busywait", {{"input.txt", "1\n"}});
  auto args = [&](const char* machine) {
    return std::vector<std::string>{"run",  "--runs",          "25",         "--warmup", "0",
                                    "--db", server_->url(),    "--machine",  machine,    "--label",
                                    "O2",   fixture("steady"), spin.string()};
  };
  // Both create the schema at once on the empty database: one waits.
  const BenchProcess a = start_bench(args("box-a"), one.path());
  const BenchProcess b = start_bench(args("box-b"), two.path());
  const BenchRun done_a = finish_bench(a), done_b = finish_bench(b);
  ASSERT_EQ(done_a.status, 0) << done_a.err;
  ASSERT_EQ(done_b.status, 0) << done_b.err;
  EXPECT_NE(done_a.err.find("50 runs appended to postgresql://ixo:***@/postgres?host="),
            std::string::npos)
      << done_a.err;

  const std::vector<StoredRun> runs = stored_runs();
  EXPECT_EQ(runs.size(), 100u);
  for (const char* machine : {"box-a", "box-b"}) {
    for (const char* bench : {"steady", "spin"}) {
      const auto kept = of(runs, machine, bench);
      EXPECT_EQ(kept.size(), 25u) << machine << " " << bench;
      EXPECT_TRUE(numbered_without_gaps(kept)) << machine << " " << bench;
    }
  }
  auto store = results::Store::open(server_->url(), results::OpenMode::MustExist);
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_EQ(store->integrity_check(), "ok");
  EXPECT_EQ(server_->sql("SELECT version FROM ixo_schema"),
            std::to_string(results::kStoreSchemaVersion) + "\n");

  const BenchRun history = run_bench({"history", "--db", server_->url(), "spin"});
  ASSERT_EQ(history.status, 0) << history.err;
  EXPECT_NE(history.out.find("spin on box-a  "), std::string::npos) << history.out;
  EXPECT_NE(history.out.find("spin on box-b  "), std::string::npos) << history.out;
}

TEST_F(PostgresTest, ARunnerKilledMidRunKeepsEveryFinishedRound) {
  TempDir dir, out;
  const fs::path bench = dir.add_benchmark("spin", "busywait", {{"input.txt", "1\n"}});
  const BenchProcess p = start_bench({"run", "--runs", "2000", "--warmup", "0", "--db",
                                      server_->url(), "--label", "killed", bench},
                                     out.path());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (stored_runs().size() < 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Once parsed, the password is starred where `ps` would read it.
  std::string command_line = read_file("/proc/" + std::to_string(p.pid) + "/cmdline");
  std::replace(command_line.begin(), command_line.end(), '\0', ' ');
  EXPECT_NE(command_line.find("postgresql://ixo:******************@/"), std::string::npos)
      << command_line;
  expect_no_password(command_line, "/proc/PID/cmdline");
  kill(p.pid, SIGKILL);
  EXPECT_EQ(finish_bench(p).status, -1);

  const std::vector<StoredRun> runs = stored_runs();
  EXPECT_GE(runs.size(), 10u);
  EXPECT_LT(runs.size(), 2000u);
  EXPECT_TRUE(numbered_without_gaps(runs));
  for (const StoredRun& r : runs) EXPECT_TRUE(r.ok && r.runtime_ms) << r.run_index;

  const BenchRun next = run_bench(
      {"run", "--runs", "2", "--warmup", "0", "--db", server_->url(), "--label", "next", bench});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(stored_runs().size(), runs.size() + 2);
}

// 1 ms and 5 ms builds, the scripted host's runs, judged with a wide limit:
// this is a test of reading the server, not of telling close builds apart.
TEST_F(PostgresTest, HistoryAndTheGateReadTheServer) {
  const std::vector<std::string> one = {"1.000", "1.004", "0.998", "1.002", "0.996"};
  const struct {
    const char* label;
    std::vector<std::string> runtimes;
  } kBuilds[] = {{"base", one}, {"slow", {"5.00", "5.02", "4.99", "5.01"}}, {"same", one}};
  TempDir folders[std::size(kBuilds)];
  for (int turn = 0; turn < 5; ++turn) {
    for (std::size_t i = 0; i < std::size(kBuilds); ++i) {
      const fs::path bench = turn == 0 ? folders[i].add_scripted("spin", kBuilds[i].runtimes)
                                       : folders[i].path() / "spin";
      const BenchRun run =
          run_bench({"run", "--host", scripted_host(), "--runs", "5", "--warmup", "0", "--db",
                     server_->url(), "--label", kBuilds[i].label, bench});
      ASSERT_EQ(run.status, 0) << run.err;
    }
  }
  const BenchRun slower = run_bench({"history", "--db", server_->url(), "--baseline", "base",
                                     "--against", "slow", "--fail-above", "100"});
  EXPECT_EQ(slower.status, 1) << slower.out << slower.err;
  EXPECT_NE(slower.out.find("FAILED: slower than base by more than 100%: spin\n"),
            std::string::npos)
      << slower.out;
  const BenchRun same = run_bench({"history", "--db", server_->url(), "--baseline", "base",
                                   "--against", "same", "--fail-above", "100"});
  EXPECT_EQ(same.status, 0) << same.out << same.err;

  const BenchRun as_json = run_bench({"history", "--db", server_->url(), "--json"});
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  const json doc = json::parse(as_json.out);
  ASSERT_EQ(doc["benchmarks"].size(), 1u);
  ASSERT_EQ(doc["benchmarks"][0]["labels"].size(), 3u);
  EXPECT_EQ(doc["benchmarks"][0]["labels"][1]["label"], "slow");
  EXPECT_EQ(doc["benchmarks"][0]["labels"][1]["runs"], 25);
}

// Version 1 as its steps make it on PostgreSQL, frozen here, with one run.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE sessions (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, started_unix_ms BIGINT NOT NULL,
  command TEXT NOT NULL, runner_version TEXT NOT NULL,
  environment TEXT NOT NULL CHECK (environment::jsonb IS NOT NULL));
CREATE TABLE runs (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  session_id BIGINT NOT NULL REFERENCES sessions(id), benchmark TEXT NOT NULL,
  label TEXT NOT NULL, module_sha256 TEXT NOT NULL, input_sha256 TEXT NOT NULL,
  time_unix_ms BIGINT NOT NULL, run_index BIGINT NOT NULL,
  ok INTEGER NOT NULL CHECK (ok IN (0, 1)), failure TEXT, runtime_ms DOUBLE PRECISION,
  wall_ms DOUBLE PRECISION NOT NULL, overhead_ms DOUBLE PRECISION,
  user_cpu_ms DOUBLE PRECISION NOT NULL, sys_cpu_ms DOUBLE PRECISION NOT NULL,
  peak_rss_kib BIGINT NOT NULL, instructions BIGINT, cycles BIGINT, exit_status INTEGER,
  signal INTEGER, output_hash TEXT NOT NULL);
CREATE INDEX runs_by_benchmark ON runs (benchmark, time_unix_ms);
INSERT INTO sessions (started_unix_ms, command, runner_version, environment)
  VALUES (1766275199000, 'run', '0.1', '{"cpu_model":"old","cpu_count":2}');
INSERT INTO runs (session_id, benchmark, label, module_sha256, input_sha256, time_unix_ms,
  run_index, ok, runtime_ms, wall_ms, overhead_ms, user_cpu_ms, sys_cpu_ms, peak_rss_kib,
  exit_status, output_hash)
  VALUES (1, 'fib', 'O2', 'cc', 'dd', 1766275200123, 0, 1, 12.346, 13.9, 1.554, 11.5, 0.75,
  2048, 0, 'ff');
CREATE TABLE ixo_schema (version INTEGER NOT NULL);
INSERT INTO ixo_schema VALUES (1);
)sql";

TEST_F(PostgresTest, MigratesAnOlderSchemaAndRefusesANewerOne) {
  ASSERT_TRUE(server_->sql(kVersion1));
  const BenchRun history = run_bench({"history", "--db", server_->url(), "--json"});
  ASSERT_EQ(history.status, 0) << history.err;
  const json doc = json::parse(history.out);
  EXPECT_EQ(doc["benchmarks"][0]["name"], "fib");
  EXPECT_EQ(doc["benchmarks"][0]["machine"], "");
  EXPECT_EQ(doc["benchmarks"][0]["labels"][0]["median_ms"]["estimate"], 12.346);
  EXPECT_EQ(server_->sql("SELECT version FROM ixo_schema"),
            std::to_string(results::kStoreSchemaVersion) + "\n");
  EXPECT_EQ(server_->sql("SELECT machine FROM sessions"), "\n");

  // A runner records into the migrated database beside the old run.
  TempDir dir;
  const BenchRun run = run_bench({"run", "--runs", "2", "--warmup", "0", "--db", server_->url(),
                                  "--machine", "box", "--label", "O2", fixture("steady")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(stored_runs().size(), 3u);

  ASSERT_TRUE(server_->sql("UPDATE ixo_schema SET version = 99"));
  const BenchRun newer = run_bench({"history", "--db", server_->url()});
  EXPECT_EQ(newer.status, 2);
  EXPECT_NE(newer.err.find(": database schema version 99 is newer than this ixo-bench knows"),
            std::string::npos)
      << newer.err;
  EXPECT_EQ(server_->sql("SELECT count(*) FROM runs"), "3\n");
}

// Reading creates nothing; tables named as ours but of something else are
// the wrong database, and are left as they are.
TEST_F(PostgresTest, RefusesADatabaseWithoutResultsOrWithTablesOfAnother) {
  const BenchRun empty = run_bench({"history", "--db", server_->url()});
  EXPECT_EQ(empty.status, 2);
  EXPECT_NE(empty.err.find("postgresql://ixo:***@/postgres?host="), std::string::npos) << empty.err;
  EXPECT_NE(empty.err.find(": holds no ixo-bench results yet"), std::string::npos) << empty.err;
  EXPECT_EQ(server_->sql("SELECT to_regclass('runs') IS NULL"), "t\n");

  ASSERT_TRUE(server_->sql("CREATE DATABASE other"));
  const std::string other = server_->url("other");
  ASSERT_TRUE(PostgresServer::Connection{other}.sql(
      "CREATE TABLE runs (id INTEGER); INSERT INTO runs VALUES (1)"));
  const BenchRun foreign =
      run_bench({"run", "--runs", "1", "--warmup", "0", "--db", other, fixture("steady")});
  EXPECT_EQ(foreign.status, 2);
  EXPECT_NE(foreign.err.find(": has tables sessions or runs that are not ixo-bench results; left "
                             "unchanged"),
            std::string::npos)
      << foreign.err;
  EXPECT_EQ(PostgresServer::Connection{other}.sql("SELECT count(*) FROM runs"), "1\n");
  EXPECT_EQ(PostgresServer::Connection{other}.sql("SELECT to_regclass('sessions') IS NULL"), "t\n");
}

TEST_F(PostgresTest, ThePasswordIsNeverShownNorStored) {
  TempDir dir;
  const fs::path report = dir.path() / "report.json";
  const fs::path markdown = dir.path() / "report.md";
  const BenchRun run =
      run_bench({"run", "--runs", "2", "--warmup", "0", "--db", server_->url(), "--json", report,
                 "--markdown", markdown, "--label", "O2", fixture("steady")});
  ASSERT_EQ(run.status, 0) << run.err;
  expect_no_password(run.out + run.err, "run");
  expect_no_password(read_file(report), "the JSON report");
  expect_no_password(read_file(markdown), "the Markdown report");
  const auto rows = server_->sql("SELECT * FROM sessions; ");
  ASSERT_TRUE(rows);
  expect_no_password(*rows, "the sessions table");

  const BenchRun history = run_bench({"history", "--db", server_->url(), "--baseline", "O2",
                                      "--against", "O3", "--fail-above", "5"});
  EXPECT_EQ(history.status, 2);
  EXPECT_NE(history.err.find("postgresql://ixo:***@/postgres?host="), std::string::npos)
      << history.err;
  expect_no_password(history.out + history.err, "history");

  // Refused by the server: the message still names it without the password.
  const BenchRun wrong =
      run_bench({"history", "--db", server_->url_with_password("wrong-one"), "--json"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("postgresql://ixo:***@/postgres"), std::string::npos) << wrong.err;
  EXPECT_NE(wrong.err.find("password authentication failed"), std::string::npos) << wrong.err;
  EXPECT_EQ(wrong.err.find("wrong-one"), std::string::npos) << wrong.err;
}

}  // namespace
}  // namespace ixo::bench::test
