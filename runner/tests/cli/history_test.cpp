// The results database through the real build/ixo-bench: run and compare
// appending with --db, history and its gate reading back, two runners at
// once, a runner killed or interrupted part-way, and files it must refuse.
#include "runner/cli/history.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "runner/report/table.hpp"
#include "runner/report/utf8.hpp"
#include "runner/results/store.hpp"
#include "runner/tests/support/awkward_names.hpp"
#include "runner/tests/support/run_bench.hpp"
#include "runner/tests/support/stored_runs.hpp"

namespace ixo::bench::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using results::StoredRun;

// Every run in the database (of finished sessions or not), or none while
// it cannot be read yet.
std::vector<StoredRun> stored_runs(const fs::path& db) {
  // A failed open and a failed query both end as an empty vector, so a caller that expects rows
  // sees a size of 0 and no message. wait_for_runs relies on this while the runner it watches is
  // still creating the file.
  auto store = results::Store::open(db, results::OpenMode::MustExist);
  if (!store) return {};
  // The tests read a session whose runner was killed and poll one that is still running; this flag
  // is what asks for their runs as well.
  auto runs = store->runs({.include_incomplete = true});
  return runs ? *runs : std::vector<StoredRun>{};
}

// Folds three outcomes into one string: the check's own text, its error, or the error of opening.
// Callers compare it with "ok", SQLite's word for a sound database, so a mismatch prints the
// reason.
std::string integrity(const fs::path& db) {
  auto store = results::Store::open(db, results::OpenMode::MustExist);
  if (!store) return store.error().message;
  auto check = store->integrity_check();
  return check ? *check : check.error().message;
}

// Waits (up to 30 s) until the database holds at least `count` runs.
bool wait_for_runs(const fs::path& db, std::size_t count) {
  // The steady clock keeps the 30 s true even if the system's time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // The existence test comes first so that no open is tried on a file the runner has yet to
    // create. Each poll reads the stored runs in full, which stays cheap because the callers wait
    // for only 6 or 10 of them.
    if (fs::exists(db) && stored_runs(db).size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The runs of one label, each benchmark's numbered 0, 1, ... with no gap.
std::vector<StoredRun> of_label(const std::vector<StoredRun>& runs, const std::string& label) {
  // Only filters, keeping the order of `runs`; it does not check the numbering itself. Callers
  // pass the result to numbered_without_gaps for that.
  std::vector<StoredRun> kept;
  for (const StoredRun& r : runs) {
    if (r.label == label) kept.push_back(r);
  }
  return kept;
}

// Returns a pointer into `list`, so the parsed document must outlive it. The first match wins, and
// nullptr means no item has that name; callers assert on that before they dereference.
const json* find_named(const json& list, const std::string& name) {
  for (const json& item : list) {
    if (item["name"] == name) return &item;
  }
  return nullptr;
}

// Two sessions go into one file, and the same runs are then read back three ways: through the
// store, as the terminal's table and as JSON. The refused commands in the middle must leave the
// count as it was.
TEST(HistoryProcessTest, TwoLabelsAppendedByRunAreReadBackInOrder) {
  TempDir dir;
  const fs::path db = dir.path() / "results.db";
  const BenchRun first = run_bench(
      {"run", "--runs", "3", "--warmup", "1", "--db", db, "--label", "first", fixture("steady")});
  ASSERT_EQ(first.status, 0) << first.err;
  // Four runs were made, one warm-up and three measured, and the message counts the three that
  // were stored.
  EXPECT_NE(first.err.find("3 runs appended to " + db.string()), std::string::npos) << first.err;
  const BenchRun second = run_bench({"run", "--runs", "3", "--warmup", "0", "--db", db, "--label",
                                     "second", fixture("steady"), fixture("segv")});
  // One crashing benchmark makes the command exit 1, yet the runs of both benchmarks are still
  // appended, as the count below shows.
  ASSERT_EQ(second.status, 1) << second.err;

  // Warm-ups are not kept; a failed run is, with why and no runtime.
  const std::vector<StoredRun> runs = stored_runs(db);
  // Three of steady under first, three of steady under second and a single one of segv, which is
  // not run again after its crash: 3 + 3 + 1 = 7.
  ASSERT_EQ(runs.size(), 7u);
  // The first session ran steady alone, so its first row gives the module's hash. The loop then
  // demands the same hash from the second session, which ran the same file.
  const std::string steady_sha = of_label(runs, "first").at(0).module_sha256;
  for (const StoredRun& r : runs) {
    EXPECT_EQ(r.input_sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    if (r.benchmark == "segv") {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.failure, "killed by SIGSEGV");
      EXPECT_EQ(r.measured.signal, SIGSEGV);
      EXPECT_EQ(r.measured.runtime_ms, 0);
      EXPECT_EQ(r.label, "second");
      continue;
    }
    EXPECT_EQ(r.benchmark, "steady");
    EXPECT_TRUE(r.ok);
    ASSERT_TRUE(r.ok);
    EXPECT_GT(r.measured.runtime_ms, 0);
    // Overhead is what is left of the wall time outside the module's own runtime: 5 ms of wall
    // time with 2 ms of runtime would give 3 ms. The tolerance only absorbs floating-point
    // rounding.
    EXPECT_NEAR(r.measured.overhead_ms, r.measured.wall_ms - r.measured.runtime_ms, 1e-9);
    EXPECT_EQ(r.measured.exit_status, 0);
    EXPECT_EQ(r.module_sha256, steady_sha);
    EXPECT_EQ(r.output_hash.size(), 16u);
  }
  // This label holds one benchmark, so its runs form a single sequence. The second label mixes
  // steady and segv, whose runs are numbered separately.
  EXPECT_TRUE(numbered_without_gaps(of_label(runs, "first")));
  auto store = results::Store::open(db, results::OpenMode::MustExist);
  ASSERT_TRUE(store);
  const auto sessions = store->sessions();
  // The left side guards the dereference, since sessions() may hold an error. Each run command
  // adds one session, and the earlier one comes first.
  ASSERT_TRUE(sessions && sessions->size() == 2u);
  EXPECT_EQ(sessions->front().command, "run");
  EXPECT_GT(sessions->front().environment.cpu_count, 0);

  // The trailing name limits the view to one benchmark; segv is in the database but must not
  // appear in this table.
  const BenchRun table = run_bench({"history", "--db", db, "steady"});
  ASSERT_EQ(table.status, 0) << table.err;
  // The newline and the two spaces tie the match to the start of a label's row. Without them
  // "first" would also be found in the column heading "first run (UTC)".
  const std::size_t at_first = table.out.find("\n  first "),
                    at_second = table.out.find("\n  second ");
  ASSERT_NE(at_first, std::string::npos) << table.out;
  ASSERT_NE(at_second, std::string::npos) << table.out;
  EXPECT_LT(at_first, at_second);
  EXPECT_EQ(table.out.find("segv"), std::string::npos) << table.out;
  // The labels were measured in separate sessions, so the view must say that its comparison is
  // unpaired and point to the command that measures in pairs.
  EXPECT_NE(table.out.find("unpaired"), std::string::npos);
  EXPECT_NE(table.out.find("ixo-bench compare"), std::string::npos);
  // The view fits $COLUMNS as run's tables do, and --wide keeps every column.
  for (const char* columns : {"60", "40"}) {
    const BenchRun narrow = run_bench_in_columns(columns, {"history", "--db", db, "steady"});
    ASSERT_EQ(narrow.status, 0) << narrow.err;
    std::istringstream lines(narrow.out);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(bench::display_width(line), std::stoul(columns)) << line << "\n" << narrow.out;
    }
    // The table fits by leaving this column out, at 60 columns as well as at 40.
    EXPECT_EQ(narrow.out.find("first run (UTC)"), std::string::npos) << narrow.out;
    const BenchRun wide =
        run_bench_in_columns(columns, {"history", "--wide", "--db", db, "steady"});
    EXPECT_NE(wide.out.find("first run (UTC)"), std::string::npos) << wide.out;
  }

  // Labels that could only be lost or mixed up are refused before measuring.
  const struct {
    std::vector<std::string> args;
    const char* complaint;
  } kBadLabels[] = {
      {{"run", "--label", "x", fixture("steady")}, "--label: names runs in a database"},
      {{"run", "--db", db, "--label", "x", "--label", "y", fixture("steady")},
       "--label: give it once for run"},
      {{"compare", "--db", db, "--label", "O2", IXO_BUILD_DIR "/runner-fixtures",
        IXO_BUILD_DIR "/runner-fixtures"},
       "--label O2: compare takes A=TEXT, B=TEXT, ..., one for each suite"},
  };
  for (const auto& c : kBadLabels) {
    const BenchRun refused = run_bench(c.args);
    // Status 2 with nothing on standard output sets a refused command apart from one that measured
    // and failed, which exits 1.
    EXPECT_EQ(refused.status, 2) << c.complaint;
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find(c.complaint), std::string::npos) << refused.err;
  }
  // Two of the refused commands named this very database, so an unchanged count shows that they
  // stopped before appending.
  EXPECT_EQ(stored_runs(db).size(), 7u);

  // No benchmark is named this time, so segv is listed too.
  const BenchRun as_json = run_bench({"history", "--db", db, "--json"});
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  const json doc = json::parse(as_json.out);
  const json* steady = find_named(doc["benchmarks"], "steady");
  ASSERT_NE(steady, nullptr);
  ASSERT_EQ((*steady)["labels"].size(), 2u);
  EXPECT_EQ((*steady)["labels"][0]["label"], "first");
  EXPECT_EQ((*steady)["labels"][1]["label"], "second");
  EXPECT_EQ((*steady)["labels"][1]["runs"], 3);
  const json* segv = find_named(doc["benchmarks"], "segv");
  ASSERT_NE(segv, nullptr);
  // segv was never run under first, so its only label, second, is at index 0.
  EXPECT_EQ((*segv)["labels"][0]["failed"], 1);
}

// Every awkward name is a machine's, a benchmark's and a label's: the
// terminal shows each escaped and whole, NUL included, and so do the gate's
// lines and the complaint that lists the labels; the JSON gives back its
// bytes, the page shows them escaped.
TEST(HistoryProcessTest, NamesOfAnyBytesAreShownWholeAndEscaped) {
  TempDir dir;
  const fs::path db = dir.path() / "results.db", page = dir.path() / "history.html";
  ASSERT_EQ(fill_awkward_store(db), "");
  const BenchRun table = run_bench({"history", "--db", db, "--html", page});
  ASSERT_EQ(table.status, 0) << table.err;
  const BenchRun as_json = run_bench({"history", "--db", db, "--json"});
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  const json doc = json::parse(as_json.out);
  // As many benchmarks as names: two names that were merged, or cut to the same beginning, would
  // make the count fall short.
  ASSERT_EQ(doc["benchmarks"].size(), awkward_names().size()) << as_json.out;
  const std::string html = read_file(page);
  // Nothing cut: the lines after the tables are there.
  EXPECT_TRUE(table.out.ends_with("run `ixo-bench compare` of the two builds on one machine.\n"))
      << table.out;
  EXPECT_EQ(raw_byte_in(table.out), "") << table.out;
  // Cuts out the one line that lists the machines, so that a name found in the tables cannot stand
  // in for one absent here. The search for the end starts at `at + 1` because the match itself
  // begins with a newline; from `at` the length would be 0.
  const std::size_t at = table.out.find("\nmachines: ");
  const std::string machines = table.out.substr(at, table.out.find('\n', at + 1) - at);
  EXPECT_EQ(raw_byte_in(html), "");
  // valid_utf8 must hand the page back unchanged, which shows that there was nothing in it to
  // repair.
  EXPECT_EQ(valid_utf8(html), html);
  for (const AwkwardName& name : awkward_names()) {
    const std::string& t = name.terminal;
    // The same name serves as benchmark and as machine, so it must appear twice in the heading;
    // the next check finds it a third time as the label at the start of a row.
    EXPECT_NE(table.out.find(t + " on " + t + "  "), std::string::npos) << t << "\n" << table.out;
    EXPECT_NE(table.out.find("\n  " + t + " "), std::string::npos) << t << "\n" << table.out;
    EXPECT_NE(machines.find(t), std::string::npos) << t << "\n" << machines;
    // The lookup uses the JSON form of the name, so finding it already proves that the name came
    // back whole; the machine and the label must then match it too.
    const json* named = find_named(doc["benchmarks"], name.json);
    ASSERT_NE(named, nullptr) << t;
    EXPECT_EQ((*named)["machine"], name.json) << t;
    EXPECT_EQ((*named)["labels"][0]["label"], name.json) << t;
    EXPECT_NE(html.find("<tr><td>" + name.html + "</td>"), std::string::npos) << t;
  }
  // A line feed inside a name must be shown escaped, or it would split a row of the table in two.
  EXPECT_EQ(table.out.find("lf\nx"), std::string::npos);

  // The gate's lines name labels and benchmarks; a label not there is told
  // from the ones there are, in the terminal's escapes.
  const BenchRun gate = run_bench({"history", "--db", db, "--baseline", "esc\x1b]0;t\x07",
                                   "--against", "bel\x07", "--fail-above", "5"});
  // Both labels exist, but each belongs to a benchmark and a machine of its own, so they have
  // nothing in common to compare. The gate must answer with its own status here and not pass
  // because nothing was found slower.
  EXPECT_EQ(gate.status, kExitComparedNothing) << gate.out << gate.err;
  EXPECT_EQ(raw_byte_in(gate.out), "") << gate.out;
  EXPECT_NE(gate.out.find("gate: bel\\x07 against baseline esc\\x1b]0;t\\x07"), std::string::npos)
      << gate.out;
  const BenchRun unknown = run_bench(
      {"history", "--db", db, "--baseline", "nope", "--against", "bel\x07", "--fail-above", "5"});
  // A label that is not in the database at all is a usage error, with another status than two
  // known labels that share no benchmark.
  EXPECT_EQ(unknown.status, 2) << unknown.err;
  EXPECT_EQ(raw_byte_in(unknown.err), "") << unknown.err;
  for (const AwkwardName& name : awkward_names()) {
    EXPECT_NE(unknown.err.find(name.terminal), std::string::npos) << name.terminal << unknown.err;
  }
}

// Three builds of one benchmark, spin: 2 ms, 3 ms, and a copy of the
// first, each under its own label, in sessions taken in turn. The runs are
// the scripted host's, within 0.5 % of 2 and 3 ms.
TEST(HistoryProcessTest, GateFailsOnASlowerBuildAndPassesOnAnIdenticalOne) {
  TempDir dir;
  const fs::path db = dir.path() / "results.db";
  const struct {
    const char* label;
    std::vector<std::string> runtimes;
  } kBuilds[] = {{"base", {"2.00", "2.01", "1.99", "2.005", "1.995", "2.00"}},
                 {"slow", {"3.00", "2.99", "3.01", "3.005", "2.995"}},
                 {"same", {"2.005", "1.99", "2.00", "2.01", "1.995"}}};
  // One folder for each build lets all three modules carry the name spin, the name by which
  // history matches a benchmark across labels.
  TempDir folders[std::size(kBuilds)];
  std::vector<fs::path> benches;
  for (std::size_t i = 0; i < std::size(kBuilds); ++i) {
    benches.push_back(folders[i].add_scripted("spin", kBuilds[i].runtimes));
  }
  // Five turns of five runs give each label 25 stored runs. Taking the builds in turn spreads the
  // sessions of each label over the whole test instead of leaving them in one block.
  for (int turn = 0; turn < 5; ++turn) {
    for (std::size_t i = 0; i < std::size(kBuilds); ++i) {
      // Only the first turn warms up, so it makes 1 + 5 = 6 runs of each build and the later turns
      // make 5. The warm-up is not stored.
      const BenchRun run =
          run_bench({"run", "--host", scripted_host(), "--runs", "5", "--warmup",
                     turn == 0 ? "1" : "0", "--db", db, "--label", kBuilds[i].label, benches[i]});
      ASSERT_EQ(run.status, 0) << run.err;
    }
  }

  const BenchRun slower = run_bench(
      {"history", "--db", db, "--baseline", "base", "--against", "slow", "--fail-above", "20"});
  // Even the closest values, 2.99 ms against 2.01 ms, are about 49 % apart, well over the limit of
  // 20 %, so the verdict does not depend on which runs are drawn.
  EXPECT_EQ(slower.status, 1) << slower.out << slower.err;
  EXPECT_NE(slower.out.find("FAILED: spin: slower than base by at least "), std::string::npos)
      << slower.out;
  EXPECT_NE(slower.out.find("(unpaired)"), std::string::npos);

  const BenchRun same = run_bench(
      {"history", "--db", db, "--baseline", "base", "--against", "same", "--fail-above", "20"});
  // The widest gap here is 2.01 ms against 1.99 ms, about 1 %, far under the same limit.
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_NE(same.out.find("passed: nothing slower than base by more than 20%"), std::string::npos)
      << same.out;

  const BenchRun unknown = run_bench(
      {"history", "--db", db, "--baseline", "base", "--against", "O3", "--fail-above", "20"});
  // A mistyped label must not look like a pass: the command exits 2, prints no table and lists the
  // known labels in the order they were first stored, not by alphabet.
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("unknown label \"O3\" (known: base, slow, same)"), std::string::npos)
      << unknown.err;
}

// The database does not exist when the runners start, so they share its creation as well as the
// appending.
TEST(HistoryProcessTest, TwoRunnersAppendingAtOnceBothKeepEveryRun) {
  TempDir dir, one, two;
  const fs::path db = dir.path() / "results.db";
  const fs::path spin = dir.add_benchmark("spin", "busywait", {{"input.txt", "1\n"}});
  const std::vector<std::string> common = {"run", "--runs", "25", "--warmup", "0", "--db", db};
  // Both runners get the same benchmarks and settings and differ only in the label, which is what
  // tells their rows apart afterwards.
  auto with_label = [&](const char* label) {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--label", label, fixture("steady"), spin.string()});
    return args;
  };
  // Both processes are started before either is waited for; finishing the first before starting
  // the second would leave nothing concurrent to test. Each has an output folder of its own.
  const BenchProcess a = start_bench(with_label("w1"), one.path());
  const BenchProcess b = start_bench(with_label("w2"), two.path());
  const BenchRun done_a = finish_bench(a), done_b = finish_bench(b);
  ASSERT_EQ(done_a.status, 0) << done_a.err;
  ASSERT_EQ(done_b.status, 0) << done_b.err;

  const std::vector<StoredRun> runs = stored_runs(db);
  // Two labels, two benchmarks and 25 runs of each: 2 x 2 x 25 = 100.
  EXPECT_EQ(runs.size(), 100u);
  for (const char* label : {"w1", "w2"}) {
    for (const char* bench : {"steady", "spin"}) {
      std::vector<StoredRun> kept;
      for (const StoredRun& r : of_label(runs, label)) {
        if (r.benchmark == bench) kept.push_back(r);
      }
      EXPECT_EQ(kept.size(), 25u) << label << " " << bench;
      // The count alone would miss a run stored twice in place of a lost one; the numbering of
      // each label and benchmark shows that.
      EXPECT_TRUE(numbered_without_gaps(kept)) << label << " " << bench;
    }
  }
  EXPECT_EQ(integrity(db), "ok");
}

TEST(HistoryProcessTest, ARunnerKilledMidRunKeepsEveryCompletedRun) {
  TempDir dir, out;
  const fs::path db = dir.path() / "results.db";
  const fs::path bench = dir.add_benchmark("spin", "busywait", {{"input.txt", "1\n"}});
  const BenchProcess p = start_bench(
      {"run", "--runs", "2000", "--warmup", "0", "--db", db, "--label", "killed", bench},
      out.path());
  // Ten stored runs show that the runner is in the middle of its work, and 2000 requested leave it
  // far from the end when the signal comes.
  ASSERT_TRUE(wait_for_runs(db, 10));
  // SIGKILL cannot be caught, so the runner gets no chance to flush or close anything. What is
  // found afterwards must have been committed while it was still running.
  kill(p.pid, SIGKILL);
  EXPECT_EQ(finish_bench(p).status, -1);

  EXPECT_EQ(integrity(db), "ok");
  const std::vector<StoredRun> runs = stored_runs(db);
  EXPECT_GE(runs.size(), 10u);
  // Fewer than 2000 shows that the kill really landed part-way; a finished runner would prove
  // nothing.
  EXPECT_LT(runs.size(), 2000u);
  EXPECT_TRUE(numbered_without_gaps(runs));
  // A run cut off by the kill must not leave a row behind: each stored one is complete, with a
  // runtime.
  for (const StoredRun& r : runs) EXPECT_TRUE(r.ok && r.measured.runtime_ms > 0) << r.run_index;

  // The file takes the next runner's runs as if nothing had happened.
  const BenchRun next =
      run_bench({"run", "--runs", "2", "--warmup", "0", "--db", db, "--label", "next", bench});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(of_label(stored_runs(db), "next").size(), 2u);
}

// SIGINT to the runner alone (`kill -INT`): the run in progress ends
// normally and is kept. SIGINT to its process group (Ctrl-C): the run it
// killed too was not measured and is neither kept nor a failure.
TEST(HistoryProcessTest, SigintReportsAndKeepsWhatWasMeasuredAndExits130) {
  TempDir dir;
  const fs::path a = dir.path() / "a", b = dir.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  // The suites are two copies of one benchmark, so compare finds spin on both sides and has a pair
  // to run.
  for (const fs::path& suite : {a, b}) {
    fs::create_directories(suite / "spin");
    fs::copy_file(fixture("busywait") + "/libapp.so", suite / "spin" / "libapp.so");
    std::ofstream(suite / "spin" / "input.txt") << "1\n";
  }
  const struct {
    const char* command;
    std::vector<std::string> benchmarks;
    bool to_group;
  } kCases[] = {
      {"run", {(a / "spin").string()}, false},
      {"compare", {a.string(), b.string()}, false},
      {"run", {(a / "spin").string()}, true},
  };
  for (const auto& c : kCases) {
    // A fresh folder for each case gives it an empty database, so the wait and the counts below
    // see only the runs of that case.
    TempDir out;
    const fs::path db = out.path() / "results.db", report = out.path() / "report.json";
    std::vector<std::string> args = {c.command, "--runs",    "2000",   "--warmup",     "0",
                                     "--db",    db.string(), "--json", report.string()};
    args.insert(args.end(), c.benchmarks.begin(), c.benchmarks.end());
    const BenchProcess p = start_bench(args, out.path(), c.to_group);
    ASSERT_TRUE(wait_for_runs(db, 6)) << c.command;
    // A negative pid addresses the process group with that number. That works only if the runner
    // leads a group of its own, which is why start_bench is given the same flag.
    kill(c.to_group ? -p.pid : p.pid, SIGINT);
    const BenchRun done = finish_bench(p);
    // 130 is 128 plus 2, the number of SIGINT: the shell's convention for a command ended by that
    // signal.
    EXPECT_EQ(done.status, 130) << c.command << ": " << done.err;
    EXPECT_NE(done.err.find("interrupted by SIGINT: reporting the "), std::string::npos)
        << done.err;
    EXPECT_NE(done.out.find("\nspin "), std::string::npos) << done.out;

    // An interrupted runner still writes its report to the end; parse would throw on a truncated
    // one.
    const json doc = json::parse(read_file(report));
    EXPECT_EQ(doc["interrupted"], true);
    const std::size_t kept = stored_runs(db).size();
    EXPECT_GE(kept, 6u);
    // compare makes 2000 runs of each suite, so its bound is 2 x 2000 = 4000, while run's is 2000.
    // Staying below it shows that the signal cut the work short.
    EXPECT_LT(kept, c.benchmarks.size() * 2000);
    // The report and the database must agree on the number of runs. A run that one kept and the
    // other dropped would show here.
    EXPECT_EQ(doc["runs"].size(), kept) << c.command;
    for (const json& run : doc["runs"]) EXPECT_EQ(run["outcome"], "ok") << c.command;
    EXPECT_EQ(integrity(db), "ok");
  }
}

// Goes to SQLite directly, past the store, to put a file into a state the store would not write.
// The function returns void because ASSERT_EQ needs that; a failed assertion leaves this helper
// only, not the test that called it.
void raw_sql(const fs::path& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Files the command line must refuse before measuring anything, with one
// line naming the file and every byte left as it was.
TEST(HistoryProcessTest, NewerSchemaAndGarbageFilesAreRefusedUnchanged) {
  TempDir dir;
  const fs::path newer = dir.path() / "newer.db", garbage = dir.path() / "garbage.db";
  // A real run makes this file, so it is a valid database in all but the version number set below,
  // and that number alone must cause the refusal.
  ASSERT_EQ(
      run_bench({"run", "--runs", "1", "--warmup", "0", "--db", newer, fixture("steady")}).status,
      0);
  // Derived from the constant, so the file stays one version ahead when the schema is raised.
  const std::string newer_version = std::to_string(results::kStoreSchemaVersion + 1);
  raw_sql(newer, ("PRAGMA user_version = " + newer_version).c_str());
  {
    std::ofstream f(garbage, std::ios::binary);
    // A fixed formula gives the same bytes each time the test runs: 7, 138, then 269 - 256 = 13,
    // and so on. They do not begin with the header that SQLite looks for.
    for (int i = 0; i < 5000; ++i) f.put(static_cast<char>(i * 131 + 7));
  }
  const struct {
    fs::path path;
    std::string complaint;
  } kFiles[] = {
      {newer, ": database schema version " + newer_version +
                  " is newer than this ixo-bench knows (" +
                  std::to_string(results::kStoreSchemaVersion) + "); left unchanged"},
      {garbage, ": not an SQLite database; left unchanged"},
  };
  for (const auto& file : kFiles) {
    // Read once, before the three commands, so each of them is held to the original bytes and not
    // to what the one before it left.
    const std::string before = read_file(file.path);
    const std::vector<std::vector<std::string>> commands = {
        {"run", "--db", file.path, fixture("steady")},
        {"compare", "--db", file.path, IXO_BUILD_DIR "/runner-fixtures",
         IXO_BUILD_DIR "/runner-fixtures"},
        {"history", "--db", file.path},
    };
    for (const auto& args : commands) {
      const BenchRun done = run_bench(args);
      EXPECT_EQ(done.status, 2) << args[0] << " " << file.path;
      EXPECT_EQ(done.out, "") << args[0];
      // The whole of standard error is compared, so a second line or a different prefix fails too.
      EXPECT_EQ(done.err, "ixo-bench: " + file.path.string() + file.complaint + "\n") << args[0];
      // Written as a plain comparison so that a failure does not print the binary contents of both
      // files.
      EXPECT_TRUE(read_file(file.path) == before) << file.path << " changed by " << args[0];
      // SQLite keeps its write-ahead log and its rollback journal in files beside the database;
      // one left there would mean that the refused file had been worked on.
      EXPECT_FALSE(fs::exists(file.path.string() + "-wal")) << args[0];
      EXPECT_FALSE(fs::exists(file.path.string() + "-journal")) << args[0];
    }
  }
}

// A compare's labels: A's before B's on every benchmark of the history.
TEST(HistoryProcessTest, ACompareListsAsLabelBeforeBsOnEveryBenchmark) {
  TempDir a, b, dir;
  // Four benchmarks, because an order that depended on which side happened to be stored first
  // could look right on a single one.
  for (const char* name : {"w0", "w1", "w2", "w3"}) {
    a.add_benchmark(name, "steady");
    b.add_benchmark(name, "steady");
  }
  const fs::path db = dir.path() / "r.db";
  const BenchRun measured =
      run_bench({"compare", "--runs", "3", "--warmup", "0", "--db", db.string(), "--label",
                 "A=base", "--label", "B=slow5", a.path().string(), b.path().string()});
  // The command sets no speed limit and both suites hold the same module, so it exits 0.
  ASSERT_EQ(measured.status, 0) << measured.err;
  const BenchRun history = run_bench({"history", "--db", db.string(), "--json"});
  ASSERT_EQ(history.status, 0) << history.err;
  const auto doc = nlohmann::json::parse(history.out);
  ASSERT_EQ(doc["benchmarks"].size(), 4u);
  for (const auto& benchmark : doc["benchmarks"]) {
    // Asserted before the labels are indexed, since a missing entry must stop the test here.
    ASSERT_EQ(benchmark["labels"].size(), 2u);
    EXPECT_EQ(benchmark["labels"][0]["label"], "base") << benchmark["name"];
    EXPECT_EQ(benchmark["labels"][1]["label"], "slow5") << benchmark["name"];
  }
}

// history promises never to create a database; SQLite took an empty file
// for a new one and history wrote a schema into it.
TEST(HistoryProcessTest, AnEmptyFileIsNoDatabaseAndStaysEmpty) {
  TempDir dir;
  const fs::path empty = dir.path() / "empty.db";
  std::ofstream(empty).close();
  const BenchRun done = run_bench({"history", "--db", empty});
  EXPECT_EQ(done.status, 2);
  EXPECT_EQ(done.err, "ixo-bench: " + empty.string() + ": an empty file, not a results database\n");
  // file_size throws if the file is gone, so this also shows that the refused file was not
  // removed.
  EXPECT_EQ(fs::file_size(empty), 0u);
  EXPECT_FALSE(fs::exists(empty.string() + "-wal"));
}

}  // namespace
}  // namespace ixo::bench::test
