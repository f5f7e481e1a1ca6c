// Step N takes a database from version N to N + 1; opening a file runs the
// steps it lacks, after checking that the file is one this code may write.
#include "runner/results/schema.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "runner/results/sqlite.hpp"

namespace ixo::results {
namespace {

// Step N takes a database from version N to N + 1. Steps are never edited
// once shipped: a change of schema is a new step.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY,
  started_unix_ms INTEGER NOT NULL,
  command TEXT NOT NULL,
  runner_version TEXT NOT NULL,
  environment TEXT NOT NULL CHECK (json_valid(environment))
);
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id),
  benchmark TEXT NOT NULL,
  label TEXT NOT NULL,
  module_sha256 TEXT NOT NULL,
  input_sha256 TEXT NOT NULL,
  time_unix_ms INTEGER NOT NULL,
  run_index INTEGER NOT NULL,
  ok INTEGER NOT NULL CHECK (ok IN (0, 1)),
  failure TEXT,
  runtime_ms REAL,
  wall_ms REAL NOT NULL,
  overhead_ms REAL,
  user_cpu_ms REAL NOT NULL,
  sys_cpu_ms REAL NOT NULL,
  peak_rss_kib INTEGER NOT NULL,
  instructions INTEGER,
  cycles INTEGER,
  exit_status INTEGER,
  signal INTEGER,
  output_hash TEXT NOT NULL
);
CREATE INDEX runs_by_benchmark ON runs (benchmark, time_unix_ms);
)sql",
    // The machine of each session: histories and the gate never mix two.
    R"sql(
ALTER TABLE sessions ADD COLUMN machine TEXT NOT NULL DEFAULT '';
)sql",
};
static_assert(std::size(kMigrations) == kSchemaVersion);

std::expected<int, StoreFailure> user_version(sqlite3* db, const std::filesystem::path& path) {
  Statement statement(db, "PRAGMA user_version");
  if (statement.prepare_code() != SQLITE_OK) {
    return std::unexpected(failure(path, db, statement.prepare_code()));
  }
  const int code = statement.step();
  if (code != SQLITE_ROW) return std::unexpected(failure(path, db, code));
  return static_cast<int>(statement.int64(0));
}

StoreFailure newer_schema(const std::filesystem::path& path, int version) {
  return {StoreError::NewerSchema,
          fmt::format("{}: database schema version {} is newer than this ixo-bench knows ({}); "
                      "left unchanged",
                      path.string(), version, kSchemaVersion)};
}

// A database at version 0 is ours to create only when it is empty: tables
// of something else mean the user named the wrong file. No version of ours
// is negative.
std::expected<void, StoreFailure> check_not_foreign(sqlite3* db, const std::filesystem::path& path,
                                                    int version) {
  if (version > 0) return {};
  const auto objects = query_text(db, path, "SELECT count(*) FROM sqlite_schema");
  if (!objects) return std::unexpected(objects.error());
  if (version < 0 || *objects != "0") {
    return std::unexpected(StoreFailure{
        StoreError::NotADatabase,
        fmt::format("{}: an SQLite database, but not one of ixo-bench results; left unchanged",
                    path.string())});
  }
  return {};
}

// The schema version of a file that is ours and not newer than we know.
std::expected<int, StoreFailure> known_version(sqlite3* db, const std::filesystem::path& path) {
  const auto version = user_version(db, path);
  if (!version) return std::unexpected(version.error());
  if (*version > kSchemaVersion) return std::unexpected(newer_schema(path, *version));
  if (auto ours = check_not_foreign(db, path, *version); !ours) {
    return std::unexpected(ours.error());
  }
  return *version;
}

}  // namespace

std::expected<void, StoreFailure> migrate(sqlite3* db, const std::filesystem::path& path) {
  // IMMEDIATE: two runners creating one file at once take turns here
  // rather than both creating the tables.
  if (auto begun = exec(db, path, "BEGIN IMMEDIATE"); !begun) return begun;
  auto finish = [&](std::expected<void, StoreFailure> result) {
    if (!result) roll_back(db);
    return result;
  };
  const auto version = known_version(db, path);
  if (!version) return finish(std::unexpected(version.error()));
  if (*version == kSchemaVersion) return finish(exec(db, path, "COMMIT"));
  for (int step = *version; step < kSchemaVersion; ++step) {
    if (auto done = exec(db, path, kMigrations[step]); !done) return finish(done);
  }
  const std::string set_version = fmt::format("PRAGMA user_version = {}", kSchemaVersion);
  if (auto done = exec(db, path, set_version.c_str()); !done) return finish(done);
  return finish(exec(db, path, "COMMIT"));
}

// Is it SQLite, is its schema one we know, is it ours, is it whole; and
// true when opening it will write (a new file, an older schema, no WAL yet).
std::expected<bool, StoreFailure> check_before_writing(sqlite3* db,
                                                       const std::filesystem::path& path,
                                                       OpenMode mode) {
  const auto version = known_version(db, path);
  if (!version) return std::unexpected(version.error());
  // The check reads every page (0.7 s for a million runs), so it runs only
  // where something will be written; a reader meets damage where it reads,
  // as an error, and writes nothing.
  const auto journal_mode = query_text(db, path, "PRAGMA journal_mode");
  if (!journal_mode) return std::unexpected(journal_mode.error());
  const bool will_write = *version < kSchemaVersion || *journal_mode != "wal";
  if (mode == OpenMode::MustExist && !will_write) return false;
  const auto check = query_text(db, path, "PRAGMA quick_check(1)");
  if (!check) return std::unexpected(check.error());
  if (*check != "ok") {
    return std::unexpected(corrupt(path, one_line(*check)));
  }
  return will_write;
}

// Switching a new file to WAL needs it exclusively, and SQLite answers
// "busy" at once instead of waiting when another runner holds it (two
// runners creating one file together), so the wait is ours.
std::expected<void, StoreFailure> use_wal(sqlite3* db, const std::filesystem::path& path) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    const auto journal = query_text(db, path, "PRAGMA journal_mode = WAL");
    if (journal && *journal == "wal") return {};
    if (journal) {
      return std::unexpected(StoreFailure{
          StoreError::Sqlite, fmt::format("{}: cannot use write-ahead logging (journal mode {})",
                                          path.string(), *journal)});
    }
    if (journal.error().error != StoreError::Busy || std::chrono::steady_clock::now() > deadline) {
      return std::unexpected(journal.error());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace ixo::results
