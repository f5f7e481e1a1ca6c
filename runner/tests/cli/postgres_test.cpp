// The results database on a real PostgreSQL server, started by each test
// in a folder of its own: two runners of two machines appending at once, a
// runner killed mid-run, history and the gate reading the server, a schema
// migration on it, and the password never shown. Skips, saying why, where
// no server can be started.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "runner/compare/history.hpp"
#include "runner/results/history.hpp"
#include "runner/results/store.hpp"
#include "runner/tests/support/label_summaries.hpp"
#include "runner/tests/support/postgres_server.hpp"
#include "runner/tests/support/run_bench.hpp"
#include "runner/tests/support/stored_runs.hpp"
#include "runner/tests/support/submitters.hpp"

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
  for (const StoredRun& r : runs) EXPECT_TRUE(r.ok && r.measured.runtime_ms > 0) << r.run_index;

  const BenchRun next = run_bench(
      {"run", "--runs", "2", "--warmup", "0", "--db", server_->url(), "--label", "next", bench});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(stored_runs().size(), runs.size() + 2);
}

// 1 ms and 5 ms builds, the scripted host's runs, judged with a wide limit:
// this is a test of reading the server, not of telling close builds apart.
// A warm-up that crashed is held as SQLite holds it: one row marked a
// warm-up, and a failed run in the history and the label summaries.
TEST_F(PostgresTest, AFailedWarmupIsStoredMarkedAndCountedAsFailed) {
  TempDir dir;
  const fs::path bench = dir.add_benchmark("b", "segv");
  const BenchRun run = run_bench(
      {"run", "--warmup", "2", "--runs", "3", "--db", server_->url(), "--label", "new", bench});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const std::vector<StoredRun> runs = stored_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].measured.warmup);
  EXPECT_FALSE(runs[0].ok);
  EXPECT_EQ(runs[0].failure, "killed by SIGSEGV in warm-up");
  const auto history = bench::build_history(results::group_by_label(runs), {});
  ASSERT_EQ(history.size(), 1u);
  ASSERT_EQ(history[0].labels.size(), 1u);
  EXPECT_EQ(history[0].labels[0].failed, 1u);
  auto store = results::Store::open(server_->url(), results::OpenMode::ReadOnly);
  ASSERT_TRUE(store) << store.error().message;
  const auto summaries = store->label_summaries();
  ASSERT_TRUE(summaries && summaries->size() == 1u);
  EXPECT_EQ(summaries->front().failed, 1);
}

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
  EXPECT_NE(slower.out.find("FAILED: spin: slower than base by at least "), std::string::npos)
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
  const BenchRun last = run_bench({"history", "--db", server_->url(), "--json", "--last", "1"});
  ASSERT_EQ(last.status, 0) << last.err;
  const json latest = json::parse(last.out);
  ASSERT_EQ(latest["benchmarks"][0]["labels"].size(), 1u);
  EXPECT_EQ(latest["benchmarks"][0]["labels"][0]["label"], "same");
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

  const std::string newer_version = std::to_string(results::kStoreSchemaVersion + 1);
  ASSERT_TRUE(server_->sql("UPDATE ixo_schema SET version = " + newer_version));
  const BenchRun newer = run_bench({"history", "--db", server_->url()});
  EXPECT_EQ(newer.status, 2);
  EXPECT_NE(newer.err.find(": database schema version " + newer_version +
                           " is newer than this ixo-bench knows"),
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

// A keyword connection string is a server, never a file of that name, and
// its password is masked wherever a message shows the string.
TEST_F(PostgresTest, KeywordStringsAreServersAndTheirPasswordsAreMasked) {
  TempDir dir;
  const fs::path cwd = fs::current_path();
  const BenchRun run = run_bench({"run", "--runs", "2", "--warmup", "0", "--db",
                                  server_->keywords(), "--label", "kw", fixture("steady")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("runs appended to host="), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("password='***'"), std::string::npos) << run.err;
  expect_no_password(run.out + run.err, "run");
  EXPECT_FALSE(fs::exists(cwd / server_->keywords())) << "a file named after the string";
  EXPECT_EQ(stored_runs().size(), 2u);

  // Refused, or no server at all: masked either way, and no file made.
  const std::string wrong =
      "host=" + server_->keywords().substr(5, server_->keywords().find(' ') - 5) +
      " dbname=postgres user=ixo password=wrong-one";
  const std::string nowhere = "host=/nonexistent/folder dbname=results password=hunter2";
  for (const std::string& given : {wrong, nowhere}) {
    const BenchRun refused = run_bench({"history", "--db", given});
    EXPECT_EQ(refused.status, 2) << given << "\n" << refused.err;
    EXPECT_NE(refused.err.find("password=***"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("wrong-one"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("hunter2"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(cwd / given)) << given;
  }
}

// libpq waits for ever on a server that accepts and never answers; the
// runner's default connect timeout (10 s) ends that, and the connection
// string can give another. A local socket that listens but never accepts
// is such a server.
TEST(PostgresTimeoutTest, AServerThatNeverAnswersIsGivenUpOn) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  const struct {
    std::string db;
    int at_most_s;
  } kCases[] = {
      {"host=127.0.0.1 port=" + port + " dbname=r connect_timeout=2", 9},
      {"postgresql://127.0.0.1:" + port + "/r", 40},  // the default
  };
  for (const auto& c : kCases) {
    const auto start = std::chrono::steady_clock::now();
    const BenchRun run = run_bench({"history", "--db", c.db});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, 2) << c.db << "\n" << run.err;
    EXPECT_NE(run.err.find("timeout expired"), std::string::npos) << run.err;
    EXPECT_LT(took, std::chrono::seconds(c.at_most_s)) << c.db;
  }
  close(listener);
}

// The runner's connection names it and its machine; a database that stops
// answering stops the measuring within the statement timeout (given here
// through the connection string), and the runs measured stay in the JSON.
// A locked table the server times out on; a stopped backend the runner
// gives up on itself, a few seconds past that timeout.
//
// Both stall the runner's next round where it waits on a table this test
// locked, so that round is known to be unstored. A backend stopped at any
// other moment may have committed a round and not yet sent its answer:
// the runner then rightly counts those runs lost although the database
// holds them, and the JSON would hold no run the database lacks.
TEST_F(PostgresTest, AStalledDatabaseStopsMeasuringWithinTheTimeout) {
  for (const bool stop_backend : {false, true}) {
    SCOPED_TRACE(stop_backend ? "stopped backend" : "locked table");
    TempDir dir;
    const fs::path report = dir.path() / "r.json";
    // Time enough to stop the backend while it waits, before the server
    // would time the statement out; the runner waits 5 s more for an answer.
    const int timeout_ms = stop_backend ? 3000 : 1000;
    const std::string db =
        server_->url() + "&options=-c%20statement_timeout%3D" + std::to_string(timeout_ms);
    // The runs of this runner's session, once it has one (the sessions
    // before it are the earlier loop's).
    // (No table yet before the first runner: no sessions.)
    const auto before = server_->sql("SELECT coalesce(max(id), 0) FROM sessions");
    const std::string earlier = before ? before->substr(0, before->find('\n')) : "0";
    const BenchProcess p =
        start_bench({"run", "--runs", "100000", "--warmup", "0", "--db", db, "--machine", "box-7",
                     "--json", report.string(), fixture("steady")},
                    dir.path());
    auto session_runs = [&]() -> std::size_t {
      const auto count = server_->sql("SELECT count(*) FROM runs WHERE session_id > " + earlier);
      return count && !count->empty() ? std::stoul(*count) : 0;
    };
    std::string backend;
    for (int i = 0; i < 600 && backend.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const auto found = server_->sql(
          "SELECT pid FROM pg_stat_activity WHERE application_name = 'ixo-bench on box-7'");
      if (found && !found->empty() && session_runs() >= 2) {
        backend = found->substr(0, found->find('\n'));
      }
    }
    ASSERT_FALSE(backend.empty()) << "no connection named after the runner and its machine";

    PGconn* holder = PQconnectdb(server_->url().c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    PQclear(PQexec(holder, "BEGIN; LOCK TABLE runs IN ACCESS EXCLUSIVE MODE"));
    const pid_t backend_pid = static_cast<pid_t>(std::stoi(backend));
    // What the backend waits on; read with a bound, as a stopped backend
    // caught writing its status would hold the reader.
    auto waiting_on = [&] {
      const auto read = server_->sql(
          "SET statement_timeout = 2000; SELECT coalesce(wait_event_type, '') FROM "
          "pg_stat_activity WHERE pid = " +
          backend);
      return read ? *read : "(" + read.error() + ")";
    };
    const auto stalled = std::chrono::steady_clock::now();
    if (stop_backend) {
      for (int i = 0; i < 1000 && waiting_on() != "Lock\n"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (kill(backend_pid, SIGSTOP) != 0) {
        kill(p.pid, SIGKILL);
        finish_bench(p);
        PQfinish(holder);
        GTEST_SKIP() << "cannot stop the server's backend: " << strerror(errno);
      }
      // Stopped, it can change nothing of what it shows.
      const std::string waits = waiting_on();
      if (waits != "Lock\n") {
        kill(backend_pid, SIGCONT);
        kill(p.pid, SIGKILL);
        finish_bench(p);
        PQfinish(holder);
        FAIL() << "the runner's backend was not stopped waiting on the locked table (it shows \""
               << waits << "\"): the machine took the whole " << timeout_ms
               << " ms of the timeout to stop it";
      }
    }
    const BenchRun done = finish_bench(p);
    const auto took = std::chrono::steady_clock::now() - stalled;
    if (stop_backend) kill(backend_pid, SIGCONT);
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);

    EXPECT_EQ(done.status, 1) << done.err;
    EXPECT_NE(done.err.find("stopped measuring: "), std::string::npos) << done.err;
    EXPECT_NE(done.err.find(stop_backend
                                ? "gave up on the server after " +
                                      std::to_string(timeout_ms / 1000 + 5) + " s without an answer"
                                : "statement timeout"),
              std::string::npos)
        << done.err;
    // The timeout (and 5 s more without an answer) and the reports: far
    // below what any load on this machine adds.
    EXPECT_LT(took, std::chrono::seconds(40));
    const json doc = json::parse(read_file(report));
    const std::size_t kept = session_runs();
    EXPECT_GE(kept, 2u);
    EXPECT_GT(doc["runs"].size(), kept) << "the runs the database did not take";
    const auto complete = server_->sql("SELECT complete FROM sessions ORDER BY id DESC LIMIT 1");
    ASSERT_TRUE(complete);
    EXPECT_EQ(*complete, "0\n");
  }
}

// PostgreSQL's text is UTF-8 only: a name of other bytes is kept in
// BYTEA beside an escaped text, read back byte for byte, found by its
// bytes, and costs no other benchmark its runs.
TEST_F(PostgresTest, NamesOfAnyBytesAreKeptAsSQLiteKeepsThem) {
  const std::string name = "caf\xe9 \\x";
  TempDir dir;
  dir.add_benchmark(name, "steady");
  dir.add_benchmark("plain", "steady");
  const BenchRun run = run_bench({"run", "--runs", "3", "--warmup", "0", "--db", server_->url(),
                                  (dir.path() / name).string(), (dir.path() / "plain").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto runs = stored_runs();
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_EQ(std::count_if(runs.begin(), runs.end(),
                          [&](const StoredRun& r) { return r.benchmark == name; }),
            3);
  const auto shown = server_->sql("SELECT DISTINCT benchmark FROM runs ORDER BY 1");
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, "caf\\xe9 \\x\nplain\n");
  const auto sessions = server_->sql("SELECT count(*) FROM sessions");
  EXPECT_EQ(*sessions, "1\n");

  const BenchRun history = run_bench({"history", "--db", server_->url(), "--json", name});
  ASSERT_EQ(history.status, 0) << history.err;
  const json doc = json::parse(history.out);
  ASSERT_EQ(doc["benchmarks"].size(), 1u);
  EXPECT_EQ(doc["benchmarks"][0]["labels"][0]["runs"], 3);
  const BenchRun last =
      run_bench({"history", "--db", server_->url(), "--json", "--last", "1", name});
  ASSERT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(json::parse(last.out)["benchmarks"][0]["labels"][0]["runs"], 3) << last.out;
  // The escaped text is shown, never taken for the name.
  EXPECT_EQ(run_bench({"history", "--db", server_->url(), "caf\\xe9 \\x"}).status, 2);

  // A label the server cannot hold is refused before anything is measured.
  const BenchRun label = run_bench({"run", "--runs", "3", "--warmup", "0", "--db", server_->url(),
                                    "--label", "O\xff", (dir.path() / "plain").string()});
  EXPECT_EQ(label.status, 2) << label.err;
  EXPECT_NE(label.err.find("label \"O\\xff\" is not UTF-8"), std::string::npos) << label.err;
  EXPECT_EQ(stored_runs().size(), 6u);
}

// A role that may read but not write is a usage error before measuring,
// as a file that cannot be written is.
TEST_F(PostgresTest, ARoleThatCannotWriteIsAUsageError) {
  ASSERT_TRUE(
      run_bench({"run", "--runs", "2", "--warmup", "0", "--db", server_->url(), fixture("steady")})
          .status == 0);
  ASSERT_TRUE(
      server_->sql("CREATE ROLE reader LOGIN PASSWORD 'r3ad'; "
                   "GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader"));
  std::string url = server_->url();
  url.replace(url.find("ixo:"), url.find('@') - url.find("ixo:"), "reader:r3ad");
  const BenchRun run =
      run_bench({"run", "--runs", "2", "--warmup", "0", "--db", url, fixture("steady")});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("cannot be written"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run_bench({"history", "--db", url}).status, 0);
  EXPECT_EQ(stored_runs().size(), 2u);
}

// The label summaries the server keeps equal what the runs give, with
// writers of two machines storing, appending and completing sessions of the
// same labels at once (none of them waits forever or is chosen to fail),
// and for a database that had runs before summaries were kept.
TEST_F(PostgresTest, LabelSummariesHoldUnderWritersAtOnceAndForAnOlderDatabase) {
  ASSERT_TRUE(results::Store::open(server_->url(), results::OpenMode::CreateIfMissing));
  std::vector<std::string> failures(6);
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w) {
    writers.emplace_back([&, w] {
      auto store = results::Store::open(server_->url(), results::OpenMode::MustExist);
      failures[w] =
          store ? write_every_way(*store, w % 2 ? "box-a" : "box-b", w, 5) : store.error().message;
    });
  }
  for (auto& writer : writers) writer.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  {
    auto store = results::Store::open(server_->url(), results::OpenMode::ReadOnly);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(summaries_mismatch(*store), "");
  }

  ASSERT_TRUE(server_->sql(
      "DROP TRIGGER label_benchmarks_of_a_run ON runs; "
      "DROP TRIGGER label_benchmarks_of_a_session ON sessions; "
      "DROP FUNCTION label_benchmarks_of_a_run(); DROP FUNCTION label_benchmarks_of_a_session(); "
      "DROP TABLE label_benchmarks; " +
      drop_metric_columns_after(4) + "UPDATE ixo_schema SET version = 4"));
  ASSERT_TRUE(results::Store::open(server_->url(), results::OpenMode::MustExist));
  auto store = results::Store::open(server_->url(), results::OpenMode::ReadOnly);
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_EQ(summaries_mismatch(*store), "");
  EXPECT_EQ(store->label_summaries()->size(), 2u * (2 + 3));  // base, new, late-W of 3 writers
}

// A writer stopped inside its transaction, a run of a complete session
// counted into the label summaries and not committed, holds nothing that
// another machine's runner of the same label and benchmark needs: that
// runner stores its session and completes it well within a statement
// timeout it would otherwise have met waiting.
TEST_F(PostgresTest, AWriterHeldInsideItsTransactionDelaysNoOtherMachine) {
  ASSERT_TRUE(results::Store::open(server_->url(), results::OpenMode::CreateIfMissing));
  PGconn* held = PQconnectdb(server_->url().c_str());
  ASSERT_EQ(PQstatus(held), CONNECTION_OK);
  PGresult* begun =
      PQexec(held,
             "BEGIN; INSERT INTO sessions (started_unix_ms, command, runner_version, environment, "
             "machine, complete) VALUES (1, 'run', 'test', '{}', 'box-a', 1); "
             "INSERT INTO runs (session_id, benchmark, label, module_sha256, input_sha256, "
             "time_unix_ms, run_index, ok, wall_ms, user_cpu_ms, sys_cpu_ms, peak_rss_kib, "
             "output_hash) SELECT max(id), 'steady', 'O2', 'aa', 'bb', 2, 0, 1, 1, 1, 1, 1, 'ff' "
             "FROM sessions");
  ASSERT_EQ(PQresultStatus(begun), PGRES_COMMAND_OK) << PQresultErrorMessage(begun);
  PQclear(begun);

  const std::string db = server_->url() + "&options=-c%20statement_timeout%3D5000";
  const BenchRun run = run_bench({"run", "--runs", "3", "--warmup", "0", "--db", db, "--machine",
                                  "box-b", "--label", "O2", fixture("steady")});
  PQclear(PQexec(held, "ROLLBACK"));
  PQfinish(held);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(of(stored_runs(), "box-b", "steady").size(), 3u);
  auto store = results::Store::open(server_->url(), results::OpenMode::ReadOnly);
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_EQ(summaries_mismatch(*store), "");
  const auto summaries = store->label_summaries();
  ASSERT_TRUE(summaries && summaries->size() == 1u);
  EXPECT_EQ(summaries->front().machine, "box-b");
  EXPECT_EQ(summaries->front().runs, 3);
}

TEST_F(PostgresTest, EightJobsSubmittingOneReportAtOnceStoreItOnce) {
  TempDir dir;
  const fs::path report = dir.path() / "report.json";
  ASSERT_EQ(run_bench({"run", "--runs", "4", "--warmup", "0", "--machine", "box", "--json", report,
                       fixture("steady")})
                .status,
            0);
  EXPECT_EQ(stored_once(submit_at_once(server_->url(), report, 8), 4), "");
  EXPECT_EQ(stored_runs().size(), 4u);
  EXPECT_EQ(server_->sql("SELECT count(*) FROM sessions"), "1\n");
}

// The server restarted, or shut down for good, while the runner's round
// waits on a table held here (so either is known to meet the session
// unfinished, its round not stored). Restarted, the runner connects again
// once the server is back, stores that round and the rest, and completes
// its session; gone past the statement timeout (10 s here), it stops
// measuring as a stalled database stops it, and stores nothing.
TEST_F(PostgresTest, AServerRestartedMidSessionIsReconnectedToAndTheSessionCompletes) {
  ASSERT_TRUE(results::Store::open(server_->url(), results::OpenMode::CreateIfMissing));
  const struct {
    const char* machine;
    bool back;
    int status;
    std::vector<std::string> said;
  } kCases[] = {
      {"box-r", true, 0, {}},
      {"box-s",
       false,
       1,
       {"stopped measuring: ", "terminating connection due to administrator command",
        "; not back within 10 s: connection to server on socket"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.machine);
    PGconn* holder = PQconnectdb(server_->url().c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    PQclear(PQexec(holder, "BEGIN; LOCK TABLE runs IN ACCESS EXCLUSIVE MODE"));
    TempDir dir;
    const std::string db = server_->url() + "&options=-c%20statement_timeout%3D10000";
    const BenchProcess p = start_bench({"run", "--runs", "5", "--warmup", "0", "--db", db,
                                        "--machine", c.machine, "--label", "O2", fixture("steady")},
                                       dir.path());
    bool waiting = false;
    for (int i = 0; i < 600 && !waiting; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const auto found = server_->sql(
          std::string("SELECT wait_event_type FROM pg_stat_activity WHERE application_name = "
                      "'ixo-bench on ") +
          c.machine + "'");
      waiting = found && *found == "Lock\n";
    }
    const auto shaken = c.back ? server_->restart() : server_->stop();
    PQfinish(holder);
    const BenchRun done = finish_bench(p);
    ASSERT_TRUE(waiting) << "the runner never waited on the held table";
    ASSERT_TRUE(shaken) << shaken.error();
    if (!c.back) {
      const auto started = server_->restart();
      ASSERT_TRUE(started) << started.error();
    }

    EXPECT_EQ(done.status, c.status) << done.err;
    for (const std::string& words : c.said) {
      EXPECT_NE(done.err.find(words), std::string::npos) << words << "\n" << done.err;
    }
    const auto runs = of(stored_runs(), c.machine, "steady");
    EXPECT_EQ(runs.size(), c.back ? 5u : 0u);
    EXPECT_TRUE(numbered_without_gaps(runs));
    EXPECT_EQ(server_->sql(std::string("SELECT count(*), coalesce(min(complete), 0) FROM sessions "
                                       "WHERE machine = '") +
                           c.machine + "'"),
              c.back ? "1|1\n" : "0|0\n");
  }
}

// A later round cut short the same way is tried again on the new
// connection into the session stored before: once the runner has gone on
// past it, it is stopped, and the database holds every run it measured,
// each once, and nothing it did not.
TEST_F(PostgresTest, ARoundCutShortByARestartIsStoredOnceWhenTriedAgain) {
  TempDir dir;
  const fs::path report = dir.path() / "r.json";
  const BenchProcess p =
      start_bench({"run", "--runs", "100000", "--warmup", "0", "--db", server_->url(), "--machine",
                   "box-l", "--json", report.string(), fixture("steady")},
                  dir.path());
  auto stored = [&]() -> std::size_t {
    const auto count = server_->sql("SELECT count(*) FROM runs");
    return count && !count->empty() ? std::stoul(*count) : 0;
  };
  for (int i = 0; i < 600 && stored() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  PGconn* holder = PQconnectdb(server_->url().c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  PQclear(PQexec(holder, "BEGIN; LOCK TABLE runs IN ACCESS EXCLUSIVE MODE"));
  bool waiting = false;
  for (int i = 0; i < 600 && !waiting; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto found = server_->sql(
        "SELECT wait_event_type FROM pg_stat_activity WHERE application_name = 'ixo-bench on "
        "box-l'");
    waiting = found && *found == "Lock\n";
  }
  const auto restarted = server_->restart();
  PQfinish(holder);
  // Read before the restart's new connections could add any.
  const std::size_t before = stored();
  for (int i = 0; i < 600 && stored() < before + 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(p.pid, SIGINT);
  const BenchRun done = finish_bench(p);
  ASSERT_TRUE(waiting) << "the runner never waited on the held table";
  ASSERT_TRUE(restarted) << restarted.error();

  EXPECT_EQ(done.status, 128 + SIGINT) << done.err;
  const auto runs = of(stored_runs(), "box-l", "steady");
  EXPECT_GE(runs.size(), before + 2);
  EXPECT_TRUE(numbered_without_gaps(runs));
  EXPECT_EQ(json::parse(read_file(report))["runs"].size(), runs.size());
  EXPECT_EQ(server_->sql("SELECT count(*) FROM sessions"), "1\n");
}

}  // namespace
}  // namespace ixo::bench::test
