// The store's statements, written once for both kinds of database: `?`
// parameters, RETURNING for a new session's id, and transactions begun as
// the connection says (SQLite takes its write lock up front).
#include "runner/results/store.hpp"

#include <algorithm>
#include <utility>

#include "fmt/format.h"
#include "runner/results/database.hpp"

namespace ixo::results {
namespace {

std::int64_t to_unix_ms(TimePoint time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

TimePoint from_unix_ms(std::int64_t ms) {
  return TimePoint{std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds{ms})};
}

template <typename T>
Value value_of(const std::optional<T>& value) {
  if (!value) return std::monostate{};
  if constexpr (std::is_same_v<T, std::string>) {
    return *value;
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(*value);
  } else {
    return static_cast<std::int64_t>(*value);
  }
}

constexpr const char* kInsertRun =
    "INSERT INTO runs (session_id, benchmark, label, module_sha256, input_sha256, "
    "time_unix_ms, run_index, ok, failure, runtime_ms, wall_ms, overhead_ms, "
    "user_cpu_ms, sys_cpu_ms, peak_rss_kib, instructions, cycles, exit_status, "
    "signal, output_hash, simulated, sim_instructions, sim_cycles, sim_l1_hits, sim_ll_hits, "
    "sim_memory_accesses, process_instructions, process_cycles) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

std::vector<Value> run_values(std::int64_t session_id, const StoredRun& run) {
  const std::string label = run.label.empty() ? default_label(run.module_sha256) : run.label;
  return {session_id,
          run.benchmark,
          label,
          run.module_sha256,
          run.input_sha256,
          to_unix_ms(run.time),
          run.run_index,
          std::int64_t{run.ok ? 1 : 0},
          value_of(run.failure),
          value_of(run.runtime_ms),
          run.wall_ms,
          value_of(run.overhead_ms),
          run.user_cpu_ms,
          run.sys_cpu_ms,
          run.peak_rss_kib,
          value_of(run.instructions),
          value_of(run.cycles),
          value_of(run.exit_status),
          value_of(run.signal),
          run.output_hash,
          std::int64_t{run.simulated ? 1 : 0},
          value_of(run.sim_instructions),
          value_of(run.sim_cycles),
          value_of(run.sim_l1_hits),
          value_of(run.sim_ll_hits),
          value_of(run.sim_memory_accesses),
          value_of(run.process_instructions),
          value_of(run.process_cycles)};
}

constexpr const char* kRunColumns =
    "SELECT session_id, benchmark, label, module_sha256, input_sha256, time_unix_ms, "
    "run_index, ok, failure, runtime_ms, wall_ms, overhead_ms, user_cpu_ms, sys_cpu_ms, "
    "peak_rss_kib, instructions, cycles, exit_status, signal, output_hash, sessions.machine, "
    "simulated, sim_instructions, sim_cycles, sim_l1_hits, sim_ll_hits, sim_memory_accesses, "
    "process_instructions, process_cycles "
    "FROM runs JOIN sessions ON sessions.id = runs.session_id ";

StoredRun run_of(const Row& row) {
  StoredRun run;
  run.session_id = row.int64(0);
  run.benchmark = row.text(1);
  run.label = row.text(2);
  run.module_sha256 = row.text(3);
  run.input_sha256 = row.text(4);
  run.time = from_unix_ms(row.int64(5));
  run.run_index = row.int64(6);
  run.ok = row.int64(7) != 0;
  run.failure = row.optional<std::string>(8);
  run.runtime_ms = row.optional<double>(9);
  run.wall_ms = row.real(10);
  run.overhead_ms = row.optional<double>(11);
  run.user_cpu_ms = row.real(12);
  run.sys_cpu_ms = row.real(13);
  run.peak_rss_kib = row.int64(14);
  run.instructions = row.optional<std::int64_t>(15);
  run.cycles = row.optional<std::int64_t>(16);
  run.exit_status = row.optional<int>(17);
  run.signal = row.optional<int>(18);
  run.output_hash = row.text(19);
  run.machine = row.text(20);
  run.simulated = row.int64(21) != 0;
  run.sim_instructions = row.optional<std::int64_t>(22);
  run.sim_cycles = row.optional<std::int64_t>(23);
  run.sim_l1_hits = row.optional<std::int64_t>(24);
  run.sim_ll_hits = row.optional<std::int64_t>(25);
  run.sim_memory_accesses = row.optional<std::int64_t>(26);
  run.process_instructions = row.optional<std::int64_t>(27);
  run.process_cycles = row.optional<std::int64_t>(28);
  return run;
}

}  // namespace

std::expected<Store, StoreFailure> Store::open(const std::filesystem::path& path, OpenMode mode) {
  auto db =
      is_postgres_url(path.string()) ? open_postgres(path.string(), mode) : open_sqlite(path, mode);
  if (!db) return std::unexpected(db.error());
  return Store(std::move(*db));
}

Store::Store(std::unique_ptr<Database> db) : db_(std::move(db)) {}
Store::Store(Store&& other) noexcept = default;
Store& Store::operator=(Store&& other) noexcept = default;
Store::~Store() = default;

const std::string& Store::name() const { return db_->name(); }

std::expected<std::int64_t, StoreFailure> Store::begin_session(const Session& session) {
  const std::vector<Value> values = {to_unix_ms(session.started), session.command,
                                     session.runner_version,
                                     environment_to_json(session.environment), session.machine};
  const auto rows = db_->query(
      "INSERT INTO sessions (started_unix_ms, command, runner_version, environment, machine) "
      "VALUES (?, ?, ?, ?, ?) RETURNING id",
      values);
  if (!rows) return std::unexpected(rows.error());
  return rows->at(0).int64(0);
}

std::expected<void, StoreFailure> Store::append(std::int64_t session_id,
                                                std::span<const StoredRun> runs) {
  if (auto begun = db_->exec(db_->begin_writing()); !begun) return begun;
  for (const StoredRun& run : runs) {
    if (auto inserted = db_->query(kInsertRun, run_values(session_id, run)); !inserted) {
      db_->roll_back();
      return std::unexpected(inserted.error());
    }
  }
  if (auto committed = db_->exec("COMMIT"); !committed) {
    db_->roll_back();
    return committed;
  }
  return {};
}

std::expected<std::vector<StoredRun>, StoreFailure> Store::runs(
    std::span<const std::string> benchmarks) const {
  const std::string all = std::string(kRunColumns) + "ORDER BY benchmark, time_unix_ms, runs.id";
  const std::string one =
      std::string(kRunColumns) + "WHERE benchmark = ? ORDER BY time_unix_ms, runs.id";
  if (auto begun = db_->exec(db_->begin_reading()); !begun) return std::unexpected(begun.error());
  std::vector<StoredRun> result;
  auto read = [&](const std::string& sql,
                  std::span<const Value> parameters) -> std::expected<void, StoreFailure> {
    auto rows = db_->query(sql.c_str(), parameters);
    if (!rows) return std::unexpected(rows.error());
    for (const Row& row : *rows) result.push_back(run_of(row));
    return {};
  };
  if (benchmarks.empty()) {
    if (auto done = read(all, {}); !done) {
      db_->roll_back();
      return std::unexpected(done.error());
    }
  }
  for (std::size_t i = 0; i < benchmarks.size(); ++i) {
    // A name given twice is read once.
    if (std::find(benchmarks.begin(), benchmarks.begin() + i, benchmarks[i]) !=
        benchmarks.begin() + i) {
      continue;
    }
    const Value name = benchmarks[i];
    if (auto done = read(one, std::span(&name, 1)); !done) {
      db_->roll_back();
      return std::unexpected(done.error());
    }
  }
  db_->roll_back();  // a read-only snapshot: nothing to commit
  return result;
}

std::expected<std::vector<Session>, StoreFailure> Store::sessions() const {
  const auto rows = db_->query(
      "SELECT id, started_unix_ms, command, runner_version, environment, machine "
      "FROM sessions ORDER BY id",
      {});
  if (!rows) return std::unexpected(rows.error());
  std::vector<Session> result;
  for (const Row& row : *rows) {
    Session session;
    session.id = row.int64(0);
    session.started = from_unix_ms(row.int64(1));
    session.command = row.text(2);
    session.runner_version = row.text(3);
    session.environment = environment_from_json(row.text(4)).value_or(Environment{});
    session.machine = row.text(5);
    result.push_back(std::move(session));
  }
  return result;
}

std::expected<std::string, StoreFailure> Store::integrity_check() const {
  return db_->integrity_check();
}

}  // namespace ixo::results
