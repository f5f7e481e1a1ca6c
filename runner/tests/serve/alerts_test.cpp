// The server's alerts are found once per state of the database: asked
// again they are the same list, and a new run makes them found again.
#include "runner/serve/alerts.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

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
  EXPECT_EQ(first->get(), again->get());
  EXPECT_EQ(kept.found_count(), 1u);
  ASSERT_EQ((*first)->size(), 2u);
  EXPECT_EQ((*first)->at(0).first_bad, "L12");
  EXPECT_EQ((*first)->at(0).metric, bench::Metric::SimInstructions);
  EXPECT_EQ((*first)->at(1).first_bad, "L8");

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
  EXPECT_NE(after->get(), first->get());
}

}  // namespace
}  // namespace ixo::serve
