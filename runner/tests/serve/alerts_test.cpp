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
  KeptAlerts kept([&](results::Store& s, const Judging& j) {
    if (hold) {
      finding.count_down();
      release.wait();
    }
    return find_all_alerts(s, j);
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

}  // namespace
}  // namespace ixo::serve
