// The results database on a PostgreSQL server, through libpq, for a team
// whose machines all append to one database. The schema steps are the
// SQLite store's, in their PostgreSQL dialect; the version is kept in a
// table of its own (ixo_schema), and concurrent runners take turns at
// migrating through a transaction-scoped advisory lock. Every message names
// the server by its connection string with the password masked.
#include <fmt/format.h>
#include <libpq-fe.h>

#include <memory>

#include "runner/results/database.hpp"
#include "runner/results/schema.hpp"
#include "runner/results/sqlite.hpp"

namespace ixo::results {
namespace {

// Any fixed number: the key of the lock that runners migrating one
// database at once take turns on.
constexpr long long kMigrationLock = 0x1c0be7c4;

// Classes of SQLSTATE as the store's errors.
constexpr struct {
  std::string_view sqlstate_class;
  StoreError error;
} kSqlstateErrors[] = {
    {"08", StoreError::CannotOpen},   // connection exception
    {"28", StoreError::CannotOpen},   // invalid authorization
    {"25", StoreError::ReadOnly},     // read-only transaction
    {"42501", StoreError::ReadOnly},  // insufficient privilege
    {"40", StoreError::Busy},         // serialization failure, deadlock
    {"53", StoreError::Io},           // insufficient resources (disk full)
    {"58", StoreError::Io},           // system error
};

StoreError error_of(const char* sqlstate) {
  const std::string_view state = sqlstate == nullptr ? "" : sqlstate;
  for (const auto& row : kSqlstateErrors) {
    if (state.starts_with(row.sqlstate_class)) return row.error;
  }
  return StoreError::Sqlite;
}

// libpq's texts open with "ERROR:  " and may span lines.
std::string server_text(const char* message) {
  std::string text = one_line(message == nullptr ? "" : message);
  for (std::string_view prefix : {"ERROR:  ", "FATAL:  "}) {
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
  }
  return text;
}

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// `?` as $1, $2, ...: the store's statements are written once for both.
std::string numbered_parameters(const char* sql) {
  std::string out;
  int next = 1;
  for (const char* c = sql; *c != '\0'; ++c) {
    if (*c == '?') {
      out += fmt::format("${}", next++);
    } else {
      out += *c;
    }
  }
  return out;
}

class PostgresDatabase final : public Database {
 public:
  PostgresDatabase(PGconn* connection, std::string name)
      : connection_(connection), name_(std::move(name)) {}
  PostgresDatabase(const PostgresDatabase&) = delete;
  PostgresDatabase& operator=(const PostgresDatabase&) = delete;
  ~PostgresDatabase() override { PQfinish(connection_); }

  Dialect dialect() const override { return Dialect::Postgres; }
  const std::string& name() const override { return name_; }
  const char* begin_writing() const override { return "BEGIN"; }
  const char* begin_reading() const override {
    return "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
  }

  std::expected<void, StoreFailure> exec(const char* sql) override {
    const Result result(PQexec(connection_, sql));
    if (auto ok = checked(result.get()); !ok) return std::unexpected(ok.error());
    return {};
  }

  std::expected<std::vector<Row>, StoreFailure> query(const char* sql,
                                                      std::span<const Value> parameters) override {
    std::vector<std::optional<std::string>> texts;
    for (const Value& value : parameters) {
      texts.push_back(std::visit(
          [](const auto& v) -> std::optional<std::string> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
              return std::nullopt;
            } else if constexpr (std::is_same_v<T, std::string>) {
              return v;
            } else {
              return fmt::format("{}", v);  // the shortest text that reads back exactly
            }
          },
          value));
    }
    std::vector<const char*> pointers;
    for (const auto& text : texts) pointers.push_back(text ? text->c_str() : nullptr);
    const std::string numbered = numbered_parameters(sql);
    const Result result(PQexecParams(connection_, numbered.c_str(),
                                     static_cast<int>(pointers.size()), nullptr, pointers.data(),
                                     nullptr, nullptr, 0));
    auto ok = checked(result.get());
    if (!ok) return std::unexpected(ok.error());
    std::vector<Row> rows;
    const int columns = PQnfields(result.get());
    for (int r = 0; r < PQntuples(result.get()); ++r) {
      std::vector<Value> values;
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(result.get(), r, c)) {
          values.emplace_back(std::monostate{});
        } else {
          values.emplace_back(
              std::string(PQgetvalue(result.get(), r, c),
                          static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
        }
      }
      rows.emplace_back(std::move(values));
    }
    return rows;
  }

  // The server keeps its own pages whole; what it cannot stop is a run whose
  // session is gone, and that is the store's to check.
  std::expected<std::string, StoreFailure> integrity_check() override {
    auto rows = query(
        "SELECT count(*) FROM runs WHERE NOT EXISTS "
        "(SELECT 1 FROM sessions WHERE sessions.id = runs.session_id)",
        {});
    if (!rows) return std::unexpected(rows.error());
    const std::int64_t orphans = rows->at(0).int64(0);
    return orphans == 0 ? std::string("ok") : fmt::format("{} runs without their session", orphans);
  }

  StoreFailure failure(std::string_view detail, StoreError error = StoreError::Sqlite) const {
    return {error, fmt::format("{}: {}", name_, detail)};
  }

 private:
  std::expected<const PGresult*, StoreFailure> checked(const PGresult* result) const {
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
    if (result == nullptr) {
      return std::unexpected(
          failure(server_text(PQerrorMessage(connection_)), StoreError::CannotOpen));
    }
    return std::unexpected(failure(server_text(PQresultErrorMessage(result)),
                                   error_of(PQresultErrorField(result, PG_DIAG_SQLSTATE))));
  }

  PGconn* connection_;
  std::string name_;
};

// The password as it stands in the connection string, so a message of
// libpq's that quotes a piece of the string can be masked too.
std::string password_in(const std::string& url) {
  const auto spans = password_spans(url);
  if (spans.empty()) return "";
  return url.substr(spans.front().first, spans.front().second - spans.front().first);
}

std::string masked_message(std::string text, const std::string& password) {
  if (password.empty()) return text;
  for (std::size_t at = 0; (at = text.find(password, at)) != std::string::npos; at += 3) {
    text.replace(at, password.size(), "***");
  }
  return text;
}

std::expected<int, StoreFailure> stored_version(PostgresDatabase& db) {
  auto exists = db.query("SELECT to_regclass('ixo_schema') IS NOT NULL", {});
  if (!exists) return std::unexpected(exists.error());
  if (exists->at(0).text(0) != "t") return 0;
  auto version = db.query("SELECT max(version) FROM ixo_schema", {});
  if (!version) return std::unexpected(version.error());
  return static_cast<int>(version->at(0).int64(0));
}

// Tables of these names that are not ours mean the wrong database was named.
std::expected<void, StoreFailure> check_not_foreign(PostgresDatabase& db) {
  auto found =
      db.query("SELECT to_regclass('sessions') IS NOT NULL OR to_regclass('runs') IS NOT NULL", {});
  if (!found) return std::unexpected(found.error());
  if (found->at(0).text(0) == "t") {
    return std::unexpected(
        db.failure("has tables sessions or runs that are not ixo-bench results; left unchanged",
                   StoreError::NotADatabase));
  }
  return {};
}

// Brings the database up to kStoreSchemaVersion in one transaction, every step
// of the one list in its PostgreSQL dialect.
std::expected<void, StoreFailure> migrate(PostgresDatabase& db, OpenMode mode) {
  if (auto begun = db.exec("BEGIN"); !begun) return begun;
  auto finish = [&](std::expected<void, StoreFailure> result) {
    db.roll_back();
    return result;
  };
  const std::string lock = fmt::format("SELECT pg_advisory_xact_lock({})", kMigrationLock);
  if (auto locked = db.query(lock.c_str(), {}); !locked) {
    return finish(std::unexpected(locked.error()));
  }
  const auto version = stored_version(db);
  if (!version) return finish(std::unexpected(version.error()));
  if (*version > kStoreSchemaVersion) {
    return finish(std::unexpected(db.failure(
        fmt::format("database schema version {} is newer than this ixo-bench knows ({}); left "
                    "unchanged",
                    *version, kStoreSchemaVersion),
        StoreError::NewerSchema)));
  }
  if (*version == kStoreSchemaVersion) return finish({});
  if (*version == 0) {
    if (auto ours = check_not_foreign(db); !ours) return finish(ours);
    // Reading creates nothing, as a mistyped file name creates no file.
    if (mode == OpenMode::MustExist) {
      return finish(
          std::unexpected(db.failure("holds no ixo-bench results yet", StoreError::NoSuchFile)));
    }
  }
  for (int step = *version; step < kStoreSchemaVersion; ++step) {
    if (auto done = db.exec(migration_step(step, Dialect::Postgres)); !done) return finish(done);
  }
  const std::string set_version =
      *version == 0 ? fmt::format(
                          "CREATE TABLE ixo_schema (version INTEGER NOT NULL); "
                          "INSERT INTO ixo_schema VALUES ({})",
                          kStoreSchemaVersion)
                    : fmt::format("UPDATE ixo_schema SET version = {}", kStoreSchemaVersion);
  if (auto done = db.exec(set_version.c_str()); !done) return finish(done);
  if (auto committed = db.exec("COMMIT"); !committed) return finish(committed);
  return {};
}

}  // namespace

std::expected<std::unique_ptr<Database>, StoreFailure> open_postgres(const std::string& url,
                                                                     OpenMode mode) {
  const std::string name = without_password(url);
  PGconn* connection = PQconnectdb(url.c_str());
  if (connection == nullptr) {
    return std::unexpected(StoreFailure{StoreError::CannotOpen, name + ": out of memory"});
  }
  if (PQstatus(connection) != CONNECTION_OK) {
    const std::string why =
        masked_message(server_text(PQerrorMessage(connection)), password_in(url));
    PQfinish(connection);
    return std::unexpected(StoreFailure{StoreError::CannotOpen, fmt::format("{}: {}", name, why)});
  }
  // Notices (a table that already exists, ...) are the server talking to
  // itself; libpq would print them on standard error.
  PQsetNoticeProcessor(
      connection, [](void*, const char*) {}, nullptr);
  auto db = std::make_unique<PostgresDatabase>(connection, name);
  if (auto migrated = migrate(*db, mode); !migrated) return std::unexpected(migrated.error());
  return db;
}

}  // namespace ixo::results
