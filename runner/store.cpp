// The results database over SQLite's C API. Opening checks the file before
// anything can write to it (WAL mode itself rewrites the header), so a file
// that is not ours, is damaged or is newer than this code is left as it was.
#include "runner/store.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "fmt/format.h"

namespace ixo::results {
namespace {

// Long enough for another runner's batch and checkpoint, short enough that a
// stuck writer is reported rather than waited on for ever.
constexpr int kBusyTimeoutMs = 30'000;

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
};
static_assert(std::size(kMigrations) == kSchemaVersion);

constexpr struct {
  int primary_code;
  StoreError error;
} kSqliteErrors[] = {
    {SQLITE_NOTADB, StoreError::NotADatabase},
    {SQLITE_CORRUPT, StoreError::Corrupt},
    {SQLITE_BUSY, StoreError::Busy},
    {SQLITE_LOCKED, StoreError::Busy},
    {SQLITE_READONLY, StoreError::ReadOnly},
    {SQLITE_IOERR, StoreError::Io},
    {SQLITE_FULL, StoreError::Io},
    {SQLITE_CANTOPEN, StoreError::CannotOpen},
};

// SQLite's own texts may span lines (a check lists its findings); a
// failure is reported on one.
std::string one_line(std::string_view text) {
  constexpr std::string_view kPreamble = "*** in database main ***";
  if (text.starts_with(kPreamble)) text.remove_prefix(kPreamble.size());
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      if (!line.empty()) line += "; ";
    } else {
      line += c;
    }
  }
  while (line.ends_with("; ")) line.resize(line.size() - 2);
  return line;
}

StoreError error_of(int code) {
  for (const auto& row : kSqliteErrors) {
    if (row.primary_code == (code & 0xff)) return row.error;
  }
  return StoreError::Sqlite;
}

StoreFailure corrupt(const std::filesystem::path& path, std::string_view detail) {
  return {StoreError::Corrupt,
          fmt::format("{}: database is corrupt ({}); left unchanged", path.string(), detail)};
}

StoreFailure failure(const std::filesystem::path& path, sqlite3* db, int code) {
  const StoreError error = error_of(code);
  const std::string detail = one_line(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
  if (error == StoreError::NotADatabase) {
    return {error, fmt::format("{}: not an SQLite database; left unchanged", path.string())};
  }
  if (error == StoreError::Corrupt) return corrupt(path, detail);
  return {error, fmt::format("{}: {}", path.string(), detail)};
}

std::int64_t to_unix_ms(TimePoint time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

TimePoint from_unix_ms(std::int64_t ms) {
  return TimePoint{std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds{ms})};
}

// A prepared statement that finalizes itself; columns and parameters are
// numbered as in SQL, parameters from 1 and columns from 0.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    code_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(statement_); }

  int prepare_code() const { return code_; }

  void bind(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  void bind(int index, int value) { sqlite3_bind_int(statement_, index, value); }
  void bind(int index, double value) { sqlite3_bind_double(statement_, index, value); }
  void bind(int index, std::string_view value) {
    sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
  }
  template <typename T>
  void bind(int index, const std::optional<T>& value) {
    if (value) {
      bind(index, *value);
    } else {
      sqlite3_bind_null(statement_, index);
    }
  }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(statement_); }
  void reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

  bool is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::int64_t int64(int column) const { return sqlite3_column_int64(statement_, column); }
  double real(int column) const { return sqlite3_column_double(statement_, column); }
  std::string text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    return bytes == nullptr ? std::string{}
                            : std::string(reinterpret_cast<const char*>(bytes),
                                          sqlite3_column_bytes(statement_, column));
  }
  template <typename T>
  std::optional<T> optional(int column) const {
    if (is_null(column)) return std::nullopt;
    if constexpr (std::is_same_v<T, double>) {
      return real(column);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return text(column);
    } else {
      return static_cast<T>(int64(column));
    }
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  int code_;
};

std::expected<void, StoreFailure> exec(sqlite3* db, const std::filesystem::path& path,
                                       const char* sql) {
  const int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return std::unexpected(failure(path, db, code));
  return {};
}

// The single value of a one-row pragma or query.
std::expected<std::string, StoreFailure> query_text(sqlite3* db, const std::filesystem::path& path,
                                                    const char* sql) {
  Statement statement(db, sql);
  if (statement.prepare_code() != SQLITE_OK) {
    return std::unexpected(failure(path, db, statement.prepare_code()));
  }
  const int code = statement.step();
  if (code == SQLITE_ROW) return statement.text(0);
  if (code == SQLITE_DONE) return std::string{};
  return std::unexpected(failure(path, db, code));
}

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

// Ends a transaction that failed part-way; the caller reports the first error.
void roll_back(sqlite3* db) { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }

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

}  // namespace

std::expected<Store, StoreFailure> Store::open(const std::filesystem::path& path, OpenMode mode) {
  std::error_code error;
  if (mode == OpenMode::MustExist && !std::filesystem::exists(path, error)) {
    return std::unexpected(
        StoreFailure{StoreError::NoSuchFile, fmt::format("{}: no such file", path.string())});
  }
  if (std::filesystem::is_directory(path, error)) {
    return std::unexpected(
        StoreFailure{StoreError::CannotOpen, fmt::format("{}: is a directory", path.string())});
  }

  // 1. Open without touching the file: SQLite reads nothing until asked.
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE |
                    (mode == OpenMode::CreateIfMissing ? SQLITE_OPEN_CREATE : 0);
  const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Store store(raw, path);
  if (opened != SQLITE_OK) return std::unexpected(failure(path, raw, opened));
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);

  // 2. Read-only checks, from one snapshot: a runner creating the file at
  // the same moment must not be seen half-way (tables, but no version).
  if (auto begun = exec(raw, path, "BEGIN"); !begun) return std::unexpected(begun.error());
  const auto checked = check_before_writing(raw, path, mode);
  roll_back(raw);
  if (!checked) return std::unexpected(checked.error());

  // 3. Settings of this connection only.
  if (auto done = exec(raw, path, "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON"); !done) {
    return std::unexpected(done.error());
  }
  // A current database opened for reading is not written at all, so a
  // read-only copy of one can be read.
  if (!*checked) return store;

  // 4. Only now write: WAL so readers and one writer never block each
  // other; NORMAL synchronisation keeps every committed batch through a
  // killed process (a power cut may lose the last ones, never consistency).
  if (auto wal = use_wal(raw, path); !wal) return std::unexpected(wal.error());
  if (auto migrated = migrate(raw, path); !migrated) return std::unexpected(migrated.error());
  return store;
}

Store::Store(Store&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)) {}

Store& Store::operator=(Store&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

Store::~Store() { sqlite3_close_v2(db_); }

std::expected<std::int64_t, StoreFailure> Store::begin_session(const Session& session) {
  Statement insert(db_,
                   "INSERT INTO sessions (started_unix_ms, command, runner_version, environment) "
                   "VALUES (?, ?, ?, ?)");
  if (insert.prepare_code() != SQLITE_OK) {
    return std::unexpected(failure(path_, db_, insert.prepare_code()));
  }
  insert.bind(1, to_unix_ms(session.started));
  insert.bind(2, std::string_view(session.command));
  insert.bind(3, std::string_view(session.runner_version));
  const std::string environment = environment_to_json(session.environment);
  insert.bind(4, std::string_view(environment));
  const int code = insert.step();
  if (code != SQLITE_DONE) return std::unexpected(failure(path_, db_, code));
  return sqlite3_last_insert_rowid(db_);
}

std::expected<void, StoreFailure> Store::append(std::int64_t session_id,
                                                std::span<const StoredRun> runs) {
  // IMMEDIATE takes the write lock up front, where the busy timeout applies;
  // a deferred transaction upgraded later could fail at once instead.
  if (auto begun = exec(db_, path_, "BEGIN IMMEDIATE"); !begun) return begun;
  Statement insert(db_,
                   "INSERT INTO runs (session_id, benchmark, label, module_sha256, input_sha256, "
                   "time_unix_ms, run_index, ok, failure, runtime_ms, wall_ms, overhead_ms, "
                   "user_cpu_ms, sys_cpu_ms, peak_rss_kib, instructions, cycles, exit_status, "
                   "signal, output_hash) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (insert.prepare_code() != SQLITE_OK) {
    auto error = failure(path_, db_, insert.prepare_code());
    roll_back(db_);
    return std::unexpected(error);
  }
  for (const StoredRun& run : runs) {
    insert.bind(1, session_id);
    insert.bind(2, std::string_view(run.benchmark));
    const std::string label = run.label.empty() ? default_label(run.module_sha256) : run.label;
    insert.bind(3, std::string_view(label));
    insert.bind(4, std::string_view(run.module_sha256));
    insert.bind(5, std::string_view(run.input_sha256));
    insert.bind(6, to_unix_ms(run.time));
    insert.bind(7, run.run_index);
    insert.bind(8, run.ok ? 1 : 0);
    insert.bind(9, run.failure);
    insert.bind(10, run.runtime_ms);
    insert.bind(11, run.wall_ms);
    insert.bind(12, run.overhead_ms);
    insert.bind(13, run.user_cpu_ms);
    insert.bind(14, run.sys_cpu_ms);
    insert.bind(15, run.peak_rss_kib);
    insert.bind(16, run.instructions);
    insert.bind(17, run.cycles);
    insert.bind(18, run.exit_status);
    insert.bind(19, run.signal);
    insert.bind(20, std::string_view(run.output_hash));
    if (const int code = insert.step(); code != SQLITE_DONE) {
      auto error = failure(path_, db_, code);
      roll_back(db_);
      return std::unexpected(error);
    }
    insert.reset();
  }
  if (auto committed = exec(db_, path_, "COMMIT"); !committed) {
    roll_back(db_);
    return committed;
  }
  return {};
}

std::expected<std::vector<StoredRun>, StoreFailure> Store::runs(
    std::span<const std::string> benchmarks) const {
  static constexpr const char* kColumns =
      "SELECT session_id, benchmark, label, module_sha256, input_sha256, time_unix_ms, "
      "run_index, ok, failure, runtime_ms, wall_ms, overhead_ms, user_cpu_ms, sys_cpu_ms, "
      "peak_rss_kib, instructions, cycles, exit_status, signal, output_hash FROM runs ";
  const std::string sql = std::string(kColumns) +
                          (benchmarks.empty() ? "ORDER BY benchmark, time_unix_ms, id"
                                              : "WHERE benchmark = ? ORDER BY time_unix_ms, id");
  if (auto begun = exec(db_, path_, "BEGIN"); !begun) return std::unexpected(begun.error());
  std::vector<StoredRun> result;
  auto read_all = [&](Statement& select) -> std::expected<void, StoreFailure> {
    int code;
    while ((code = select.step()) == SQLITE_ROW) {
      StoredRun run;
      run.session_id = select.int64(0);
      run.benchmark = select.text(1);
      run.label = select.text(2);
      run.module_sha256 = select.text(3);
      run.input_sha256 = select.text(4);
      run.time = from_unix_ms(select.int64(5));
      run.run_index = select.int64(6);
      run.ok = select.int64(7) != 0;
      run.failure = select.optional<std::string>(8);
      run.runtime_ms = select.optional<double>(9);
      run.wall_ms = select.real(10);
      run.overhead_ms = select.optional<double>(11);
      run.user_cpu_ms = select.real(12);
      run.sys_cpu_ms = select.real(13);
      run.peak_rss_kib = select.int64(14);
      run.instructions = select.optional<std::int64_t>(15);
      run.cycles = select.optional<std::int64_t>(16);
      run.exit_status = select.optional<int>(17);
      run.signal = select.optional<int>(18);
      run.output_hash = select.text(19);
      result.push_back(std::move(run));
    }
    if (code != SQLITE_DONE) return std::unexpected(failure(path_, db_, code));
    return {};
  };
  Statement select(db_, sql.c_str());
  if (select.prepare_code() != SQLITE_OK) {
    auto error = failure(path_, db_, select.prepare_code());
    roll_back(db_);
    return std::unexpected(error);
  }
  if (benchmarks.empty()) {
    if (auto read = read_all(select); !read) {
      roll_back(db_);
      return std::unexpected(read.error());
    }
  }
  for (std::size_t i = 0; i < benchmarks.size(); ++i) {
    const std::string& benchmark = benchmarks[i];
    // A name given twice is read once.
    if (std::find(benchmarks.begin(), benchmarks.begin() + i, benchmark) !=
        benchmarks.begin() + i) {
      continue;
    }
    select.bind(1, std::string_view(benchmark));
    if (auto read = read_all(select); !read) {
      roll_back(db_);
      return std::unexpected(read.error());
    }
    select.reset();
  }
  roll_back(db_);  // a read-only snapshot: nothing to commit
  return result;
}

std::expected<std::vector<Session>, StoreFailure> Store::sessions() const {
  Statement select(db_,
                   "SELECT id, started_unix_ms, command, runner_version, environment "
                   "FROM sessions ORDER BY id");
  if (select.prepare_code() != SQLITE_OK) {
    return std::unexpected(failure(path_, db_, select.prepare_code()));
  }
  std::vector<Session> result;
  int code;
  while ((code = select.step()) == SQLITE_ROW) {
    Session session;
    session.id = select.int64(0);
    session.started = from_unix_ms(select.int64(1));
    session.command = select.text(2);
    session.runner_version = select.text(3);
    session.environment = environment_from_json(select.text(4)).value_or(Environment{});
    result.push_back(std::move(session));
  }
  if (code != SQLITE_DONE) return std::unexpected(failure(path_, db_, code));
  return result;
}

std::expected<std::string, StoreFailure> Store::integrity_check() const {
  return query_text(db_, path_, "PRAGMA integrity_check(1)");
}

std::expected<std::string, StoreFailure> sha256_file(const std::filesystem::path& path) {
  auto io_failure = [&](int error) {
    return std::unexpected(
        StoreFailure{StoreError::Io, fmt::format("{}: {}", path.string(), std::strerror(error))});
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_failure(errno);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::array<unsigned char, 1 << 16> buffer;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return io_failure(error);
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string default_label(std::string_view module_sha256) {
  return std::string(module_sha256.substr(0, 12));
}

std::string environment_to_json(const Environment& environment) {
  nlohmann::json json = {
      {"cpu_model", environment.cpu_model},
      {"cpu_count", environment.cpu_count},
      {"kernel", environment.kernel},
      {"governor", environment.governor ? nlohmann::json(*environment.governor) : nullptr},
      {"turbo", environment.turbo ? nlohmann::json(*environment.turbo) : nullptr},
      {"load_average", environment.load_average},
      {"affinity", environment.affinity},
  };
  // A CPU model is whatever the kernel says; invalid UTF-8 is kept visible
  // rather than refused.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads what it recognises and leaves the rest at its default, without
// throwing: a session written by a later runner may carry more or other keys.
std::optional<Environment> environment_from_json(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto field = [&](const char* key) -> const nlohmann::json* {
    const auto found = json.find(key);
    return found == json.end() ? nullptr : &*found;
  };
  Environment environment;
  if (const auto* v = field("cpu_model"); v && v->is_string()) environment.cpu_model = *v;
  if (const auto* v = field("cpu_count"); v && v->is_number_integer()) {
    environment.cpu_count = v->get<int>();
  }
  if (const auto* v = field("kernel"); v && v->is_string()) environment.kernel = *v;
  if (const auto* v = field("governor"); v && v->is_string()) environment.governor = *v;
  if (const auto* v = field("turbo"); v && v->is_boolean()) environment.turbo = v->get<bool>();
  if (const auto* v = field("load_average"); v && v->is_array() && v->size() == 3) {
    for (std::size_t i = 0; i < 3; ++i) {
      if ((*v)[i].is_number()) environment.load_average[i] = (*v)[i].get<double>();
    }
  }
  if (const auto* v = field("affinity"); v && v->is_string()) environment.affinity = *v;
  return environment;
}

}  // namespace ixo::results
