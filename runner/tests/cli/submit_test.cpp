// ixo-bench submit through the real binary: a saved report stored as the
// runner would have stored it with --db, once however often it is
// submitted, a merged report as its parts' sessions, and reports that name
// no session refused before anything is stored.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>

#include "runner/results/store.hpp"
#include "runner/tests/support/awkward_names.hpp"
#include "runner/tests/support/run_bench.hpp"
#include "runner/tests/support/submitters.hpp"

namespace ixo::bench::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using results::OpenMode;
using results::Store;

// Each stored run by (machine, benchmark, label, index): its runtime.
std::map<std::tuple<std::string, std::string, std::string, std::int64_t>, double> stored_runs(
    const fs::path& db) {
  auto store = Store::open(db, OpenMode::MustExist);
  EXPECT_TRUE(store) << store.error().message;
  std::map<std::tuple<std::string, std::string, std::string, std::int64_t>, double> runs;
  const auto read = store->runs();
  EXPECT_TRUE(read) << read.error().message;
  for (const results::StoredRun& run : *read) {
    runs[{run.machine, run.benchmark, run.label, run.run_index}] =
        run.ok ? run.measured.runtime_ms : -1;
  }
  return runs;
}

class SubmitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* side : {"old", "new"}) {
      const fs::path suite = dir_.path() / side;
      fs::create_directories(suite);
      const bool slow = std::string(side) == "new";
      for (const char* name : {"fib", "sieve", "sort"}) {
        fs::rename(dir_.add_scripted(std::string(side) + "-" + name,
                                     {slow ? "2.000" : "1.000", slow ? "2.010" : "1.004",
                                      slow ? "1.996" : "0.998"},
                                     slow ? "jitter" : "steady"),
                   suite / name);
      }
    }
  }

  // A compare of old and new measured as `machine`, its report saved.
  BenchRun compare(const fs::path& report, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"compare",  "--host", scripted_host(), "--runs", "3",
                                     "--warmup", "1",      "--label",       "A=old",  "--label",
                                     "B=new",    "--json", report};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(dir_.path() / "old");
    args.push_back(dir_.path() / "new");
    return run_bench(args);
  }

  TempDir dir_;
};

// What --db stores and what submit stores from the saved report are the
// same runs; submitting the report once more, or the report of a session
// stored with --db, stores nothing.
TEST_F(SubmitTest, AReportIsStoredOnceAsTheRunnerStoresIt) {
  const fs::path direct = dir_.path() / "direct.db", later = dir_.path() / "later.db";
  const fs::path report = dir_.path() / "report.json";
  const BenchRun measured = compare(report, {"--machine", "box", "--db", direct});
  ASSERT_EQ(measured.status, 0) << measured.err;
  const json doc = json::parse(read_file(report));
  EXPECT_EQ(doc["session_uuid"].get<std::string>().size(), 36u);
  EXPECT_EQ(doc["benchmarks"][0]["label"], "old");
  EXPECT_EQ(doc["benchmarks"][0]["module_sha256"].get<std::string>().size(), 64u);

  const BenchRun first = run_bench({"submit", "--db", later, report});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("on box: stored with 18 runs"), std::string::npos) << first.out;
  const auto runs = stored_runs(later);
  EXPECT_EQ(runs.size(), 18u);
  EXPECT_EQ(runs, stored_runs(direct));
  EXPECT_EQ(runs.at({"box", "fib", "new", 1}), 1.996);  // the warm-up took 2.000

  for (const fs::path& db : {later, direct}) {
    const BenchRun again = run_bench({"submit", "--db", db, report});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("stored already: nothing added"), std::string::npos) << again.out;
    EXPECT_EQ(stored_runs(db).size(), 18u);
    EXPECT_EQ(Store::open(db, OpenMode::MustExist)->sessions()->size(), 1u);
  }

  // The history and the gate read submitted runs as they read any.
  const BenchRun gate = run_bench(
      {"history", "--db", later, "--baseline", "old", "--against", "new", "--fail-above", "5"});
  EXPECT_EQ(gate.status, 1) << gate.out << gate.err;
  for (const char* name : {"fib", "sieve", "sort"}) {
    EXPECT_NE(gate.out.find(fmt::format("FAILED: {}: slower than old by at least ", name)),
              std::string::npos)
        << gate.out;
  }
}

// Every job of a matrix handing in the same report at once, into a file
// none of them found: each exits 0, one stores it, and it is stored once.
TEST_F(SubmitTest, EightJobsSubmittingOneReportAtOnceStoreItOnce) {
  const fs::path report = dir_.path() / "report.json", db = dir_.path() / "results.db";
  ASSERT_EQ(compare(report, {"--machine", "box"}).status, 0);
  EXPECT_EQ(stored_once(submit_at_once(db, report, 8), 18), "");
  EXPECT_EQ(stored_runs(db).size(), 18u);
  EXPECT_EQ(Store::open(db, OpenMode::MustExist)->sessions()->size(), 1u);
}

// The parts of a merged report ran on different machines: each is stored
// as its own session, under its own machine and uuid, so a part submitted
// on its own before is not stored twice.
TEST_F(SubmitTest, AMergedReportIsStoredAsTheSessionsOfItsParts) {
  const fs::path one = dir_.path() / "one.json", two = dir_.path() / "two.json";
  ASSERT_EQ(compare(one, {"--machine", "m1", "--shard", "1/2"}).status, 0);
  ASSERT_EQ(compare(two, {"--machine", "m2", "--shard", "2/2"}).status, 0);
  const fs::path merged = dir_.path() / "merged.json";
  ASSERT_EQ(run_bench({"merge", "--json", merged, one, two}).status, 0);
  const fs::path db = dir_.path() / "results.db";
  ASSERT_EQ(run_bench({"submit", "--db", db, one}).status, 0);

  const BenchRun submitted = run_bench({"submit", "--db", db, merged});
  ASSERT_EQ(submitted.status, 0) << submitted.err;
  EXPECT_NE(submitted.out.find("on m1: stored already: nothing added"), std::string::npos)
      << submitted.out;
  EXPECT_NE(submitted.out.find("on m2: stored with "), std::string::npos) << submitted.out;
  auto store = Store::open(db, OpenMode::MustExist);
  const auto sessions = store->sessions();
  ASSERT_EQ(sessions->size(), 2u);
  EXPECT_EQ(sessions->at(0).machine, "m1");
  EXPECT_EQ(sessions->at(1).machine, "m2");
  EXPECT_EQ(sessions->at(0).uuid, json::parse(read_file(one))["session_uuid"]);
  EXPECT_EQ(sessions->at(1).uuid, json::parse(read_file(two))["session_uuid"]);
  // Every run of the three benchmarks of both suites, each once, under
  // the machine of the part that measured it.
  std::map<std::string, std::string> machine_of;
  for (const auto& [report, machine] : {std::pair{one, "m1"}, {two, "m2"}}) {
    const json doc = json::parse(read_file(report));
    for (const json& b : doc["benchmarks"]) machine_of[b["name"]] = machine;
  }
  const auto runs = stored_runs(db);
  EXPECT_EQ(runs.size(), 18u);
  for (const auto& [key, runtime] : runs) {
    const auto& [machine, benchmark, label, index] = key;
    EXPECT_EQ(machine, machine_of.at(benchmark)) << benchmark;
  }
}

// Reports that name no session (written by an older runner) cannot be
// stored once: refused with a usage error, and nothing stored of any
// report given with them.
TEST_F(SubmitTest, AReportWithoutItsSessionsIdentityIsRefused) {
  const fs::path report = dir_.path() / "report.json";
  ASSERT_EQ(compare(report).status, 0);
  json old = json::parse(read_file(report));
  old.erase("session_uuid");
  const fs::path no_uuid = dir_.path() / "no-uuid.json";
  std::ofstream(no_uuid) << old.dump();
  json unhashed = json::parse(read_file(report));
  unhashed["benchmarks"][1]["module_sha256"] = nullptr;
  const std::string unhashed_name = unhashed["benchmarks"][1]["name"];
  const fs::path no_hash = dir_.path() / "no-hash.json";
  std::ofstream(no_hash) << unhashed.dump();
  const fs::path not_json = dir_.path() / "not.json";
  std::ofstream(not_json) << "{";

  const struct {
    fs::path report;
    std::string message;
  } kCases[] = {
      {no_uuid, "no-uuid.json: the report has no session_uuid"},
      {no_hash, "no-hash.json: benchmark " + unhashed_name + " has no module hash"},
      {not_json, "not.json: not valid JSON"},
  };
  const fs::path db = dir_.path() / "never.db";
  for (const auto& c : kCases) {
    const BenchRun refused = run_bench({"submit", "--db", db, report, c.report});
    EXPECT_EQ(refused.status, 2) << c.message;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(db)) << c.message;
  }
}

// A saved report may name its machine and labels with any bytes, NUL
// included: submit says which session it stored with the machine escaped,
// and stores the bytes as they are.
TEST_F(SubmitTest, AMachineAndLabelsOfAnyBytesAreStoredWholeAndSaidEscaped) {
  const fs::path report = dir_.path() / "report.json", db = dir_.path() / "awkward.db";
  ASSERT_EQ(compare(report).status, 0);
  const AwkwardName& nul = awkward_names().front();
  const AwkwardName& escape = awkward_names().at(3);
  json doc = json::parse(read_file(report));
  doc["machine"]["name"] = nul.bytes + escape.bytes;
  for (json& b : doc["benchmarks"]) b["label"] = b["label"] == "old" ? nul.bytes : escape.bytes;
  std::ofstream(report) << doc.dump();
  const BenchRun submitted = run_bench({"submit", "--db", db, report});
  ASSERT_EQ(submitted.status, 0) << submitted.err;
  EXPECT_EQ(raw_byte_in(submitted.out), "") << submitted.out;
  EXPECT_NE(submitted.out.find(" on " + nul.terminal + escape.terminal + ": stored with 18 runs\n"),
            std::string::npos)
      << submitted.out;
  const auto runs = stored_runs(db);
  EXPECT_EQ(runs.size(), 18u);
  for (const std::string& label : {nul.bytes, escape.bytes}) {
    EXPECT_EQ(runs.count({nul.bytes + escape.bytes, "fib", label, 0}), 1u) << label.size();
  }
}

}  // namespace
}  // namespace ixo::bench::test
