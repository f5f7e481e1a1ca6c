// The results database on a PostgreSQL server, through libpq, for a team
// whose machines all append to one database. The schema steps are the
// SQLite store's, in their PostgreSQL dialect; the version is kept in a
// table of its own (ixo_schema), and concurrent runners take turns at
// migrating through a transaction-scoped advisory lock. Every message names
// the server by its connection string with the password masked.
#include <fmt/format.h>
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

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
    {"57014", StoreError::Busy},      // cancelled by statement_timeout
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

// How long a statement may take before the server stops it, unless the
// connection string (options=-c statement_timeout=...), PGOPTIONS or the
// role's settings give another; and how long the runner waits beyond that
// for a server that stopped answering altogether (a stalled backend, a
// cut network), after which it gives up on the connection.
constexpr int kStatementTimeoutMs = 30'000;
constexpr int kUnansweredGraceMs = 5'000;
// How long connecting may take unless connect_timeout or PGCONNECT_TIMEOUT says.
constexpr const char* kConnectTimeoutSeconds = "10";
// Between tries to reach a server that went away: one restarting refuses
// connections at once, and takes a second or so.
constexpr auto kReconnectPause = std::chrono::milliseconds(100);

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

  // How long to wait for any answer; 0 waits for ever.
  void set_answer_timeout_ms(int ms) { answer_timeout_ms_ = ms; }

  std::expected<void, StoreFailure> exec(const char* sql) override {
    if (auto unusable = gone(); !unusable) return unusable;
    if (PQsendQuery(connection_, sql) != 1) return std::unexpected(connection_failure());
    return results(nullptr);
  }

  std::expected<void, StoreFailure> each_row(const char* sql, std::span<const Value> parameters,
                                             const std::function<void(const Row&)>& sink) override {
    if (auto unusable = gone(); !unusable) return unusable;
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
    if (PQsendQueryParams(connection_, numbered.c_str(), static_cast<int>(pointers.size()), nullptr,
                          pointers.data(), nullptr, nullptr, 0) != 1) {
      return std::unexpected(connection_failure());
    }
    // Row by row: a long result is never held whole, by libpq or by us.
    PQsetSingleRowMode(connection_);
    return results(&sink);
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

  // The server's own timer; the same connection's later statements keep it.
  void set_statement_timeout(std::chrono::milliseconds timeout) override {
    const std::string set = fmt::format("SET statement_timeout = {}", timeout.count());
    if (setting(set.c_str(), {}))
      set_answer_timeout_ms(static_cast<int>(timeout.count()) + kUnansweredGraceMs);
  }

  // Kept by what it sets (the text before " = "), so setting it again
  // replaces it.
  std::expected<void, StoreFailure> setting(const char* sql,
                                            std::span<const Value> parameters) override {
    auto done = query(sql, parameters);
    if (!done) return std::unexpected(done.error());
    Setting made{sql, {parameters.begin(), parameters.end()}};
    const std::string_view what = std::string_view(made.sql).substr(0, made.sql.find(" = "));
    const auto same = std::find_if(settings_.begin(), settings_.end(), [&](const Setting& kept) {
      return std::string_view(kept.sql).substr(0, kept.sql.find(" = ")) == what;
    });
    if (same == settings_.end()) {
      settings_.push_back(std::move(made));
    } else {
      *same = std::move(made);
    }
    return {};
  }

  // A server shut down or restarted ends its connections ("terminating
  // connection due to administrator command"), one unreachable breaks
  // them; one that stopped answering was given up on, already past its
  // deadline.
  bool lost() const override { return !abandoned_ && PQstatus(connection_) == CONNECTION_BAD; }

  // Tries to connect again (each try bounded by the connect timeout) for
  // as long as a statement may take, the statement timeout: a restart
  // takes a second or two, and a runner that waited that long for a
  // statement may wait as long for its server.
  std::expected<void, StoreFailure> reconnect(const StoreFailure& why) override {
    const int wait_ms = answer_timeout_ms_ > kUnansweredGraceMs
                            ? answer_timeout_ms_ - kUnansweredGraceMs
                            : kStatementTimeoutMs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      PQreset(connection_);
      if (PQstatus(connection_) == CONNECTION_OK) {
        auto set_up = replay_settings();
        if (set_up || !lost()) return set_up;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        const std::string prefix = name_ + ": ";
        const std::string lost_why =
            why.message.starts_with(prefix) ? why.message.substr(prefix.size()) : why.message;
        return std::unexpected(
            failure(fmt::format("{}; not back within {} s: {}", lost_why, wait_ms / 1000,
                                server_text(PQerrorMessage(connection_))),
                    StoreError::CannotOpen));
      }
      std::this_thread::sleep_for(kReconnectPause);
    }
  }

  StoreFailure failure(std::string_view detail, StoreError error = StoreError::Sqlite) const {
    return {error, fmt::format("{}: {}", name_, detail)};
  }

 private:
  // A connection given up on answers nothing more.
  std::expected<void, StoreFailure> gone() const {
    if (!abandoned_) return {};
    return std::unexpected(failure(fmt::format("gave up on the server after {} s without an answer",
                                               answer_timeout_ms_ / 1000),
                                   StoreError::Io));
  }

  StoreFailure connection_failure() const {
    return failure(server_text(PQerrorMessage(connection_)), StoreError::CannotOpen);
  }

  // Waits for the socket until the deadline; false when it passed.
  bool wait_readable(std::chrono::steady_clock::time_point deadline) const {
    pollfd socket = {PQsocket(connection_), POLLIN, 0};
    for (;;) {
      int timeout = -1;
      if (answer_timeout_ms_ > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        timeout = static_cast<int>(left.count());
      }
      const int ready = poll(&socket, 1, timeout);
      if (ready > 0) return true;
      if (ready == 0) return false;
      if (errno != EINTR) return true;  // libpq reports what is wrong with the socket
    }
  }

  // Every result of the statements sent, rows to `sink`; the first error
  // is the one reported, after the rest are read so the connection stays
  // usable. A server silent past the deadline is given up on.
  std::expected<void, StoreFailure> results(const std::function<void(const Row&)>* sink) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_timeout_ms_);
    std::optional<StoreFailure> first_error;
    for (;;) {
      while (PQisBusy(connection_) == 1) {
        if (!wait_readable(deadline)) {
          // Cancelling asks the server; one that answers nothing may not
          // hear it, so the connection is dropped either way.
          if (PGcancel* cancel = PQgetCancel(connection_)) {
            char ignored[256];
            PQcancel(cancel, ignored, sizeof ignored);
            PQfreeCancel(cancel);
          }
          abandoned_ = true;
          return gone();
        }
        if (PQconsumeInput(connection_) != 1) return std::unexpected(connection_failure());
      }
      const Result result(PQgetResult(connection_));
      if (!result) break;
      const ExecStatusType status = PQresultStatus(result.get());
      if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
        if (sink != nullptr && !first_error) deliver(result.get(), *sink);
      } else if (status != PGRES_COMMAND_OK && !first_error) {
        first_error = failure(server_text(PQresultErrorMessage(result.get())),
                              error_of(PQresultErrorField(result.get(), PG_DIAG_SQLSTATE)));
      }
      if (status == PGRES_FATAL_ERROR && PQstatus(connection_) == CONNECTION_BAD) break;
    }
    if (first_error) return std::unexpected(*first_error);
    return {};
  }

  static void deliver(const PGresult* result, const std::function<void(const Row&)>& sink) {
    const int columns = PQnfields(result);
    for (int r = 0; r < PQntuples(result); ++r) {
      std::vector<Value> values;
      values.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(result, r, c)) {
          values.emplace_back(std::monostate{});
        } else {
          values.emplace_back(std::string(PQgetvalue(result, r, c),
                                          static_cast<std::size_t>(PQgetlength(result, r, c))));
        }
      }
      sink(Row(std::move(values)));
    }
  }

  std::expected<void, StoreFailure> replay_settings() {
    for (const Setting& set : settings_) {
      auto done = query(set.sql.c_str(), set.parameters);
      if (!done) return std::unexpected(done.error());
    }
    return {};
  }

  PGconn* connection_;
  std::string name_;
  int answer_timeout_ms_ = 0;
  bool abandoned_ = false;
  struct Setting {
    std::string sql;
    std::vector<Value> parameters;
  };
  std::vector<Setting> settings_;
};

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
  // A schema step may build an index over millions of runs, and the lock
  // waits for another runner's steps: neither is a stalled server.
  if (auto unbounded = db.exec("SET LOCAL statement_timeout = 0"); !unbounded) {
    return finish(unbounded);
  }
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
    if (auto done = db.exec(migration_step(step, Dialect::Postgres).c_str()); !done)
      return finish(done);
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

// Connects with the runner's defaults beneath whatever the connection
// string or libpq's environment says: those come after and win.
PGconn* connect(const std::string& url) {
  std::vector<const char*> keys, values;
  if (std::getenv("PGCONNECT_TIMEOUT") == nullptr) {
    keys.push_back("connect_timeout");
    values.push_back(kConnectTimeoutSeconds);
  }
  if (std::getenv("PGAPPNAME") == nullptr) {
    keys.push_back("application_name");
    values.push_back("ixo-bench");
  }
  keys.push_back("dbname");
  values.push_back(url.c_str());
  keys.push_back(nullptr);
  values.push_back(nullptr);
  return PQconnectdbParams(keys.data(), values.data(), 1);
}

// The server's statement timeout in milliseconds, set to the runner's
// default where nothing else set one; the runner waits that long and a
// little more for any answer.
std::expected<void, StoreFailure> bound_statements(PostgresDatabase& db) {
  auto current = db.query("SELECT setting FROM pg_settings WHERE name = 'statement_timeout'", {});
  if (!current) return std::unexpected(current.error());
  std::int64_t ms = current->empty() ? 0 : current->at(0).int64(0);
  if (ms == 0) {
    const std::string set = fmt::format("SET statement_timeout = {}", kStatementTimeoutMs);
    if (auto done = db.setting(set.c_str(), {}); !done) return done;
    ms = kStatementTimeoutMs;
  }
  db.set_answer_timeout_ms(static_cast<int>(ms) + kUnansweredGraceMs);
  return {};
}

// A role that may read but not append is found before anything is
// measured, as a file that cannot be written is.
std::expected<void, StoreFailure> check_writable(PostgresDatabase& db) {
  auto rows = db.query(
      "SELECT current_setting('transaction_read_only') = 'off' AND "
      "has_table_privilege('sessions', 'INSERT') AND has_table_privilege('runs', 'INSERT')",
      {});
  if (!rows) return std::unexpected(rows.error());
  if (rows->at(0).text(0) != "t") {
    return std::unexpected(
        db.failure("cannot be written (a read-only server or role)", StoreError::ReadOnly));
  }
  return {};
}

// A reader that must not write: every transaction of the connection
// read-only (so the server refuses a write whatever the role may do), the
// schema checked and never upgraded, no lock taken.
std::expected<void, StoreFailure> check_readable(PostgresDatabase& db) {
  if (auto set = db.setting("SET default_transaction_read_only = on", {}); !set) return set;
  const auto version = stored_version(db);
  if (!version) return std::unexpected(version.error());
  if (*version == 0) {
    if (auto ours = check_not_foreign(db); !ours) return ours;
    return std::unexpected(db.failure("holds no ixo-bench results yet", StoreError::NoSuchFile));
  }
  if (*version != kStoreSchemaVersion) {
    return std::unexpected(db.failure(
        fmt::format("database schema version {}, this ixo-bench reads {}; a reader that must not "
                    "write cannot {} it",
                    *version, kStoreSchemaVersion,
                    *version > kStoreSchemaVersion ? "read" : "upgrade"),
        *version > kStoreSchemaVersion ? StoreError::NewerSchema : StoreError::ReadOnly));
  }
  return {};
}

}  // namespace

std::expected<std::unique_ptr<Database>, StoreFailure> open_postgres(const std::string& url,
                                                                     OpenMode mode) {
  const std::string name = without_password(url);
  PGconn* connection = connect(url);
  if (connection == nullptr) {
    return std::unexpected(StoreFailure{StoreError::CannotOpen, name + ": out of memory"});
  }
  if (PQstatus(connection) != CONNECTION_OK) {
    const std::string why = masked_message(server_text(PQerrorMessage(connection)), url);
    PQfinish(connection);
    return std::unexpected(StoreFailure{StoreError::CannotOpen, fmt::format("{}: {}", name, why)});
  }
  // Notices (a table that already exists, ...) are the server talking to
  // itself; libpq would print them on standard error.
  PQsetNoticeProcessor(
      connection, [](void*, const char*) {}, nullptr);
  auto db = std::make_unique<PostgresDatabase>(connection, name);
  if (mode == OpenMode::ReadOnly) {
    if (auto readable = check_readable(*db); !readable) return std::unexpected(readable.error());
    if (auto bounded = bound_statements(*db); !bounded) return std::unexpected(bounded.error());
    return db;
  }
  if (auto migrated = migrate(*db, mode); !migrated) return std::unexpected(migrated.error());
  if (auto bounded = bound_statements(*db); !bounded) return std::unexpected(bounded.error());
  if (mode == OpenMode::CreateIfMissing) {
    if (auto writable = check_writable(*db); !writable) return std::unexpected(writable.error());
  }
  return db;
}

}  // namespace ixo::results
