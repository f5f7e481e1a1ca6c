// The server's alerts are found once per state of the database: asked
// again they are the same list, and a new run makes them found again.
#include "runner/serve/alerts.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <latch>

#include "runner/tests/support/stepped_store.hpp"

namespace ixo::serve {
namespace {

// A folder of its own under /tmp, removed with the object.
struct Folder {
  Folder() {
    char name[] = "/tmp/ixo-alerts-XXXXXX";
    path = mkdtemp(name);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

TEST(KeptAlerts, AreFoundOncePerStateOfTheDatabase) {
  Folder dir;
  const auto db = dir.path / "results.db";
  ASSERT_EQ(bench::test::fill_stepped_store(db), "");
  auto store = results::Store::open(db, results::OpenMode::MustExist);
  ASSERT_TRUE(store);
  KeptAlerts kept;
  const Judging judging;
  const auto first = kept.of(*store, judging);
  ASSERT_TRUE(first);
  const auto again = kept.of(*store, judging);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->alerts.get(), again->alerts.get());
  EXPECT_FALSE(again->stale);
  EXPECT_EQ(kept.found_count(), 1u);
  ASSERT_EQ(first->alerts->size(), 2u);
  EXPECT_EQ(first->alerts->at(0).first_bad, "L12");
  EXPECT_EQ(first->alerts->at(0).metric, bench::Metric::SimInstructions);
  EXPECT_EQ(first->alerts->at(1).first_bad, "L8");

  results::Session session;
  session.machine = "m1";
  results::StoredRun run;
  run.benchmark = "fib";
  run.label = "L21";
  run.module_sha256 = std::string(64, 'f');
  run.input_sha256 = std::string(64, 'c');
  run.time = results::TimePoint{std::chrono::seconds{1'900'000'000}};
  run.ok = true;
  run.measured.runtime_ms = 2;
  ASSERT_TRUE(store->append_session(session, std::vector{run}));
  const auto after = kept.of(*store, judging);
  ASSERT_TRUE(after);
  EXPECT_EQ(kept.found_count(), 2u);
  EXPECT_NE(after->alerts.get(), first->alerts.get());
  EXPECT_NE(after->version, first->version);
}

// A new run while the alerts are being found again: the other requests get
// the kept alerts, marked stale with the version they are of, at once; the
// finding request's answer is the new state's. Held open by latches, not by
// how long finding takes on this machine.
TEST(KeptAlerts, AnswerTheKeptStateWhileOneRequestFindsTheNew) {
  Folder dir;
  const auto db = dir.path / "results.db";
  ASSERT_EQ(bench::test::fill_stepped_store(db), "");
  auto store = results::Store::open(db, results::OpenMode::MustExist);
  auto other = results::Store::open(db, results::OpenMode::MustExist);
  ASSERT_TRUE(store && other);
  std::latch finding(1), release(1);
  bool hold = false;
  KeptAlerts kept;
  kept.on_finding([&] {
    if (hold) {
      finding.count_down();
      release.wait();
    }
  });
  const Judging judging;
  const auto first = kept.of(*store, judging);
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->alerts->empty());

  results::Session session;
  session.machine = "m1";
  results::StoredRun run;
  run.benchmark = "fib";
  run.label = "L21";
  run.module_sha256 = std::string(64, 'f');
  run.input_sha256 = std::string(64, 'c');
  run.time = results::TimePoint{std::chrono::seconds{1'900'000'000}};
  run.ok = true;
  run.measured.runtime_ms = 2;
  ASSERT_TRUE(store->append_session(session, std::vector{run}));

  hold = true;
  auto finder = std::async(std::launch::async, [&] { return kept.of(*store, judging); });
  finding.wait();
  const auto meanwhile = kept.of(*other, judging);
  release.count_down();
  const auto found = finder.get();
  ASSERT_TRUE(meanwhile && found);
  EXPECT_TRUE(meanwhile->stale);
  EXPECT_EQ(meanwhile->alerts.get(), first->alerts.get());
  EXPECT_EQ(meanwhile->version, first->version);
  EXPECT_FALSE(found->stale);
  EXPECT_NE(found->version, first->version);
  EXPECT_EQ(kept.found_count(), 2u);
  const auto after = kept.of(*other, judging);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->stale);
  EXPECT_EQ(after->alerts.get(), found->alerts.get());
}

// A session of `runs` runs of each benchmark, at `hours` past the stepped
// store's start, each `value`.
std::vector<results::StoredRun> runs_at(const std::vector<std::string>& benchmarks,
                                        const std::string& label, int hours, double value) {
  std::vector<results::StoredRun> runs;
  for (const std::string& benchmark : benchmarks) {
    for (int r = 0; r < 3; ++r) {
      results::StoredRun run;
      run.benchmark = benchmark;
      run.label = label;
      run.module_sha256 = std::string(64, 'e');
      run.input_sha256 = std::string(64, 'c');
      run.time = results::TimePoint{std::chrono::seconds{1'800'000'000}} +
                 std::chrono::hours(hours) + std::chrono::seconds(runs.size());
      run.run_index = static_cast<std::int64_t>(runs.size());
      run.ok = true;
      run.measured.runtime_ms = value + 0.001 * r;
      runs.push_back(run);
    }
  }
  return runs;
}

std::string every_alert(const AlertsState& kept) {
  const auto view = alerts_view(*kept.alerts, {});
  return view ? alerts_json(*view) : view.error().message;
}

// Kept between states, the alerts read only the series that got runs (or
// where a label moved earlier), and are what a fresh finding over the same
// store gives after each change: new labels with a step, a new machine, a
// run of an old label earlier than its first, and runs added to a session
// already read (which reads the whole store again). Days apart, so the
// older steps stop being new.
TEST(KeptAlerts, KeptBetweenStatesAreThoseFoundAfresh) {
  Folder dir;
  const auto db = dir.path / "results.db";
  ASSERT_EQ(bench::test::fill_stepped_store(db), "");
  auto store = results::Store::open(db, results::OpenMode::MustExist);
  ASSERT_TRUE(store);
  const Judging judging;
  const std::size_t metrics = alert_metrics().size();
  KeptAlerts kept(db);
  const auto first = kept.of(*store, judging);
  ASSERT_TRUE(first);
  EXPECT_TRUE(kept.read_whole_last());
  const std::string before = every_alert(*first);

  struct Change {
    const char* what;
    std::string machine;
    std::vector<results::StoredRun> runs;
    bool into_last_session;  // appended to the newest session, not a new one
    bool whole;
    std::size_t series;  // of each metric, read again
  };
  std::vector<Change> changes;
  for (int i = 0; i < 4; ++i) {
    changes.push_back({"fib slower from L21", "m1",
                       runs_at({"fib"}, "L" + std::to_string(21 + i), 48 + i, 2.5), false, false,
                       1});
  }
  changes.push_back(
      {"a new machine", "m2", runs_at({"fib", "sort"}, "L30", 100, 2), false, false, 2});
  changes.push_back({"L5 of walk earlier than its first run", "m1", runs_at({"walk"}, "L5", -1, 2),
                     false, false, 4});
  changes.push_back(
      {"runs added to a session read", "m1", runs_at({"sort"}, "L31", 120, 2), true, true, 4});
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    if (change.into_last_session) {
      const auto newest = store->newest_sessions(1);
      ASSERT_TRUE(newest && !newest->empty());
      ASSERT_TRUE(store->append(newest->front().id, change.runs));
    } else {
      results::Session session;
      session.machine = change.machine;
      ASSERT_TRUE(store->append_session(session, change.runs));
    }
    const auto found = kept.of(*store, judging);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->stale);
    EXPECT_EQ(kept.read_whole_last(), change.whole);
    if (!change.whole) {
      EXPECT_EQ(kept.series_found_last(), change.series * metrics);
    }
    KeptAlerts fresh;
    const auto afresh = fresh.of(*store, judging);
    ASSERT_TRUE(afresh);
    EXPECT_EQ(every_alert(*found), every_alert(*afresh));
  }
  const auto last = kept.of(*store, judging);
  ASSERT_TRUE(last);
  EXPECT_NE(every_alert(*last), before);
  EXPECT_NE(every_alert(*last).find("\"first_bad\": \"L21\""), std::string::npos);
}

}  // namespace
}  // namespace ixo::serve
