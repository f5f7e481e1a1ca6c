// The label summaries the database keeps as runs arrive equal those worked
// out from the runs, however the runs were written, by several writers at
// once, and for a database that had runs before it kept summaries.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "runner/results/store.hpp"
#include "runner/tests/support/label_summaries.hpp"

namespace ixo::bench::test {
namespace {

namespace fs = std::filesystem;
using results::OpenMode;
using results::Store;

class SummariesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ixo_summaries_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    db_ = fs::path(pattern) / "results.db";
  }
  void TearDown() override { fs::remove_all(db_.parent_path()); }

  fs::path db_;
};

TEST_F(SummariesTest, AreWhatTheRunsGiveHoweverTheyWereWritten) {
  auto store = Store::open(db_, OpenMode::CreateIfMissing);
  ASSERT_TRUE(store) << store.error().message;
  for (const char* machine : {"ci-1", "ci-2", ""}) {
    ASSERT_EQ(write_every_way(*store, machine, 0, 2), "") << machine;
  }
  EXPECT_EQ(summaries_mismatch(*store), "");
  // What the runs give, as written above: each round's "base" on a machine
  // is 3 runs stored whole (one failed), 2 runs of a runner's session and 2
  // appended to a complete session; the unfinished session counts for none.
  const auto kept = store->label_summaries();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 3u * 3u);  // base, new, late-0 on each machine
  for (const auto& label : *kept) {
    EXPECT_NE(label.label, "unfinished");
    if (label.label == "base") {
      EXPECT_EQ(label.runs, 2 * (3 + 2 + 1)) << summary_text(label);
      EXPECT_EQ(label.failed, 2) << summary_text(label);
      EXPECT_EQ(label.benchmarks, 2) << summary_text(label);
    }
  }
}

TEST_F(SummariesTest, SeveralWritersAtOnceLoseNoRunOfThem) {
  ASSERT_TRUE(Store::open(db_, OpenMode::CreateIfMissing));
  std::vector<std::string> failures(4);
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      auto store = Store::open(db_, OpenMode::MustExist);
      failures[w] =
          store ? write_every_way(*store, w % 2 ? "ci-1" : "ci-2", w, 5) : store.error().message;
    });
  }
  for (auto& writer : writers) writer.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  auto store = Store::open(db_, OpenMode::MustExist);
  ASSERT_TRUE(store);
  EXPECT_EQ(summaries_mismatch(*store), "");
}

// A database of the schema before summaries were kept, runs and all: the
// step that adds them counts what is there.
TEST_F(SummariesTest, AnOlderDatabaseIsCountedWhenItIsBroughtUpToDate) {
  {
    auto store = Store::open(db_, OpenMode::CreateIfMissing);
    ASSERT_TRUE(store);
    ASSERT_EQ(write_every_way(*store, "ci-1", 0, 3), "");
  }
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &raw), SQLITE_OK);
  const std::string as_version_4 =
      "DROP TRIGGER label_benchmarks_of_a_run; DROP TRIGGER label_benchmarks_of_a_session; "
      "DROP TABLE label_benchmarks; " +
      drop_metric_columns_after(4) + "PRAGMA user_version = 4";
  ASSERT_EQ(sqlite3_exec(raw, as_version_4.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  // The server refuses it until a writer has brought it up to date.
  EXPECT_FALSE(Store::open(db_, OpenMode::ReadOnly));
  ASSERT_TRUE(Store::open(db_, OpenMode::MustExist));
  auto store = Store::open(db_, OpenMode::ReadOnly);
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_EQ(store->label_summaries()->size(), 3u);
  EXPECT_EQ(summaries_mismatch(*store), "");
}

}  // namespace
}  // namespace ixo::bench::test
