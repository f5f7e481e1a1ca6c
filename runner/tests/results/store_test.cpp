// Tests of the results database: what is written reads back field for
// field, the schema steps from every earlier version, files that are not
// ours are refused unchanged, and (through store_writer processes) two
// writers at once lose nothing and a killed writer leaves whole batches.
#include "runner/results/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

// spawn_writer() passes this to posix_spawn, so a store_writer runs with the environment of the
// test process.
extern char** environ;

namespace ixo::results {
namespace {

namespace fs = std::filesystem;

// Gives a test a fresh directory under the system's temporary one, so that tests reusing a name
// such as results.db do not meet each other's files.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so it needs a writable buffer; the string then holds
    // the real name.
    std::string pattern = (fs::temp_directory_path() / "ixo_store_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // Removing the whole directory also takes the -wal and -shm files SQLite may leave beside a
  // database, as after a killed writer.
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// Binary mode and iterators over the raw buffer keep zero bytes and line ends as they are, which
// the "left unchanged" comparisons need. A file that cannot be opened reads as an empty string.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The length comes from the view, so contents with zero bytes are
// written whole.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs SQL on a file through SQLite directly, as another program would.
void raw_sql(const fs::path& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int code = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  // Copied before sqlite3_free, since the message belongs to SQLite. The handle is closed before
  // the last assertion too: a failing ASSERT returns at once and would skip the close. It ends
  // this helper, not the test that called it.
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(code, SQLITE_OK) << message;
}

// Times in these tests are whole milliseconds, the unit of the time columns (time_unix_ms); a
// finer time could not compare equal after a round trip.
TimePoint at_ms(std::int64_t ms) {
  return TimePoint{std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds{ms})};
}

// A successful run whose measures differ from one another, so that two columns swapped in a
// statement would show. The times fit together: 12.346 ms of runtime and 1.554 of overhead make
// the 13.9 of wall time. Session and machine are not set here; tests that compare whole runs fill
// them in as needed.
StoredRun full_run() {
  StoredRun run;
  run.benchmark = "fib";
  run.label = "O2";
  run.module_sha256 = std::string(64, 'c');
  run.input_sha256 = std::string(64, 'd');
  run.time = at_ms(1'766'275'200'123);
  run.run_index = 7;
  run.ok = true;
  run.measured.runtime_ms = 12.346;
  run.measured.wall_ms = 13.9;
  run.measured.overhead_ms = 1.554;
  run.measured.user_ms = 11.5;
  run.measured.sys_ms = 0.75;
  run.measured.peak_rss_kib = 2048;
  run.measured.instructions = 123'456'789'012;
  run.measured.cycles = 98'765'432'109;
  run.measured.exit_status = 0;
  run.output_hash = "0123456789abcdef";
  return run;
}

// A failed run: every measure it could not give is absent.
StoredRun failed_run() {
  StoredRun run = full_run();
  // Sorts before "fib" although it is written after it, so the reading test can tell name order
  // from insertion order.
  run.benchmark = "crash";
  run.run_index = 0;
  run.ok = false;
  run.failure = "killed by SIGSEGV";
  run.measured.runtime_ms = 0;
  run.measured.overhead_ms = 0;
  run.measured.instructions.reset();
  run.measured.cycles.reset();
  // A process ended by a signal has no exit status: -1 here goes with the signal, and the pair
  // must come back as it is.
  run.measured.exit_status = -1;
  run.measured.signal = SIGSEGV;
  return run;
}

TEST_F(StoreTest, RunsAndSessionsReadBackFieldForField) {
  const fs::path db = dir_ / "results.db";
  std::vector<StoredRun> written = {full_run(), failed_run()};
  Session session;
  session.started = at_ms(1'766'275'199'000);
  session.command = "compare";
  session.runner_version = "0.1";
  // The load averages are sums of powers of two, so they survive the trip through JSON text
  // exactly. Turbo is false rather than unknown, two states that must stay apart.
  session.environment = {"Example CPU @ 3.0GHz", 15,    "6.1.0-test", "performance", false,
                         {0.5, 0.25, 0.125},     "0-11"};
  session.machine = "ci-7";
  {
    // This store is closed at the end of the block and the file opened again, so what is compared
    // below was read from the file and not from something the first Store kept.
    auto store = Store::open(db, OpenMode::CreateIfMissing);
    ASSERT_TRUE(store) << store.error().message;
    const auto id = store->begin_session(session);
    ASSERT_TRUE(id) << id.error().message;
    ASSERT_TRUE(store->append(*id, written));
    for (StoredRun& run : written) {
      // append() takes the session's id as an argument, so the runs handed to it did not carry
      // one; the expected copies get what the store adds.
      run.session_id = *id;
      run.machine = "ci-7";  // the session's, read back with each run
    }
    session.id = *id;
  }
  auto store = Store::open(db, OpenMode::MustExist);
  ASSERT_TRUE(store) << store.error().message;
  const auto all = store->runs({});
  ASSERT_TRUE(all) << all.error().message;
  // All benchmarks come sorted by name: "crash" before "fib".
  EXPECT_EQ(*all, (std::vector<StoredRun>{written[1], written[0]}));
  // A name given twice must not return its runs twice.
  const std::vector<std::string> only_fib = {"fib", "fib"};
  EXPECT_EQ(*store->runs({.benchmarks = only_fib}), std::vector<StoredRun>{written[0]});

  const auto sessions = store->sessions();
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 1u);
  const Session& read = (*sessions)[0];
  EXPECT_EQ(read.id, session.id);
  EXPECT_EQ(read.started, session.started);
  EXPECT_EQ(read.command, "compare");
  EXPECT_EQ(read.runner_version, "0.1");
  EXPECT_EQ(read.machine, "ci-7");
  EXPECT_EQ(environment_to_json(read.environment), environment_to_json(session.environment));
  // Checked apart from the JSON: a field that the conversion dropped would be missing from both
  // texts, and they would still be equal.
  EXPECT_EQ(read.environment.governor, "performance");
  EXPECT_EQ(read.environment.turbo, false);
  EXPECT_EQ(*store->integrity_check(), "ok");
}

TEST_F(StoreTest, AFailedBatchLeavesNoneOfItsRows) {
  const fs::path db = dir_ / "results.db";
  auto store = Store::open(db, OpenMode::CreateIfMissing);
  ASSERT_TRUE(store);
  const auto id = store->begin_session({});
  ASSERT_TRUE(id);
  // A committed row to start from. Its run_index is 7, so the trigger below, which looks for 1,
  // has no bearing on it.
  ASSERT_TRUE(store->append(*id, std::vector{full_run()}));
  // The second row of the next batch is refused after the first went in:
  // the whole batch must be gone.
  raw_sql(db,
          "CREATE TRIGGER refuse BEFORE INSERT ON runs WHEN NEW.run_index = 1 "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  std::vector<StoredRun> batch = {full_run(), full_run()};
  batch[0].run_index = 0;
  batch[1].run_index = 1;
  // RAISE(ABORT) undoes the failing INSERT alone and leaves the transaction open with row 0 in it.
  // That row goes away only if the store rolls the batch back itself.
  const auto refused = store->append(*id, batch);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("refused"), std::string::npos) << refused.error().message;
  EXPECT_EQ(store->runs({})->size(), 1u);
  // And the store takes the next batch.
  raw_sql(db, "DROP TRIGGER refuse");
  // A transaction left open by the failure would show here. The same two rows now go in beside the
  // first one: 1 + 2 = 3.
  EXPECT_TRUE(store->append(*id, batch));
  EXPECT_EQ(store->runs({})->size(), 3u);
}

TEST_F(StoreTest, ARunWithoutALabelGetsItsModulesHashPrefix) {
  auto store = Store::open(dir_ / "results.db", OpenMode::CreateIfMissing);
  ASSERT_TRUE(store);
  StoredRun run = full_run();
  run.label.clear();
  // 16 + 48 = 64 digits, as in a real SHA-256. The first sixteen all differ, so a prefix of the
  // wrong length or from the wrong place cannot pass for the twelve expected.
  run.module_sha256 = "0123456789abcdef" + std::string(48, 'f');
  ASSERT_TRUE(store->append(*store->begin_session({}), std::vector{run}));
  EXPECT_EQ((*store->runs({}))[0].label, "0123456789ab");
}

TEST_F(StoreTest, ReadingAMissingFileCreatesNothing) {
  const fs::path db = dir_ / "typo.db";
  const auto store = Store::open(db, OpenMode::MustExist);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().error, StoreError::NoSuchFile);
  EXPECT_EQ(store.error().message, db.string() + ": no such file");
  // SQLite's default way of opening creates a missing file, so a mistyped name would otherwise
  // turn into an empty database.
  EXPECT_FALSE(fs::exists(db));
}

// Version 0 is an empty file or a new SQLite database without tables.
TEST_F(StoreTest, MigratesAnEmptyDatabaseFromVersionZero) {
  for (const bool zero_bytes : {true, false}) {
    const fs::path db = dir_ / (zero_bytes ? "empty.db" : "fresh.db");
    if (zero_bytes) {
      write_bytes(db, "");
    } else {
      // Opening alone leaves the file at zero bytes, which is the other case; setting the version,
      // even to 0, makes SQLite write to it.
      raw_sql(db, "PRAGMA user_version = 0");
    }
    {
      // An empty file is a new database for appending only: a reader
      // refuses it (MustExist), and never writes a schema into it.
      auto store = Store::open(db, zero_bytes ? OpenMode::CreateIfMissing : OpenMode::MustExist);
      ASSERT_TRUE(store) << store.error().message;
      ASSERT_TRUE(store->append(*store->begin_session({}), std::vector{full_run()}));
    }
    // The file is inspected through SQLite itself, after the store has closed it, so the version
    // and the journal mode are those of the file and not what Store believes.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), kStoreSchemaVersion) << db;
    sqlite3_finalize(statement);
    // WAL is the journal mode SQLite records in the file, so a new connection reports it without
    // having asked for it.
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal") << db;
    // sqlite3_close refuses to close a connection that still has an unfinalized statement.
    sqlite3_finalize(statement);
    sqlite3_close(raw);
  }
}

// Version 1 as it shipped, frozen here: a database written by it must
// stay readable by every later version of the store.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY, started_unix_ms INTEGER NOT NULL, command TEXT NOT NULL,
  runner_version TEXT NOT NULL, environment TEXT NOT NULL CHECK (json_valid(environment)));
CREATE TABLE runs (
  id INTEGER PRIMARY KEY, session_id INTEGER NOT NULL REFERENCES sessions(id),
  benchmark TEXT NOT NULL, label TEXT NOT NULL, module_sha256 TEXT NOT NULL,
  input_sha256 TEXT NOT NULL, time_unix_ms INTEGER NOT NULL, run_index INTEGER NOT NULL,
  ok INTEGER NOT NULL CHECK (ok IN (0, 1)), failure TEXT, runtime_ms REAL,
  wall_ms REAL NOT NULL, overhead_ms REAL, user_cpu_ms REAL NOT NULL, sys_cpu_ms REAL NOT NULL,
  peak_rss_kib INTEGER NOT NULL, instructions INTEGER, cycles INTEGER, exit_status INTEGER,
  signal INTEGER, output_hash TEXT NOT NULL);
CREATE INDEX runs_by_benchmark ON runs (benchmark, time_unix_ms);
INSERT INTO sessions VALUES (1, 1766275199000, 'run', '0.1',
  '{"cpu_model":"old","cpu_count":2,"kernel":"6.1","governor":null,"turbo":null,"load_average":[0,0,0],"affinity":"0-1"}');
INSERT INTO runs VALUES (1, 1, 'fib', 'O2', 'cc', 'dd', 1766275200123, 7, 1, NULL, 12.346, 13.9,
  1.554, 11.5, 0.75, 2048, NULL, NULL, 0, NULL, 'ff');
PRAGMA user_version = 1;
)sql";

TEST_F(StoreTest, ReadsAndExtendsADatabaseOfVersionOne) {
  const fs::path db = dir_ / "v1.db";
  raw_sql(db, kVersion1);
  // MustExist turns away missing and empty files, not old ones: a file of version 1 opens in this
  // mode too.
  auto store = Store::open(db, OpenMode::MustExist);
  ASSERT_TRUE(store) << store.error().message;
  const auto runs = store->runs({});
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ((*runs)[0].benchmark, "fib");
  // Exact equality is meant: a REAL column holds a double, so the value must not change at all.
  EXPECT_EQ((*runs)[0].measured.runtime_ms, 12.346);
  EXPECT_EQ((*runs)[0].time, at_ms(1'766'275'200'123));
  // NULL in the old row must read as absent, not as a count of 0.
  EXPECT_FALSE((*runs)[0].measured.instructions);
  EXPECT_EQ((*store->sessions())[0].environment.cpu_model, "old");
  // Recorded before machines were kept: no machine, never another's.
  EXPECT_EQ((*runs)[0].machine, "");
  EXPECT_EQ((*store->sessions())[0].machine, "");
  // Session 1 was made by the SQL above, not by this Store: append() takes the id of a session
  // already in the file.
  ASSERT_TRUE(store->append(1, std::vector{full_run()}));
  EXPECT_EQ(store->runs({})->size(), 2u);
}

// data/version1.db was written by the runner of schema version 1 (two runs
// of the steady fixture, label v1-build), when instructions and cycles were
// the whole process's: they come back as such, never as the window's.
TEST_F(StoreTest, MigratesTheCommittedVersionOneFileAndKeepsEveryMetric) {
  const fs::path db = dir_ / "version1.db";
  // The test works on a copy, because opening brings the schema up to date in the file itself and
  // the committed one must stay at version 1.
  fs::copy_file(fs::path(IXO_SOURCE_DIR) / "runner/tests/results/data/version1.db", db);
  auto store = Store::open(db, OpenMode::CreateIfMissing);
  ASSERT_TRUE(store) << store.error().message;
  const auto old_runs = store->runs({});
  ASSERT_TRUE(old_runs) << old_runs.error().message;
  ASSERT_EQ(old_runs->size(), 2u);
  for (const StoredRun& run : *old_runs) {
    EXPECT_EQ(run.benchmark, "steady");
    EXPECT_EQ(run.label, "v1-build");
    EXPECT_TRUE(run.ok);
    EXPECT_GT(run.measured.runtime_ms, 0);
    EXPECT_GT(run.measured.peak_rss_kib, 0);
    EXPECT_FALSE(run.measured.simulated);
    // The old file does hold counts, but of the whole process. They appear below as
    // process_instructions and process_cycles, while the fields for the measured window stay
    // empty.
    EXPECT_FALSE(run.measured.instructions);
    EXPECT_FALSE(run.measured.cycles);
    EXPECT_FALSE(run.measured.sim_instructions);
  }
  EXPECT_EQ((*old_runs)[0].process_instructions, 1'369'764);
  EXPECT_EQ((*old_runs)[1].process_instructions, 1'369'762);
  EXPECT_TRUE((*old_runs)[0].process_cycles);

  // The migrated file takes runs with every metric and gives them back.
  StoredRun simulated = full_run();
  simulated.measured.simulated = true;
  // Each metric of the model's table a value of its own, counts beyond what
  // a double holds exactly.
  std::uint64_t distinct = (std::uint64_t{1} << 60) + 1;
  // Doubles near 2^60 lie 256 apart, so 2^60 + 1 would come back as 2^60 if a count passed through
  // one on its way. The other fields get multiples of 0.125 up to 96 * 0.125 = 12, which a double
  // holds exactly; they differ from each other as long as the table has no more than 97 rows. One
  // branch runs per row, so the counter moves by one each time.
  for (const bench::MetricInfo& row : bench::kMetrics) {
    bench::set_field(row, simulated.measured,
                     bench::is_integer_field(row)
                         ? bench::MetricNumber(distinct++)
                         : bench::MetricNumber(0.125 * double(distinct++ % 97)));
  }
  const auto session = store->begin_session({});
  ASSERT_TRUE(session);
  // The comparison at the end covers the whole struct, so the expected run needs the id that the
  // store gives back with it.
  simulated.session_id = *session;
  ASSERT_TRUE(store->append(*session, std::vector{simulated}));
  const auto runs = store->runs({});
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 3u);
  // Found by its flag, as the old runs have it unset; its place in the result depends on the
  // store's sort order, which is not the point here.
  const auto back = std::find_if(runs->begin(), runs->end(),
                                 [](const StoredRun& r) { return r.measured.simulated; });
  ASSERT_NE(back, runs->end());
  EXPECT_EQ(*back, simulated);
}

// Every condition of a filter is the database's to apply: each row of the
// table reads exactly the runs it names, and a session never finished is
// left out unless asked.
TEST_F(StoreTest, FiltersReadOnlyTheRunsTheyName) {
  const fs::path db = dir_ / "filtered.db";
  auto store = Store::open(db, OpenMode::CreateIfMissing);
  ASSERT_TRUE(store) << store.error().message;
  // Sessions: (machine, label, benchmarks, start second, complete).
  const struct {
    const char* machine;
    const char* label;
    std::vector<std::string> benchmarks;
    int second;
    bool complete;
  } kSessions[] = {
      {"m1", "a", {"fib", "sort"}, 0, true},  {"m2", "a", {"fib"}, 10, true},
      {"m1", "b", {"fib", "sort"}, 20, true}, {"m1", "c", {"fib"}, 30, true},
      {"m2", "d", {"fib"}, 40, false},        {"m1", "e", {"fib"}, 30, true},
  };
  // Sessions get their ids in table order. The last one, e, starts at 30 s like c and before d at
  // 40 s, yet is stored after both, which lets the cases below tell start time from order of
  // storing.
  for (const auto& s : kSessions) {
    Session session;
    session.machine = s.machine;
    session.complete = s.complete;
    std::vector<StoredRun> runs;
    for (const std::string& name : s.benchmarks) {
      for (int i = 0; i < 2; ++i) {
        StoredRun run = full_run();
        run.benchmark = name;
        run.label = s.label;
        run.run_index = i;
        // A session's two runs lie 1 ms apart, which makes the bounds of a time filter visible:
        // from 20 s until 30 s takes b at 20.000 and 20.001 and leaves out c at exactly 30.000.
        // The start is included, the end is not.
        run.time = at_ms((1'766'275'200LL + s.second) * 1000 + i);
        runs.push_back(run);
      }
    }
    ASSERT_TRUE(store->append_session(session, runs));
  }
  auto at_s = [](int second) { return at_ms((1'766'275'200LL + second) * 1000); };
  // Results are sorted by benchmark, then time, then session: that is why c and e, started
  // together, alternate run by run. last_labels counts among the labels the other conditions
  // leave, the latest by first run. For fib these are a, b, c and e, so 3 gives b, c and e; with
  // an end at 30 s only a and b remain, and 1 gives b.
  const struct {
    const char* name;
    RunFilter filter;
    // label:benchmark@machine per run, in the store's order.
    std::vector<std::string> expected;
  } kCases[] = {
      {"machine", {.machine = "m2"}, {"a:fib@m2", "a:fib@m2"}},
      {"labels",
       {.labels = {"b", "c"}},
       {"b:fib@m1", "b:fib@m1", "c:fib@m1", "c:fib@m1", "b:sort@m1", "b:sort@m1"}},
      {"benchmark and machine",
       {.machine = "m1", .benchmarks = {"sort"}},
       {"a:sort@m1", "a:sort@m1", "b:sort@m1", "b:sort@m1"}},
      {"benchmarks and labels",
       {.machine = "m1", .benchmarks = {"sort", "fib"}, .labels = {"a", "b"}},
       {"a:fib@m1", "a:fib@m1", "b:fib@m1", "b:fib@m1", "a:sort@m1", "a:sort@m1", "b:sort@m1",
        "b:sort@m1"}},
      {"time",
       {.since = at_s(20), .until = at_s(30)},
       {"b:fib@m1", "b:fib@m1", "b:sort@m1", "b:sort@m1"}},
      {"last labels",
       {.benchmarks = {"fib"}, .last_labels = 3},
       {"b:fib@m1", "b:fib@m1", "c:fib@m1", "e:fib@m1", "c:fib@m1", "e:fib@m1"}},
      // c and e first ran at once: e's session came later.
      {"last label of two at once",
       {.benchmarks = {"fib"}, .last_labels = 1},
       {"e:fib@m1", "e:fib@m1"}},
      {"last labels of a machine", {.machine = "m2", .last_labels = 1}, {"a:fib@m2", "a:fib@m2"}},
      {"last labels before a time",
       {.until = at_s(30), .last_labels = 1},
       {"b:fib@m1", "b:fib@m1", "b:sort@m1", "b:sort@m1"}},
      {"last label, incomplete too",
       {.benchmarks = {"fib"}, .last_labels = 1, .include_incomplete = true},
       {"d:fib@m2", "d:fib@m2"}},
      {"last label among those named",
       {.labels = {"a", "c"}, .last_labels = 1},
       {"c:fib@m1", "c:fib@m1"}},
      {"incomplete too", {.labels = {"d"}, .include_incomplete = true}, {"d:fib@m2", "d:fib@m2"}},
      {"incomplete left out", {.labels = {"d"}}, {}},
  };
  // The cases share one store and do not write to it, so their order does not matter; the name
  // says which one failed.
  for (const auto& c : kCases) {
    const auto runs = store->runs(c.filter);
    ASSERT_TRUE(runs) << c.name << ": " << runs.error().message;
    std::vector<std::string> got;
    for (const StoredRun& run : *runs)
      got.push_back(run.label + ":" + run.benchmark + "@" + run.machine);
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // Oldest first, and once each although a was run in two sessions. The label d is missing because
  // its session is incomplete.
  EXPECT_EQ(*store->labels({.benchmarks = {"fib"}}),
            (std::vector<std::string>{"a", "b", "c", "e"}));
  EXPECT_EQ(*store->machines(), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_TRUE(*store->has_benchmark("sort"));
  // A name must match whole; the beginning of a stored one is not enough.
  EXPECT_FALSE(*store->has_benchmark("sor"));
  // In the order their sessions appended them, session by session.
  std::vector<std::int64_t> sessions;
  ASSERT_TRUE(store->each_run({.include_incomplete = true},
                              [&](const StoredRun& run) { sessions.push_back(run.session_id); }));
  // Session 5 (d, 40 s) started after session 6 (e, 30 s), so a list sorted by time would fail
  // here.
  EXPECT_TRUE(std::is_sorted(sessions.begin(), sessions.end()));
  // Two runs per benchmark: the six sessions give 4 + 2 + 4 + 2 + 2 + 2 = 16, the incomplete one
  // among them.
  EXPECT_EQ(sessions.size(), 16u);
}

// A report stored twice is one session; a session whose first batch fails
// leaves nothing, not an empty session.
TEST_F(StoreTest, ASessionIsStoredWithItsRunsOnceOrNotAtAll) {
  auto store = Store::open(dir_ / "once.db", OpenMode::CreateIfMissing);
  ASSERT_TRUE(store) << store.error().message;
  Session session;
  // The uuid is what makes two stored sessions the same one; the second append below is recognised
  // by it.
  session.uuid = "0f6c1a54-2c1e-4e8b-9a53-3d1f0e6b7a21";
  const std::vector<StoredRun> runs = {full_run()};
  const auto first = store->append_session(session, runs);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->has_value());
  const auto second = store->append_session(session, runs);
  ASSERT_TRUE(second) << second.error().message;
  // Two layers: the outer result says whether the database worked, the inner one holds an id if a
  // session was added. A repeat is thus a success without an id, not an error.
  EXPECT_FALSE(second->has_value());
  EXPECT_EQ(store->runs()->size(), 1u);

  StoredRun broken = full_run();
  broken.output_hash = "";
  raw_sql(dir_ / "once.db",
          "CREATE TRIGGER no_empty_hash BEFORE INSERT ON runs WHEN NEW.output_hash = '' "
          "BEGIN SELECT RAISE(ABORT, 'no hash'); END");
  // The good run comes first, so the session and one run can already be in the transaction when
  // the second run is refused; both must go with it.
  EXPECT_FALSE(store->append_session(Session{}, std::vector<StoredRun>{full_run(), broken}));
  EXPECT_EQ(store->sessions()->size(), 1u);
  EXPECT_EQ(store->runs()->size(), 1u);

  Session started;
  started.complete = false;
  const auto id = store->append_session(started, runs);
  ASSERT_TRUE(id && id->has_value());
  // Still 1 although the append succeeded: a plain runs() leaves out sessions that are not
  // complete. Marking it complete below brings its run into view without writing the run again.
  EXPECT_EQ(store->runs()->size(), 1u);
  ASSERT_TRUE(store->mark_complete(**id));
  EXPECT_EQ(store->runs()->size(), 2u);
}

// A saved session submitted twice is stored once; one its runner stored
// only in part (its database stopped taking rows) gets the runs it lacks,
// and is complete once a complete report of it is submitted.
TEST_F(StoreTest, ASubmittedSessionIsStoredOnceAndCompletedByItsReport) {
  auto store = Store::open(dir_ / "submit.db", OpenMode::CreateIfMissing);
  ASSERT_TRUE(store) << store.error().message;
  std::vector<StoredRun> runs;
  for (int i = 0; i < 4; ++i) {
    StoredRun run = full_run();
    run.run_index = i;
    // A runtime of its own for each index, 10 to 13 ms, so a run stored under the wrong index
    // would show.
    run.measured.runtime_ms = 10.0 + i;
    runs.push_back(run);
  }
  Session session;
  session.uuid = "5b0e9c1d-7f4a-4c2e-8d36-0a9b1c2d3e4f";
  session.complete = false;
  // The state a runner leaves when its database stops taking rows: two of four runs, and a session
  // not marked complete.
  ASSERT_TRUE(store->append_session(session, std::span(runs).first(2)));

  session.complete = true;
  // The report brings all four runs under the uuid already stored. Runs 0 and 1 are there, so just
  // 2 and 3 are added, and the session is not a new one.
  const auto added = store->submit(session, runs);
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_FALSE(added->new_session);
  EXPECT_EQ(added->runs_stored, 2u);
  const auto again = store->submit(session, runs);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->runs_stored, 0u);
  ASSERT_EQ(store->sessions()->size(), 1u);
  // The submitted session had complete set, and that reaches the stored one. Without it the runs()
  // below would leave the session out and find nothing.
  EXPECT_TRUE(store->sessions()->front().complete);
  const auto read = store->runs();
  ASSERT_EQ(read->size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(read->at(i).run_index, i);
    EXPECT_EQ(read->at(i).measured.runtime_ms, 10.0 + i);
  }

  // The same runs under another uuid are another session: what counts as stored already is decided
  // within a session, so all four go in and the total is 8.
  Session other = session;
  other.uuid = "9d8c7b6a-5f4e-4d3c-8b2a-190807060504";
  const auto fresh = store->submit(other, runs);
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_TRUE(fresh->new_session);
  EXPECT_EQ(fresh->runs_stored, 4u);
  EXPECT_EQ(store->runs()->size(), 8u);
}

TEST(Sha256, HashesFilesAndLabelsTakeTwelveDigits) {
  // An array and not a pointer to a literal, because mkstemp writes the chosen name over the X's.
  // Just the name is needed, so the descriptor is closed at once. No fixture cleans up here; the
  // unlink below does.
  char path[] = "/tmp/ixo_sha_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const struct {
    std::string bytes;
    std::string digest;
  } kCases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // More than one read buffer: the digest must cover every chunk.
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : kCases) {
    write_bytes(path, c.bytes);
    EXPECT_EQ(sha256_file(path), c.digest) << c.bytes.size() << " bytes";
  }
  unlink(path);
  // The file is gone by now: one that cannot be read gives no digest, rather than the digest of
  // empty contents in the table above.
  EXPECT_FALSE(sha256_file(path));
  EXPECT_EQ(default_label(kCases[1].digest), "ba7816bf8f01");
}

TEST(EnvironmentJson, KeepsWhatItKnowsOfOddInput) {
  EXPECT_FALSE(environment_from_json("not json"));
  // Valid JSON, but not an object, is refused as a whole, like text that is not JSON.
  EXPECT_FALSE(environment_from_json("[1, 2]"));
  const auto odd = environment_from_json(
      R"({"cpu_model": 5, "cpu_count": 4, "kernel": "6.1", "load_average": [1, 2], "extra": 1})");
  ASSERT_TRUE(odd);
  // A value of the wrong type counts as not given and leaves the field at its default. Neither it,
  // the short load_average nor the unknown key costs the fields that are well formed.
  EXPECT_EQ(odd->cpu_model, "");
  EXPECT_EQ(odd->cpu_count, 4);
  EXPECT_EQ(odd->kernel, "6.1");
  EXPECT_FALSE(odd->governor);
}

// The process tests drive store_writer, a writer of their own.

struct Child {
  // finish() waits for it. Until then an ended child stays in the process table.
  pid_t pid = -1;
  int out = -1;  // its standard output
  int err = -1;
};

// Starts store_writer with these arguments and returns at once, with the read ends of two pipes on
// its output. The caller hands the result to finish(), which closes the pipes and reaps the
// process.
Child spawn_writer(const std::vector<std::string>& args) {
  int out[2], err[2];
  // Close-on-exec keeps these ends out of other children. If a second writer inherited the first
  // one's write end, read_all() on the first would not see the end of its output until the second
  // had ended too.
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy, so descriptors 1 and 2 survive the exec while the
  // pipe's own do not.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Closes what else the test process may have open from 3 up, whether or not it was marked
  // close-on-exec. It has to come after the two dup2 actions, as actions run in the order added
  // and those still need the pipe ends.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> all = {IXO_STORE_WRITER_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, so that vector must not change or go away before
  // the spawn. The null pointer after them ends the list.
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Child child;
  // posix_spawn returns the error number itself, not -1, so 0 is the one good result.
  EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its write ends: while one is open a read on the pipe waits for more
  // instead of reporting the end, and read_all() would hang.
  close(out[1]);
  close(err[1]);
  child.out = out[0];
  child.err = err[0];
  return child;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
  // Closes the descriptor it was given, so it can be read to its end just once.
  close(fd);
  return text;
}

struct Finished {
  // As waitpid gives it, not an exit code: callers take it apart with WIFEXITED, WEXITSTATUS and
  // the like.
  int status;
  std::string out;
  std::string err;
};

Finished finish(Child child) {
  // Output is read before the wait, since a child blocked on a full pipe would not exit. A braced
  // list is evaluated from left to right, so standard output is read to its end first, and
  // standard error waits in its pipe until then.
  Finished finished{0, read_all(child.out), read_all(child.err)};
  waitpid(child.pid, &finished.status, 0);
  return finished;
}

// Reads the child's output until `lines` lines have arrived.
bool wait_for_lines(int fd, int lines) {
  char c;
  // One byte at a time, so nothing after the last awaited newline is taken from the pipe and
  // finish() still finds it. For 0 lines it returns true without reading; if the output ends early
  // it returns false.
  while (lines > 0 && read(fd, &c, 1) == 1) {
    if (c == '\n') --lines;
  }
  return lines == 0;
}

std::vector<StoredRun> runs_of(const fs::path& db, const std::string& benchmark) {
  auto store = Store::open(db, OpenMode::MustExist);
  // EXPECT and not ASSERT, which can stand only in functions returning void; the early return
  // below keeps a failed open from being used.
  EXPECT_TRUE(store) << store.error().message;
  if (!store) return {};
  const std::vector<std::string> names = {benchmark};
  return store->runs({.benchmarks = names}).value_or(std::vector<StoredRun>{});
}

// Every run_index from 0 to size - 1 exactly once.
bool indices_complete(const std::vector<StoredRun>& runs) {
  std::set<std::int64_t> seen;
  for (const StoredRun& run : runs) seen.insert(run.run_index);
  // As many distinct indices as runs means no duplicates; distinct integers from 0 to size - 1
  // then leave no gap. Of three runs, 0, 1, 1 fails by the set's size of 2, and 0, 1, 3 by its
  // largest being 3 and not 2. The check for empty comes first because an empty set has no first
  // or last element to read.
  return seen.size() == runs.size() &&
         (runs.empty() ||
          (*seen.begin() == 0 && *seen.rbegin() == static_cast<std::int64_t>(runs.size()) - 1));
}

TEST_F(StoreTest, TwoWritersAtOnceOnANewFileLoseNothing) {
  const fs::path db = dir_ / "shared.db";
  constexpr int kBatches = 150, kRows = 20;
  // Neither writer finds a file, so creating the database and its schema is part of the race, not
  // just the appends. Their benchmark names tell the rows apart.
  Child a = spawn_writer({db.string(), "alpha", std::to_string(kBatches), std::to_string(kRows)});
  Child b = spawn_writer({db.string(), "beta", std::to_string(kBatches), std::to_string(kRows)});
  const Finished done_a = finish(a), done_b = finish(b);
  for (const Finished* done : {&done_a, &done_b}) {
    ASSERT_TRUE(WIFEXITED(done->status) && WEXITSTATUS(done->status) == 0) << done->err;
  }
  for (const char* name : {"alpha", "beta"}) {
    const auto runs = runs_of(db, name);
    // 150 * 20 = 3000 runs for each writer.
    EXPECT_EQ(runs.size(), static_cast<std::size_t>(kBatches * kRows)) << name;
    EXPECT_TRUE(indices_complete(runs)) << name;
  }
  auto store = Store::open(db, OpenMode::MustExist);
  ASSERT_TRUE(store);
  EXPECT_EQ(*store->integrity_check(), "ok");
  EXPECT_EQ(store->sessions()->size(), 2u);
}

TEST_F(StoreTest, AWriterKilledAtAnyMomentLeavesEveryCommittedBatch) {
  const fs::path db = dir_ / "killed.db";
  // Large batches keep a transaction open for longer, so that a kill is likelier to land inside
  // one.
  constexpr int kRows = 500;
  // Kill points from before the first commit to deep into the writes,
  // some right after a commit, most inside the next batch's transaction.
  const struct {
    // Counted in lines of the writer's output; the check below relies on a line being printed only
    // after its batch is committed.
    int committed_before_kill;
    int extra_delay_us;
  } kKills[] = {{0, 0}, {0, 3000}, {1, 0}, {1, 200}, {2, 700}, {3, 1500}, {5, 50}, {8, 2500}};
  int trial = 0;
  for (const auto& kill_point : kKills) {
    // The trials share one file, so from the second on a writer starts with what a killed one left
    // behind; the names keep their runs apart.
    const std::string name = "trial" + std::to_string(trial++);
    // Far more batches than it has time for: the writer must still be at work when the signal
    // comes.
    Child child = spawn_writer({db.string(), name, "100000", std::to_string(kRows)});
    ASSERT_TRUE(wait_for_lines(child.out, kill_point.committed_before_kill)) << name;
    usleep(static_cast<useconds_t>(kill_point.extra_delay_us));
    ASSERT_EQ(kill(child.pid, SIGKILL), 0);
    const Finished done = finish(child);
    // Makes sure the signal ended it. A writer that had already stopped on an error would leave
    // whole batches too and prove nothing.
    ASSERT_TRUE(WIFSIGNALED(done.status) && WTERMSIG(done.status) == SIGKILL) << name;

    // Killed before its first commit, the writer may not have created the file.
    auto store = Store::open(db, OpenMode::CreateIfMissing);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(*store->integrity_check(), "ok") << name;
    const auto runs = runs_of(db, name);
    EXPECT_EQ(runs.size() % kRows, 0u) << name << ": a batch was cut short";
    // At least, not exactly: more batches may be committed between the line read here and the
    // kill. After 3 lines there are 1500 runs or more, in steps of 500.
    EXPECT_GE(runs.size(), static_cast<std::size_t>(kill_point.committed_before_kill * kRows))
        << name << ": a committed batch was lost";
    EXPECT_TRUE(indices_complete(runs)) << name;
  }
  // After all those crashes a writer still appends normally.
  const Finished last = finish(spawn_writer({db.string(), "after", "3", "10"}));
  EXPECT_TRUE(WIFEXITED(last.status) && WEXITSTATUS(last.status) == 0) << last.err;
  // 3 batches of 10 rows.
  EXPECT_EQ(runs_of(db, "after").size(), 30u);
}

// Files the writer must refuse with one line naming the file, leaving every
// byte as it was and no journal beside it.
TEST_F(StoreTest, RefusesFilesThatAreNotOursUnchanged) {
  const fs::path valid = dir_ / "valid.db";
  {
    auto store = Store::open(valid, OpenMode::CreateIfMissing);
    ASSERT_TRUE(store);
    const auto id = store->begin_session({});
    // Enough rows to fill well over four pages of 4096 bytes, which the damaged files below are
    // cut from.
    std::vector<StoredRun> many(3000, full_run());
    ASSERT_TRUE(store->append(*id, many));
  }
  // Read after the store is closed: when the last connection closes, SQLite moves the contents of
  // the WAL into the main file, so these bytes are the whole database.
  const std::string valid_bytes = read_bytes(valid);
  ASSERT_GT(valid_bytes.size(), 16384u);

  const struct {
    const char* name;
    // Builds the file at the given path; what the writer must then say is that path followed by
    // the complaint.
    std::function<void(const fs::path&)> make;
    std::string complaint;
  } kCases[] = {
      {"garbage.db",
       [](const fs::path& path) {
         std::string bytes(10000, '\0');
         // Starts with 7, 138, 13, so the file lacks the "SQLite format 3" text an SQLite database
         // begins with.
         for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
         write_bytes(path, bytes);
       },
       ": not an SQLite database; left unchanged"},
      {"text.db", [](const fs::path& path) { write_bytes(path, "label,runtime\nO2,12.3\n"); },
       ": not an SQLite database; left unchanged"},
      {"newer.db",
       [&](const fs::path& path) {
         // A database good in every other way, so the version number alone must be the reason for
         // refusing it.
         write_bytes(path, valid_bytes);
         raw_sql(path,
                 ("PRAGMA user_version = " + std::to_string(kStoreSchemaVersion + 1)).c_str());
       },
       ": database schema version " + std::to_string(kStoreSchemaVersion + 1) +
           " is newer than this ixo-bench knows (" + std::to_string(kStoreSchemaVersion) +
           "); left unchanged"},
      // A whole page of the runs table overwritten, header and cells, in
      // a file of the schema before this one: a write reads only the
      // pages it writes, and so would miss the page, but bringing the
      // schema up to date checks the file whole first.
      {"scribbled.db",
       [&](const fs::path& path) {
         // A copy, because the cases after this one need the intact bytes.
         std::string bytes = valid_bytes;
         // Bytes 12288 to 16383, the fourth page; the size check above makes sure it exists.
         std::fill(bytes.begin() + 3 * 4096, bytes.begin() + 4 * 4096, '\xa5');
         // The version is a four-byte number at offset 60, so byte 63 is its lowest; setting that
         // one is enough while versions stay below 256.
         bytes[63] = static_cast<char>(kStoreSchemaVersion - 1);  // user_version, big-endian
         write_bytes(path, bytes);
       },
       ": database is corrupt"},
      {"truncated.db",
       [&](const fs::path& path) { write_bytes(path, valid_bytes.substr(0, 3 * 4096)); },
       ": database is corrupt"},
      {"negative.db",
       [&](const fs::path& path) {
         // SQLite keeps user_version as a signed number, so a value below 0 is possible and must
         // not be taken for an old version to step up from.
         write_bytes(path, valid_bytes);
         raw_sql(path, "PRAGMA user_version = -1");
       },
       ": an SQLite database, but not one of ixo-bench results; left unchanged"},
      {"foreign.db",
       [](const fs::path& path) {
         // Its user_version is 0, the same as a new database's. The table is what tells them
         // apart, so the version alone must not decide that a schema may be written.
         raw_sql(path, "CREATE TABLE accounts (id INTEGER, owner TEXT)");
       },
       ": an SQLite database, but not one of ixo-bench results; left unchanged"},
  };
  for (const auto& c : kCases) {
    const fs::path path = dir_ / c.name;
    c.make(path);
    // Taken after make(), whose own SQL may have changed the file; from here on the writer is the
    // one that could.
    const std::string before = read_bytes(path);
    const Finished done = finish(spawn_writer({path.string(), "x", "1", "1"}));
    EXPECT_TRUE(WIFEXITED(done.status) && WEXITSTATUS(done.status) == 2) << c.name;
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the path and the complaint; more may follow, such as SQLite's own words on the damage.
    EXPECT_EQ(done.err.rfind(path.string() + c.complaint, 0), 0u) << c.name << ": " << done.err;
    EXPECT_EQ(std::count(done.err.begin(), done.err.end(), '\n'), 1) << done.err;
    // Compared inside EXPECT_TRUE so that a failure prints the name and not two whole binary
    // files.
    EXPECT_TRUE(read_bytes(path) == before) << c.name << " was changed";
    // Either file beside the database would mean the writer had begun to work on it before
    // refusing.
    EXPECT_FALSE(fs::exists(path.string() + "-wal")) << c.name;
    EXPECT_FALSE(fs::exists(path.string() + "-journal")) << c.name;
  }
}

}  // namespace
}  // namespace ixo::results
