// The results database: every measured run kept in one SQLite file or one
// PostgreSQL database, with the session (machine, environment, command) it
// came from, shaped so that appending can never lose or half-write a batch:
// concurrent runners wait their turn, one transaction per batch.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/model.hpp"

namespace ixo::results {

// The schema steps written out in schema.cpp. A metric added after them
// gets its column in a step generated from its row of the metric table,
// the step to its MetricInfo::store_version.
inline constexpr int kWrittenStoreSteps = 8;
// The metrics whose columns the written steps create: those of version 6
// and before (steps 5, 7 and 8 added no metric; step 6's, generated when it
// shipped, is written out as it was generated).
inline constexpr int kWrittenMetricColumns = 6;

constexpr int store_schema_version() {
  int version = kWrittenStoreSteps;
  for (const bench::MetricInfo& row : bench::kMetrics) {
    version = version < row.store_version ? row.store_version : version;
  }
  return version;
}

// A shipped step is never edited, so a metric's column is either in the
// written steps or in a step after them, never added to one of them.
constexpr bool metric_steps_after_the_written_ones() {
  for (const bench::MetricInfo& row : bench::kMetrics) {
    if (row.store_version > kWrittenMetricColumns && row.store_version <= kWrittenStoreSteps) {
      return false;
    }
  }
  return true;
}
static_assert(metric_steps_after_the_written_ones());

// The database's schema this code writes (its user_version); a file of a
// higher version is refused. Unrelated to the JSON reports' schema_version.
inline constexpr int kStoreSchemaVersion = store_schema_version();

// The first version whose runs have the column warmup (every run before
// it was a measured one): what a test takes away to make an older file.
inline constexpr int kWarmupStoreVersion = 7;
static_assert(kWarmupStoreVersion <= kWrittenStoreSteps);

enum class StoreError {
  NoSuchFile,
  CannotOpen,
  NotADatabase,
  Corrupt,
  NewerSchema,
  Busy,
  ReadOnly,
  Io,
  Sqlite,
};

// The enum says what went wrong; the message is the one line to print, and
// it names the file.
struct StoreFailure {
  StoreError error;
  std::string message;
};

using TimePoint = std::chrono::system_clock::time_point;

// What the runner sees of the machine before it measures.
struct Environment {
  std::string cpu_model;
  int cpu_count = 0;
  std::string kernel;
  std::optional<std::string> governor;  // absent where cpufreq is not readable
  std::optional<bool> turbo;
  std::array<double, 3> load_average{};
  std::string affinity;  // the CPU list in force, as "0-11,14"
};

// One invocation of the runner (`run` or `compare`).
struct Session {
  std::int64_t id = 0;  // set by the store
  TimePoint started{};
  std::string command;
  std::string runner_version;
  Environment environment;
  // The name the session's runs are judged under; empty for sessions
  // recorded before machines were kept.
  std::string machine;
  // Whether its runner finished it. A runner's session is recorded
  // incomplete and marked complete at its end, so one killed part-way
  // stays incomplete; a report stored whole is complete from the start.
  bool complete = true;
  // What makes one report stored twice one session (empty: none).
  std::string uuid;
};

// One run of one benchmark under the host, as the store keeps it: where it
// came from, how it ended, and the runner's own record of what it measured.
// Measures that a failed run or the machine could not give are absent in the
// database, never zero.
struct StoredRun {
  std::int64_t session_id = 0;  // set by the store on reading
  std::string machine;          // the session's, read back with the run
  std::string benchmark;
  std::string label;  // stored as default_label(module_sha256) when empty
  std::string module_sha256;
  std::string input_sha256;
  TimePoint time{};  // kept to the millisecond
  // Each benchmark's measured runs of the session numbered from 0; a
  // warm-up's is its round (measured.warmup tells them apart).
  std::int64_t run_index = 0;
  bool ok = false;
  std::optional<std::string> failure;  // why a run failed, one line
  // Every metric of bench::kMetrics, whether it ran under callgrind,
  // whether it was a warm-up (only a failed one is stored: a failure of
  // its build, never a number), its exit status and signal. The rest of
  // the record is the session's and is not kept: how the run ended is `ok`
  // and `failure`, its output's hash `output_hash`; a failed run's runtime
  // reads 0 as it does in measuring.
  bench::Run measured;
  // What a database of version 1 counted: the whole process, loader and
  // start-up included; never read as the window's counts.
  std::optional<std::int64_t> process_instructions;
  std::optional<std::int64_t> process_cycles;
  std::string output_hash;

  bool operator==(const StoredRun&) const = default;
};

// A metric of a stored run as its column holds it: null where the run has
// no value (a failed run's runtime, a count not taken). A run the host
// never started keeps 0 in the columns that are never null.
std::optional<bench::MetricNumber> stored_metric(const StoredRun& run,
                                                 const bench::MetricInfo& row);

// A label as one machine measured it.
struct LabelOnMachine {
  std::string machine;
  std::string label;
  TimePoint first_time{};
  TimePoint last_time{};
  std::int64_t runs = 0;
  std::int64_t failed = 0;
  std::int64_t benchmarks = 0;
};

enum class OpenMode {
  CreateIfMissing,  // for appending
  MustExist,        // for reading: a mistyped name must not leave an empty database behind
  // For a reader that must never write, such as the web server under a
  // read-only role: nothing is migrated, every transaction is read-only,
  // and a schema older than this code's is refused rather than upgraded.
  ReadOnly,
};

// Which runs a query reads: every condition is pushed into the SQL (and
// served by an index), so a query costs the rows it returns, not the
// history. An empty list or an absent bound is no condition.
struct RunFilter {
  std::optional<std::string> machine{};
  std::vector<std::string> benchmarks{};
  std::vector<std::string> labels{};
  std::optional<TimePoint> since{};  // runs at or after
  std::optional<TimePoint> until{};  // runs before
  // Only the runs of the N labels whose first run (among the runs the
  // other conditions keep) is latest.
  std::optional<std::size_t> last_labels{};
  // Runs of the sessions whose id is above `after_session` and at most
  // `through_session`: a part of the history read on its own connection.
  std::optional<std::int64_t> after_session{};
  std::optional<std::int64_t> through_session{};
  // Runs of sessions whose runner never finished them are left out unless asked.
  bool include_incomplete = false;
};

class Database;

class Store {
 public:
  // A file, or a PostgreSQL server given as postgresql://... Refuses a
  // database that is not ours, is corrupt or has a newer schema before
  // writing anything to it; otherwise brings the schema up to date.
  static std::expected<Store, StoreFailure> open(const std::filesystem::path& path, OpenMode mode);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();

  std::expected<std::int64_t, StoreFailure> begin_session(const Session& session);
  // All of `runs` or none of them, in one transaction.
  std::expected<void, StoreFailure> append(std::int64_t session_id,
                                           std::span<const StoredRun> runs);
  // The session and its first runs in one transaction, so a session whose
  // first batch fails leaves nothing behind; the session's id. A session
  // whose uuid is stored already is not stored again: nullopt.
  std::expected<std::optional<std::int64_t>, StoreFailure> append_session(
      const Session& session, std::span<const StoredRun> runs);
  std::expected<void, StoreFailure> mark_complete(std::int64_t session_id);
  // A saved session stored once, in one transaction: a session whose uuid
  // (never empty here) is new is stored with its runs; one stored already
  // gets only the runs it lacks (by benchmark, label and index: what a
  // runner stopped by its database could not store) and, when `session` is
  // complete, is marked so. Storing the same session twice stores nothing.
  struct Submitted {
    bool new_session = false;
    std::size_t runs_stored = 0;
  };
  std::expected<Submitted, StoreFailure> submit(const Session& session,
                                                std::span<const StoredRun> runs);

  // Names the connection after the runner and the machine it measures on,
  // where the server shows connections (PostgreSQL's application_name)
  // and the user gave the connection no name of its own.
  std::expected<void, StoreFailure> name_connection(std::string_view machine);
  // Whether the database can hold `text` as the name of a label or a
  // machine: PostgreSQL's text is UTF-8. The message says what it is.
  std::expected<void, StoreFailure> check_text(std::string_view what, std::string_view text) const;

  // The runs the filter keeps, each benchmark's in time order, read from
  // one snapshot.
  std::expected<std::vector<StoredRun>, StoreFailure> runs(const RunFilter& filter = {}) const;
  // The same runs one at a time in the order their sessions appended them
  // (session by session), never held together.
  std::expected<void, StoreFailure> each_run(
      const RunFilter& filter, const std::function<void(const StoredRun&)>& sink) const;
  // The same runs one at a time in the database's order of runs(): by
  // benchmark as the database sorts names (by their escaped text where
  // runs() sorts by their bytes), then by time.
  std::expected<void, StoreFailure> each_run_by_benchmark(
      const RunFilter& filter, const std::function<void(const StoredRun&)>& sink) const;
  // The labels of the runs the filter keeps, in the order of their first run.
  std::expected<std::vector<std::string>, StoreFailure> labels(const RunFilter& filter) const;
  // How many runs the filter keeps: what tells a kept reading of some
  // sessions that none of them has changed since.
  std::expected<std::int64_t, StoreFailure> run_count(const RunFilter& filter) const;
  // Every machine a session was recorded on, in name order.
  std::expected<std::vector<std::string>, StoreFailure> machines() const;
  // Whether any run of the benchmark is stored.
  std::expected<bool, StoreFailure> has_benchmark(const std::string& benchmark) const;
  std::expected<std::vector<Session>, StoreFailure> sessions() const;

  // "ok", or the database's first complaint.
  std::expected<std::string, StoreFailure> integrity_check() const;

  // The file, or the connection string with its password masked.
  const std::string& name() const;

  // What a reader that keeps answering (the web server) asks of the store.
  //
  // A statement running longer than this is stopped with StoreError::Busy.
  void set_statement_timeout(std::chrono::milliseconds timeout);
  // Changes whenever a run or a session is added: what cached pages are
  // checked against.
  std::expected<std::string, StoreFailure> data_version() const;
  // One row per machine and label of the complete sessions, newest first.
  std::expected<std::vector<LabelOnMachine>, StoreFailure> label_summaries() const;
  // The labels of the benchmark's complete sessions on each machine, in the
  // order of their first run there (as labels() gives them for a machine).
  std::expected<std::map<std::string, std::vector<std::string>>, StoreFailure> benchmark_labels(
      const std::string& benchmark) const;
  // The newest `count` sessions, newest first.
  std::expected<std::vector<Session>, StoreFailure> newest_sessions(std::size_t count) const;
  std::expected<std::optional<Session>, StoreFailure> session(std::int64_t id) const;
  // The runs of one session, complete or not, by benchmark and time.
  std::expected<std::vector<StoredRun>, StoreFailure> session_runs(std::int64_t id) const;
  // Every benchmark's name, in name order.
  std::expected<std::vector<std::string>, StoreFailure> benchmarks() const;

 private:
  explicit Store(std::unique_ptr<Database> db);
  std::unique_ptr<Database> db_;
};

// The SHA-256 of a file's bytes as 64 lower-case hex digits.
std::expected<std::string, StoreFailure> sha256_file(const std::filesystem::path& path);
// The label a module gets when the user gives none.
std::string default_label(std::string_view module_sha256);

std::string environment_to_json(const Environment& environment);
std::optional<Environment> environment_from_json(std::string_view text);

}  // namespace ixo::results
