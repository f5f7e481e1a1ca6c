// The results database over SQLite's C API. Opening checks the file before
// anything can write to it (WAL mode itself rewrites the header), so a file
// that is not ours, is damaged or is newer than this code is left as it was.
#include "runner/results/store.hpp"

#include <algorithm>
#include <utility>

#include "fmt/format.h"
#include "runner/results/schema.hpp"
#include "runner/results/sqlite.hpp"

namespace ixo::results {
namespace {

std::int64_t to_unix_ms(TimePoint time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

TimePoint from_unix_ms(std::int64_t ms) {
  return TimePoint{std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds{ms})};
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
                   "INSERT INTO sessions (started_unix_ms, command, runner_version, environment, "
                   "machine) VALUES (?, ?, ?, ?, ?)");
  if (insert.prepare_code() != SQLITE_OK) {
    return std::unexpected(failure(path_, db_, insert.prepare_code()));
  }
  insert.bind(1, to_unix_ms(session.started));
  insert.bind(2, std::string_view(session.command));
  insert.bind(3, std::string_view(session.runner_version));
  const std::string environment = environment_to_json(session.environment);
  insert.bind(4, std::string_view(environment));
  insert.bind(5, std::string_view(session.machine));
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
      "peak_rss_kib, instructions, cycles, exit_status, signal, output_hash, sessions.machine "
      "FROM runs JOIN sessions ON sessions.id = runs.session_id ";
  const std::string sql =
      std::string(kColumns) + (benchmarks.empty()
                                   ? "ORDER BY benchmark, time_unix_ms, runs.id"
                                   : "WHERE benchmark = ? ORDER BY time_unix_ms, runs.id");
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
      run.machine = select.text(20);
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
                   "SELECT id, started_unix_ms, command, runner_version, environment, machine "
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
    session.machine = select.text(5);
    result.push_back(std::move(session));
  }
  if (code != SQLITE_DONE) return std::unexpected(failure(path_, db_, code));
  return result;
}

std::expected<std::string, StoreFailure> Store::integrity_check() const {
  return query_text(db_, path_, "PRAGMA integrity_check(1)");
}

}  // namespace ixo::results
