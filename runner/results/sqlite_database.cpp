// The results database in an SQLite file. Opening checks the file before
// anything can write to it (WAL mode itself rewrites the header), so a file
// that is not ours, is damaged or is newer than this code is left as it was.
#include <fmt/format.h>

#include "runner/results/database.hpp"
#include "runner/results/schema.hpp"
#include "runner/results/sqlite.hpp"

namespace ixo::results {
namespace {

class SqliteDatabase final : public Database {
 public:
  SqliteDatabase(sqlite3* db, std::filesystem::path path)
      : db_(db), path_(std::move(path)), name_(path_.string()) {}
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;
  ~SqliteDatabase() override { sqlite3_close_v2(db_); }

  sqlite3* handle() const { return db_; }
  Dialect dialect() const override { return Dialect::Sqlite; }
  const std::string& name() const override { return name_; }
  std::expected<void, StoreFailure> exec(const char* sql) override {
    return results::exec(db_, path_, sql);
  }
  // IMMEDIATE takes the write lock up front, where the busy timeout
  // applies; a deferred transaction upgraded later could fail at once.
  const char* begin_writing() const override { return "BEGIN IMMEDIATE"; }
  const char* begin_reading() const override { return "BEGIN"; }
  std::expected<std::string, StoreFailure> integrity_check() override {
    return query_text(db_, path_, "PRAGMA integrity_check(1)");
  }
  // SQLite has no timer of its own: every thousand virtual-machine steps
  // it asks whether the statement may go on.
  void set_statement_timeout(std::chrono::milliseconds timeout) override {
    timeout_ = timeout;
    sqlite3_progress_handler(
        db_, timeout.count() > 0 ? 1000 : 0,
        [](void* self) -> int {
          const auto* database = static_cast<const SqliteDatabase*>(self);
          return std::chrono::steady_clock::now() > database->deadline_ ? 1 : 0;
        },
        this);
  }

  std::expected<void, StoreFailure> each_row(const char* sql, std::span<const Value> parameters,
                                             const std::function<void(const Row&)>& sink) override {
    deadline_ = std::chrono::steady_clock::now() + timeout_;
    Statement statement(db_, sql);
    if (statement.prepare_code() != SQLITE_OK) {
      return std::unexpected(failure(path_, db_, statement.prepare_code()));
    }
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      std::visit(
          [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
              statement.bind(index, std::optional<std::int64_t>{});
            } else if constexpr (std::is_same_v<T, std::string>) {
              statement.bind(index, std::string_view(value));
            } else {
              statement.bind(index, value);
            }
          },
          parameters[i]);
    }
    int code;
    while ((code = statement.step()) == SQLITE_ROW) sink(statement.row());
    if (code == SQLITE_INTERRUPT && timeout_.count() > 0) {
      return std::unexpected(StoreFailure{
          StoreError::Busy, fmt::format("{}: a query took longer than {} ms and was stopped", name_,
                                        timeout_.count())});
    }
    if (code != SQLITE_DONE) return std::unexpected(failure(path_, db_, code));
    return {};
  }

 private:
  sqlite3* db_;
  std::filesystem::path path_;
  std::string name_;
  std::chrono::milliseconds timeout_{0};
  std::chrono::steady_clock::time_point deadline_{};
};

// What can be told of the file without opening it: a reader needs one that
// is there and not empty, and nobody can use a directory.
std::expected<void, StoreFailure> check_file(const std::filesystem::path& path, OpenMode mode) {
  std::error_code error;
  const bool reading = mode != OpenMode::CreateIfMissing;
  if (reading && !std::filesystem::exists(path, error)) {
    return std::unexpected(
        StoreFailure{StoreError::NoSuchFile, fmt::format("{}: no such file", path.string())});
  }
  if (std::filesystem::is_directory(path, error)) {
    return std::unexpected(
        StoreFailure{StoreError::CannotOpen, fmt::format("{}: is a directory", path.string())});
  }
  // SQLite takes an empty file for a new database and would write a schema
  // into it; a reader never makes one.
  if (reading && std::filesystem::file_size(path, error) == 0 && !error) {
    return std::unexpected(
        StoreFailure{StoreError::NotADatabase,
                     fmt::format("{}: an empty file, not a results database", path.string())});
  }
  return {};
}

// Opens without touching the file: SQLite reads nothing until asked.
std::expected<std::unique_ptr<SqliteDatabase>, StoreFailure> connect(
    const std::filesystem::path& path, OpenMode mode) {
  sqlite3* raw = nullptr;
  // A connection is used by one thread at a time (the server leases one
  // per request), so SQLite's own lock around every call, a sixth of
  // reading a whole store's rows, guards nothing.
  const int flags = SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX |
                    (mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                    (mode == OpenMode::CreateIfMissing ? SQLITE_OPEN_CREATE : 0);
  const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Owned at once, so that a failed open closes the handle SQLite gave all the same.
  auto database = std::make_unique<SqliteDatabase>(raw, path);
  if (opened != SQLITE_OK) return std::unexpected(failure(path, raw, opened));
  // A file it may not write SQLite opens for reading alone; appending must
  // know that before the first run, not at the first batch.
  if (mode == OpenMode::CreateIfMissing && sqlite3_db_readonly(raw, "main") == 1) {
    return std::unexpected(
        StoreFailure{StoreError::ReadOnly, fmt::format("{}: cannot be written", path.string())});
  }
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return database;
}

// Read-only checks, from one snapshot: a runner creating the file at the
// same moment must not be seen half-way (tables, but no version). True
// when opening it will write.
std::expected<bool, StoreFailure> check_in_snapshot(sqlite3* raw, const std::filesystem::path& path,
                                                    OpenMode mode) {
  if (auto begun = exec(raw, path, "BEGIN"); !begun) return std::unexpected(begun.error());
  const auto checked = check_before_writing(raw, path, mode);
  roll_back(raw);
  return checked;
}

// Only now write: WAL so readers and one writer never block each other;
// NORMAL synchronisation keeps every committed batch through a killed
// process (a power cut may lose the last ones, never consistency). A
// reader that must not write cannot bring the file up to date.
std::expected<void, StoreFailure> prepare_for_writing(sqlite3* raw,
                                                      const std::filesystem::path& path,
                                                      OpenMode mode) {
  if (mode == OpenMode::ReadOnly) {
    return std::unexpected(StoreFailure{
        StoreError::ReadOnly,
        fmt::format("{}: an older schema than this ixo-bench's ({}); a reader that must not write "
                    "cannot upgrade it (any writing command, or history, will)",
                    path.string(), kStoreSchemaVersion)});
  }
  if (auto wal = use_wal(raw, path); !wal) return std::unexpected(wal.error());
  return migrate(raw, path);
}

}  // namespace

bool sqlite_for_concurrent_readers() {
  return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
}

std::expected<std::unique_ptr<Database>, StoreFailure> open_sqlite(
    const std::filesystem::path& path, OpenMode mode) {
  if (auto usable = check_file(path, mode); !usable) return std::unexpected(usable.error());
  auto database = connect(path, mode);
  if (!database) return std::unexpected(database.error());
  sqlite3* raw = (*database)->handle();
  const auto writes = check_in_snapshot(raw, path, mode);
  if (!writes) return std::unexpected(writes.error());

  // Settings of this connection only.
  if (auto done = exec(raw, path, "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON"); !done) {
    return std::unexpected(done.error());
  }
  if (*writes) {
    if (auto prepared = prepare_for_writing(raw, path, mode); !prepared) {
      return std::unexpected(prepared.error());
    }
  } else if (mode == OpenMode::ReadOnly) {
    // A current database opened for reading is not written at all, so a
    // read-only copy of one can be read.
    if (auto done = exec(raw, path, "PRAGMA query_only = ON"); !done) {
      return std::unexpected(done.error());
    }
  }
  return std::move(*database);
}

}  // namespace ixo::results
