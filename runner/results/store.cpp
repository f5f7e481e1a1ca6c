// The store's statements, written once for both kinds of database: `?`
// parameters, RETURNING for a new session's id, and transactions begun as
// the connection says (SQLite takes its write lock up front).
#include "runner/results/store.hpp"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "fmt/format.h"
#include "fmt/ranges.h"
#include "runner/results/database.hpp"

namespace ixo::results {
namespace {

// Writes sessions and runs to the database and reads them back, with the same SQL text for SQLite
// and PostgreSQL wherever the two agree. Column lists are built from kRunOwnColumns and then
// bench::kMetrics, and the code that binds values or reads rows depends on that order. A RunFilter
// becomes a Where, whose parameters stand in the order of its question marks. A session must be
// stored before its runs: either begin_session, then append for each batch and mark_complete at
// the end, or append_session or submit, which do it in one transaction. Filters pass over
// incomplete sessions unless told otherwise.
std::int64_t to_unix_ms(TimePoint time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Gives back the stored millisecond. to_unix_ms cuts off anything finer, so a time that was
// written and read again can differ from the one first measured.
TimePoint from_unix_ms(std::int64_t ms) {
  return TimePoint{std::chrono::duration_cast<TimePoint::duration>(std::chrono::milliseconds{ms})};
}

// Widens a field to one of the few types a Value holds: floating point to double, other numbers to
// a 64-bit integer, strings as they are. An empty optional becomes monostate, which is bound as
// NULL.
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

constexpr char kHex[] = "0123456789abcdef";

// A name PostgreSQL's text cannot hold, as text: its UTF-8 kept, every
// other byte as \xHH. Only what is shown; the bytes are in benchmark_bytes.
std::string escaped_name(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The longest UTF-8 sequence starting here, if any.
    std::size_t length = 1;
    // Tries one byte, then two, up to four, and stops at the first length that is valid UTF-8. For
    // the bytes C3 A9 one byte fails and two succeed, so both are copied together.
    while (length <= 4 && i + length <= bytes.size() && !is_utf8(bytes.substr(i, length))) {
      ++length;
    }
    if (length <= 4 && i + length <= bytes.size()) {
      text += bytes.substr(i, length);
      // The loop's own increment steps over the last byte of the sequence.
      i += length - 1;
    } else {
      // No valid sequence starts here, so this one byte is written as hex and the search resumes
      // at the next: the bytes 61 FF 62 become a\xffb. A backslash already in the name is not
      // doubled, so the text alone cannot be turned back into the name.
      const auto byte = static_cast<unsigned char>(bytes[i]);
      text += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return text;
}

// BYTEA's text form, as PostgreSQL reads and writes it.
std::string bytea_text(std::string_view bytes) {
  std::string text = "\\x";
  for (const char c : bytes) {
    // Through unsigned char, because a plain char may be signed: FF would then be -1 and index
    // outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    text += {kHex[byte >> 4], kHex[byte & 15]};
  }
  return text;
}

// The inverse of bytea_text: skips the leading \x and joins two digits to a byte, so \x41ff gives
// 41 and FF. The digits must be lowercase, as nibble counts letters from 'a'.
std::string bytes_of_bytea(std::string_view text) {
  std::string bytes;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
    bytes += static_cast<char>(nibble(text[i]) << 4 | nibble(text[i + 1]));
  }
  return bytes;
}

// How a benchmark's name is stored: verbatim where the database holds its
// bytes, else the escaped text and the bytes beside it.
struct StoredName {
  std::string text;
  // NULL when the text is the name itself. A value here marks the text as escaped, and readers
  // then take the name from these bytes.
  Value bytes;
};
StoredName stored_name(const std::string& name, Dialect dialect) {
  if (dialect == Dialect::Sqlite || is_utf8(name)) return {name, std::monostate{}};
  return {escaped_name(name), bytea_text(name)};
}

// A run's columns: what the store itself keeps, then one per metric of
// the model's table, so a new metric is stored and read back without a
// line here.
constexpr const char* kRunOwnColumns[] = {"session_id",     "benchmark",
                                          "label",          "module_sha256",
                                          "input_sha256",   "time_unix_ms",
                                          "run_index",      "ok",
                                          "failure",        "exit_status",
                                          "signal",         "output_hash",
                                          "simulated",      "process_instructions",
                                          "process_cycles", "benchmark_bytes",
                                          "warmup"};
// Sixteen columns, at positions 0 to 15 of a selected row; the session's machine follows at 16 and
// the metrics start at 17.
constexpr std::size_t kOwnColumns = std::size(kRunOwnColumns);

// Built on first use and kept for the life of the program. There must be one mark for each column:
// the first stands in the initial string, so the loop over the store's own columns starts at 1,
// and each metric then adds a name and a mark together.
const std::string& insert_run_sql() {
  static const std::string sql = [] {
    std::string columns = fmt::format("{}", fmt::join(kRunOwnColumns, ", "));
    std::string marks = "?";
    for (std::size_t i = 1; i < kOwnColumns; ++i) marks += ", ?";
    for (const bench::MetricInfo& row : bench::kMetrics) {
      columns += fmt::format(", {}", row.column);
      marks += ", ?";
    }
    return fmt::format("INSERT INTO runs ({}) VALUES ({})", columns, marks);
  }();
  return sql;
}

Value number_value(const std::optional<bench::MetricNumber>& number) {
  if (!number) return std::monostate{};
  return std::visit(
      [](auto v) -> Value {
        // Keeps a fractional metric a double and an integral one an integer, so that neither
        // changes its type on the way into the database.
        if constexpr (std::is_floating_point_v<decltype(v)>) {
          return v;
        } else {
          return static_cast<std::int64_t>(v);
        }
      },
      *number);
}

std::vector<Value> run_values(std::int64_t session_id, const StoredRun& run, Dialect dialect) {
  const std::string label = run.label.empty() ? default_label(run.module_sha256) : run.label;
  StoredName name = stored_name(run.benchmark, dialect);
  const bench::Run& measured = run.measured;
  std::vector<Value> values = {
      session_id,
      std::move(name.text),
      label,
      run.module_sha256,
      run.input_sha256,
      to_unix_ms(run.time),
      run.run_index,
      std::int64_t{run.ok ? 1 : 0},
      value_of(run.failure),
      measured.exit_status >= 0 ? Value{std::int64_t{measured.exit_status}} : Value{},
      measured.signal != 0 ? Value{std::int64_t{measured.signal}} : Value{},
      run.output_hash,
      std::int64_t{measured.simulated ? 1 : 0},
      value_of(run.process_instructions),
      value_of(run.process_cycles),
      std::move(name.bytes),
      std::int64_t{measured.warmup ? 1 : 0}};
  for (const bench::MetricInfo& row : bench::kMetrics) {
    values.push_back(number_value(stored_metric(run, row)));
  }
  return values;
}

// Names each column with its table, because the join brings in sessions as well. The separator
// carries the prefix for all names but the first, which gets it from the format string:
// "runs.session_id, runs.benchmark". The text ends in a space so that a caller can append its
// WHERE directly.
const std::string& select_runs_sql() {
  static const std::string sql = [] {
    std::string columns = fmt::format("runs.{}", fmt::join(kRunOwnColumns, ", runs."));
    columns += ", sessions.machine";
    for (const bench::MetricInfo& row : bench::kMetrics)
      columns += fmt::format(", runs.{}", row.column);
    return fmt::format("SELECT {} FROM runs JOIN sessions ON sessions.id = runs.session_id ",
                       columns);
  }();
  return sql;
}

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
  run.measured.exit_status = row.optional<int>(9).value_or(-1);
  run.measured.signal = row.optional<int>(10).value_or(0);
  run.output_hash = row.text(11);
  run.measured.simulated = row.int64(12) != 0;
  run.process_instructions = row.optional<std::int64_t>(13);
  run.process_cycles = row.optional<std::int64_t>(14);
  if (!row.is_null(15)) run.benchmark = bytes_of_bytea(row.text(15));
  run.measured.warmup = row.int64(16) != 0;
  run.machine = row.text(kOwnColumns);
  std::size_t column = kOwnColumns + 1;
  for (const bench::MetricInfo& metric : bench::kMetrics) {
    if (!row.is_null(column)) {
      bench::set_field(metric, run.measured,
                       bench::is_integer_field(metric) ? bench::MetricNumber(row.int64(column))
                                                       : bench::MetricNumber(row.real(column)));
    }
    ++column;
  }
  return run;
}

// The filter's conditions as SQL over runs joined with sessions, and their
// parameters in order.
struct Where {
  // Conditions are appended as " AND ...", so the text has to begin with one that holds for each
  // row, "WHERE 1 = 1". A parameter must be pushed in the same order as its mark is written.
  std::string sql;
  std::vector<Value> parameters;
};

// Two labels give " AND runs.label IN (?, ?)" and two parameters. An empty list adds no condition
// and so lets all values through. The column goes into the SQL as text and must be a name fixed in
// the code; the values are bound.
void add_list(Where& where, std::string_view column, std::span<const std::string> values) {
  if (values.empty()) return;
  where.sql += fmt::format(" AND {} IN (", column);
  for (std::size_t i = 0; i < values.size(); ++i) {
    where.sql += i == 0 ? "?" : ", ?";
    where.parameters.emplace_back(values[i]);
  }
  where.sql += ")";
}

// A name stored with its bytes beside it is found by them; any other by
// its text, which then has none beside it. SQLite keeps every name as its
// bytes, in the text: there the names are one list, which its planner
// looks up in the benchmark index together with the labels, where an OR
// of names would read every run of each.
void add_benchmarks(Where& where, std::span<const std::string> names, Dialect dialect) {
  // No names means no restriction; going on would write an empty pair of parentheses, which is not
  // valid SQL.
  if (names.empty()) return;
  if (dialect == Dialect::Sqlite) {
    add_list(where, "runs.benchmark", names);
    return;
  }
  where.sql += " AND (";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) where.sql += " OR ";
    StoredName name = stored_name(names[i], dialect);
    where.parameters.emplace_back(std::move(name.text));
    // The test for NULL matters. The bytes 61 FF are stored as the text a\xff, and a benchmark
    // really called by those five characters has the same text, so without it a search for the
    // second would also find the runs of the first.
    if (std::holds_alternative<std::monostate>(name.bytes)) {
      where.sql += "(runs.benchmark = ? AND runs.benchmark_bytes IS NULL)";
    } else {
      where.sql += "(runs.benchmark = ? AND runs.benchmark_bytes = ?)";
      where.parameters.push_back(std::move(name.bytes));
    }
  }
  where.sql += ")";
}

// Declared ahead because it and where_of call each other.
Where latest_labels(const RunFilter& filter, Dialect dialect);

Where where_of(const RunFilter& filter, Dialect dialect, bool with_last_labels = true) {
  Where where{"WHERE 1 = 1", {}};
  if (!filter.include_incomplete) where.sql += " AND sessions.complete = 1";
  if (filter.machine) {
    where.sql += " AND sessions.machine = ?";
    where.parameters.emplace_back(*filter.machine);
  }
  add_benchmarks(where, filter.benchmarks, dialect);
  add_list(where, "runs.label", filter.labels);
  if (filter.since) {
    where.sql += " AND runs.time_unix_ms >= ?";
    where.parameters.emplace_back(to_unix_ms(*filter.since));
  }
  if (filter.until) {
    where.sql += " AND runs.time_unix_ms < ?";
    where.parameters.emplace_back(to_unix_ms(*filter.until));
  }
  if (filter.after_session) {
    where.sql += " AND runs.session_id > ?";
    where.parameters.emplace_back(*filter.after_session);
  }
  if (filter.through_session) {
    where.sql += " AND runs.session_id <= ?";
    where.parameters.emplace_back(*filter.through_session);
  }
  if (with_last_labels && filter.last_labels) {
    const Where inner = latest_labels(filter, dialect);
    // PostgreSQL wants the subquery of IN wrapped to take its LIMIT.
    where.sql +=
        fmt::format(" AND runs.label IN (SELECT label FROM ({} LIMIT ?) AS latest)", inner.sql);
    where.parameters.insert(where.parameters.end(), inner.parameters.begin(),
                            inner.parameters.end());
    where.parameters.emplace_back(static_cast<std::int64_t>(*filter.last_labels));
  }
  return where;
}

// The filter's labels, latest first: by first run, then by session, then
// as the session appended them, the reverse of the order labels() gives.
// label_benchmarks keeps each label's first run per machine and benchmark
// over the complete sessions, so choosing there costs the benchmark's
// labels rather than its runs (a million of them at ten million runs); a
// bound in time, or incomplete sessions, need the runs themselves.
Where latest_labels(const RunFilter& filter, Dialect dialect) {
  if (filter.include_incomplete || filter.since || filter.until) {
    // Leaves out the condition on the latest labels, which is the very thing being worked out
    // here.
    const Where runs = where_of(filter, dialect, false);
    return {"SELECT runs.label AS label FROM runs JOIN sessions ON sessions.id = runs.session_id " +
                runs.sql +
                " GROUP BY runs.label ORDER BY min(runs.time_unix_ms) DESC, "
                "min(runs.session_id) DESC, min(runs.id) DESC",
            runs.parameters};
  }
  Where where{"SELECT label FROM label_benchmarks WHERE 1 = 1", {}};
  if (filter.machine) {
    where.sql += " AND machine = ?";
    where.parameters.emplace_back(*filter.machine);
  }
  // The counts keep a benchmark by its stored text alone: a name whose
  // escaped text another name spells could have the other's labels
  // counted among its latest, never the other's runs read.
  std::vector<std::string> texts;
  for (const std::string& name : filter.benchmarks) {
    texts.push_back(stored_name(name, dialect).text);
  }
  // Both lists narrow the labels before the caller's LIMIT counts them, so the limit applies to
  // labels that match the filter.
  add_list(where, "benchmark", texts);
  add_list(where, "label", filter.labels);
  where.sql +=
      " GROUP BY label ORDER BY min(first_unix_ms) DESC, min(first_session_id) DESC, "
      "min(first_run_id) DESC";
  return where;
}

// session_of reads these columns by position. The text runs to the end of FROM with a space after
// it, ready for a WHERE or ORDER BY.
constexpr const char* kSessionColumns =
    "SELECT id, started_unix_ms, command, runner_version, environment, machine, complete, uuid "
    "FROM sessions ";

Session session_of(const Row& row) {
  Session session;
  session.id = row.int64(0);
  session.started = from_unix_ms(row.int64(1));
  session.command = row.text(2);
  session.runner_version = row.text(3);
  // An environment that cannot be parsed becomes an empty one, so a single bad row does not keep
  // the other sessions from being listed.
  session.environment = environment_from_json(row.text(4)).value_or(Environment{});
  session.machine = row.text(5);
  session.complete = row.int64(6) != 0;
  session.uuid = row.optional<std::string>(7).value_or("");
  return session;
}

}  // namespace

// Drops a metric that is meaningful for successful runs alone when the run failed, even if the
// field holds a number. run_values stores the result, so such a metric is NULL in the database.
std::optional<bench::MetricNumber> stored_metric(const StoredRun& run,
                                                 const bench::MetricInfo& row) {
  if (row.presence == bench::MetricPresence::WhenOk && !run.ok) return std::nullopt;
  return bench::field_value(row, run.measured);
}

// The text without its bytes. On PostgreSQL two different names can share it, so it cannot serve
// as an identity.
std::string stored_benchmark_text(const std::string& name, Dialect dialect) {
  return stored_name(name, dialect).text;
}

// The same argument names a file or a PostgreSQL server, and its form decides which. The Store
// returned owns the connection.
std::expected<Store, StoreFailure> Store::open(const std::filesystem::path& path, OpenMode mode) {
  auto db =
      is_postgres_url(path.string()) ? open_postgres(path.string(), mode) : open_sqlite(path, mode);
  if (!db) return std::unexpected(db.error());
  return Store(std::move(*db));
}

Store::Store(std::unique_ptr<Database> db) : db_(std::move(db)) {}
// A Store that was moved from has no connection left. Its methods use db_ without checking, so it
// may be assigned to or destroyed but not called.
Store::Store(Store&& other) noexcept = default;
Store& Store::operator=(Store&& other) noexcept = default;
Store::~Store() = default;

const std::string& Store::name() const { return db_->name(); }

namespace {

// The parameters of kInsertSession, in its order. The session's id is not among them, since the
// database assigns it, and a missing uuid is stored as NULL, which session_of reads back as an
// empty string.
std::vector<Value> session_values(const Session& session) {
  return {to_unix_ms(session.started),
          session.command,
          session.runner_version,
          environment_to_json(session.environment),
          session.machine,
          std::int64_t{session.complete ? 1 : 0},
          session.uuid.empty() ? Value{} : Value{session.uuid}};
}

constexpr const char* kInsertSession =
    "INSERT INTO sessions (started_unix_ms, command, runner_version, environment, machine, "
    "complete, uuid) VALUES (?, ?, ?, ?, ?, ?, ?) ";
constexpr const char* kReturningId = "RETURNING id";
// A session whose uuid is stored already is no error: no row comes back.
constexpr const char* kUnlessStored = "ON CONFLICT (uuid) DO NOTHING RETURNING id";

}  // namespace

std::expected<std::int64_t, StoreFailure> Store::begin_session(const Session& session) {
  const auto rows =
      db_->query((std::string(kInsertSession) + kReturningId).c_str(), session_values(session));
  if (!rows) return std::unexpected(rows.error());
  return rows->at(0).int64(0);
}

namespace {

// How many times one write is tried again on a new connection: a server
// that keeps going away is not one to wait for without end.
constexpr int kReconnects = 3;

// A write cut short by losing the server (a restart, a moment unreachable)
// is tried again, whole, on a new connection once the server is back
// within the connection's deadline. `attempt(again)` is told whether an
// earlier try may have committed before its answer was lost.
template <typename Attempt>
auto retried(Database& db, Attempt attempt) -> decltype(attempt(false)) {
  auto result = attempt(false);
  for (int tries = 0; !result && db.lost() && tries < kReconnects; ++tries) {
    if (auto back = db.reconnect(result.error()); !back) return std::unexpected(back.error());
    result = attempt(true);
  }
  return result;
}

std::expected<void, StoreFailure> insert_runs(Database& db, std::int64_t session_id,
                                              std::span<const StoredRun> runs) {
  for (const StoredRun& run : runs) {
    auto inserted = db.query(insert_run_sql().c_str(), run_values(session_id, run, db.dialect()));
    if (!inserted) return std::unexpected(inserted.error());
  }
  return {};
}

// Whether a batch is stored: it is committed whole or not at all, so its
// first run tells.
std::expected<bool, StoreFailure> batch_stored(Database& db, std::int64_t session_id,
                                               std::span<const StoredRun> runs) {
  if (runs.empty()) return true;
  // What tells a session's runs apart, as its columns are written.
  constexpr const char* kKey[] = {"session_id", "benchmark", "label",
                                  "run_index",  "warmup",    "benchmark_bytes"};
  const std::vector<Value> all = run_values(session_id, runs.front(), db.dialect());
  std::vector<Value> key;
  std::string sql = "SELECT 1 FROM runs WHERE 1 = 1";
  for (const std::string_view column : kKey) {
    const auto at = std::find(std::begin(kRunOwnColumns), std::end(kRunOwnColumns), column);
    key.push_back(all.at(static_cast<std::size_t>(at - std::begin(kRunOwnColumns))));
    // Only the bytes may be null; = keeps runs_by_session in use.
    sql += fmt::format(" AND {} {} ?", column,
                       column == "benchmark_bytes" ? "IS NOT DISTINCT FROM" : "=");
  }
  const auto rows = db.query((sql + " LIMIT 1").c_str(), key);
  if (!rows) return std::unexpected(rows.error());
  return !rows->empty();
}

std::expected<void, StoreFailure> append_once(Database& db, std::int64_t session_id,
                                              std::span<const StoredRun> runs, bool again) {
  if (again) {
    const auto stored = batch_stored(db, session_id, runs);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) return {};
  }
  if (auto begun = db.exec(db.begin_writing()); !begun) return begun;
  if (auto inserted = insert_runs(db, session_id, runs); !inserted) {
    db.roll_back();
    return inserted;
  }
  if (auto committed = db.exec("COMMIT"); !committed) {
    db.roll_back();
    return committed;
  }
  return {};
}

std::expected<std::optional<std::int64_t>, StoreFailure> append_session_once(
    Database& db, const Session& session, std::span<const StoredRun> runs, bool again) {
  if (auto begun = db.exec(db.begin_writing()); !begun) return std::unexpected(begun.error());
  auto fail = [&](StoreFailure failure) {
    db.roll_back();
    return std::unexpected(std::move(failure));
  };
  if (!session.uuid.empty()) {
    const Value uuid = session.uuid;
    auto found = db.query("SELECT id FROM sessions WHERE uuid = ?", std::span(&uuid, 1));
    if (!found) return fail(found.error());
    if (!found->empty()) {
      db.roll_back();
      // Tried again, the session found is this one, committed by the
      // try whose answer was lost: a runner's uuid is its own, and its
      // report, the only other way to store it, is written at its end.
      if (again) return found->front().int64(0);
      return std::nullopt;
    }
  }
  const auto rows =
      db.query((std::string(kInsertSession) + kReturningId).c_str(), session_values(session));
  if (!rows) return fail(rows.error());
  const std::int64_t id = rows->at(0).int64(0);
  if (auto inserted = insert_runs(db, id, runs); !inserted) return fail(inserted.error());
  if (auto committed = db.exec("COMMIT"); !committed) return fail(committed.error());
  return id;
}

std::expected<Store::Submitted, StoreFailure> submit_once(Database& db, const Session& session,
                                                          std::span<const StoredRun> runs) {
  if (auto begun = db.exec(db.begin_writing()); !begun) return std::unexpected(begun.error());
  auto fail = [&](StoreFailure failure) {
    db.roll_back();
    return std::unexpected(std::move(failure));
  };
  // Jobs submitting one report at once: the first insert stores the
  // session; the others' wait on its uuid until it commits, then insert
  // nothing and go on as for a session stored already. Its row is then
  // locked, so two of them never add the same missing runs.
  Store::Submitted submitted;
  std::int64_t id = 0;
  std::set<std::tuple<std::string, std::string, bool, std::int64_t>> stored;
  const auto created =
      db.query((std::string(kInsertSession) + kUnlessStored).c_str(), session_values(session));
  if (!created) return fail(created.error());
  if (!created->empty()) {
    id = created->front().int64(0);
    submitted.new_session = true;
  } else {
    const Value uuid = session.uuid;
    const std::string lock = db.dialect() == Dialect::Postgres ? " FOR UPDATE" : "";
    auto found = db.query(("SELECT id, complete FROM sessions WHERE uuid = ?" + lock).c_str(),
                          std::span(&uuid, 1));
    if (!found) return fail(found.error());
    if (found->empty()) {
      return fail({StoreError::Sqlite, fmt::format("{}: session {} was neither stored nor found",
                                                   db.name(), session.uuid)});
    }
    id = found->front().int64(0);
    const std::string sql = select_runs_sql() + "WHERE runs.session_id = ?";
    const Value key = id;
    auto read = db.each_row(sql.c_str(), std::span(&key, 1), [&](const Row& row) {
      const StoredRun run = run_of(row);
      stored.emplace(run.benchmark, run.label, run.measured.warmup, run.run_index);
    });
    if (!read) return fail(read.error());
    if (session.complete && found->front().int64(1) == 0) {
      auto marked = db.query("UPDATE sessions SET complete = 1 WHERE id = ?", std::span(&key, 1));
      if (!marked) return fail(marked.error());
    }
  }
  for (const StoredRun& run : runs) {
    const std::string label = run.label.empty() ? default_label(run.module_sha256) : run.label;
    if (stored.contains({run.benchmark, label, run.measured.warmup, run.run_index})) continue;
    if (auto inserted = db.query(insert_run_sql().c_str(), run_values(id, run, db.dialect()));
        !inserted) {
      return fail(inserted.error());
    }
    ++submitted.runs_stored;
  }
  if (auto committed = db.exec("COMMIT"); !committed) return fail(committed.error());
  return submitted;
}

}  // namespace

std::expected<void, StoreFailure> Store::append(std::int64_t session_id,
                                                std::span<const StoredRun> runs) {
  return retried(*db_, [&](bool again) { return append_once(*db_, session_id, runs, again); });
}

std::expected<std::optional<std::int64_t>, StoreFailure> Store::append_session(
    const Session& session, std::span<const StoredRun> runs) {
  return retried(*db_, [&](bool again) { return append_session_once(*db_, session, runs, again); });
}

// Storing a session twice stores nothing, so a try whose answer was lost
// is simply made again.
std::expected<Store::Submitted, StoreFailure> Store::submit(const Session& session,
                                                            std::span<const StoredRun> runs) {
  return retried(*db_, [&](bool) { return submit_once(*db_, session, runs); });
}

std::expected<void, StoreFailure> Store::mark_complete(std::int64_t session_id) {
  const Value id = session_id;
  auto done = retried(*db_, [&](bool) {
    return db_->query("UPDATE sessions SET complete = 1 WHERE id = ?", std::span(&id, 1));
  });
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<void, StoreFailure> Store::name_connection(std::string_view machine) {
  if (db_->dialect() != Dialect::Postgres) return {};
  const Value name = fmt::format("ixo-bench on {}", machine);
  // The server keeps 63 bytes of it and shows other than ASCII as '?'.
  return db_->setting(
      "SELECT set_config('application_name', ?, false) "
      "WHERE current_setting('application_name') = 'ixo-bench'",
      std::span(&name, 1));
}

// Refuses text that PostgreSQL could not store, before it reaches a statement. The message shows
// the text escaped, so that the error itself can be printed.
std::expected<void, StoreFailure> Store::check_text(std::string_view what,
                                                    std::string_view text) const {
  if (db_->dialect() == Dialect::Sqlite || is_utf8(text)) return {};
  return std::unexpected(StoreFailure{
      StoreError::CannotOpen,
      fmt::format("{}: {} \"{}\" is not UTF-8, which a PostgreSQL database cannot hold", name(),
                  what, escaped_name(text))});
}

std::expected<std::vector<StoredRun>, StoreFailure> Store::runs(const RunFilter& filter) const {
  const Where where = where_of(filter, db_->dialect());
  const std::string sql =
      select_runs_sql() + where.sql + " ORDER BY runs.benchmark, time_unix_ms, runs.id";
  if (auto begun = db_->exec(db_->begin_reading()); !begun) return std::unexpected(begun.error());
  std::vector<StoredRun> result;
  auto done = db_->each_row(sql.c_str(), where.parameters,
                            [&](const Row& row) { result.push_back(run_of(row)); });
  db_->roll_back();  // a read-only snapshot: nothing to commit
  if (!done) return std::unexpected(done.error());
  // A name stored with its bytes sorts by its escaped text; the order is
  // by name all the same. Mostly it already is, and a stable sort of a
  // million runs moves each of them twenty times.
  const auto by_name = [](const StoredRun& a, const StoredRun& b) {
    return a.benchmark < b.benchmark;
  };
  if (!std::is_sorted(result.begin(), result.end(), by_name)) {
    std::stable_sort(result.begin(), result.end(), by_name);
  }
  return result;
}

// Passes on each run as it is read, in the order of sessions and then of ids. The read transaction
// stays open while sink runs, so sink must not call methods of this Store that begin a transaction
// of their own.
std::expected<void, StoreFailure> Store::each_run(
    const RunFilter& filter, const std::function<void(const StoredRun&)>& sink) const {
  const Where where = where_of(filter, db_->dialect());
  const std::string sql = select_runs_sql() + where.sql + " ORDER BY runs.session_id, runs.id";
  if (auto begun = db_->exec(db_->begin_reading()); !begun) return std::unexpected(begun.error());
  auto done =
      db_->each_row(sql.c_str(), where.parameters, [&](const Row& row) { sink(run_of(row)); });
  // Ends the transaction whether the reading succeeded or not, which is why the result is looked
  // at afterwards.
  db_->roll_back();
  return done;
}

std::expected<void, StoreFailure> Store::each_run_by_benchmark(
    const RunFilter& filter, const std::function<void(const StoredRun&)>& sink) const {
  const Where where = where_of(filter, db_->dialect());
  const std::string sql =
      select_runs_sql() + where.sql + " ORDER BY runs.benchmark, time_unix_ms, runs.id";
  if (auto begun = db_->exec(db_->begin_reading()); !begun) return std::unexpected(begun.error());
  auto done =
      db_->each_row(sql.c_str(), where.parameters, [&](const Row& row) { sink(run_of(row)); });
  db_->roll_back();
  return done;
}

std::expected<std::int64_t, StoreFailure> Store::run_count(const RunFilter& filter) const {
  const Where where = where_of(filter, db_->dialect());
  const std::string sql =
      "SELECT count(*) FROM runs JOIN sessions ON sessions.id = runs.session_id " + where.sql;
  const auto rows = db_->query(sql.c_str(), where.parameters);
  if (!rows) return std::unexpected(rows.error());
  return rows->at(0).int64(0);
}

// Labels by their first run, oldest first. If a ran at 5 and 9 and b at 7, the order is a, b, as
// the later run of a does not count. The session and run ids break ties between equal times.
std::expected<std::vector<std::string>, StoreFailure> Store::labels(const RunFilter& filter) const {
  const Where where = where_of(filter, db_->dialect());
  const std::string sql =
      "SELECT runs.label FROM runs JOIN sessions ON sessions.id = runs.session_id " + where.sql +
      " GROUP BY runs.label ORDER BY min(runs.time_unix_ms), min(runs.session_id), min(runs.id)";
  std::vector<std::string> labels;
  auto done = db_->each_row(sql.c_str(), where.parameters,
                            [&](const Row& row) { labels.push_back(row.text(0)); });
  if (!done) return std::unexpected(done.error());
  return labels;
}

// Reads the sessions table alone, so a machine appears even when its sessions are incomplete or
// have no runs.
std::expected<std::vector<std::string>, StoreFailure> Store::machines() const {
  std::vector<std::string> machines;
  auto done = db_->each_row("SELECT DISTINCT machine FROM sessions ORDER BY machine", {},
                            [&](const Row& row) { machines.push_back(row.text(0)); });
  if (!done) return std::unexpected(done.error());
  // The database's collation may order otherwise than by bytes.
  std::sort(machines.begin(), machines.end());
  return machines;
}

// Asks for one matching row and not a count. Sessions are not joined, so a benchmark whose runs
// all belong to incomplete sessions is found too.
std::expected<bool, StoreFailure> Store::has_benchmark(const std::string& benchmark) const {
  Where where{"WHERE 1 = 1", {}};
  add_benchmarks(where, std::span(&benchmark, 1), db_->dialect());
  const std::string sql = "SELECT 1 FROM runs " + where.sql + " LIMIT 1";
  auto rows = db_->query(sql.c_str(), where.parameters);
  if (!rows) return std::unexpected(rows.error());
  return !rows->empty();
}

std::expected<std::vector<Session>, StoreFailure> Store::sessions() const {
  const auto rows = db_->query((std::string(kSessionColumns) + "ORDER BY id").c_str(), {});
  if (!rows) return std::unexpected(rows.error());
  std::vector<Session> result;
  for (const Row& row : *rows) result.push_back(session_of(row));
  return result;
}

// Newest first, the opposite of sessions(), because the limit has to cut off the old end.
std::expected<std::vector<Session>, StoreFailure> Store::newest_sessions(std::size_t count) const {
  const Value limit = static_cast<std::int64_t>(count);
  const auto rows = db_->query((std::string(kSessionColumns) + "ORDER BY id DESC LIMIT ?").c_str(),
                               std::span(&limit, 1));
  if (!rows) return std::unexpected(rows.error());
  std::vector<Session> result;
  for (const Row& row : *rows) result.push_back(session_of(row));
  return result;
}

std::expected<std::string, StoreFailure> Store::integrity_check() const {
  return db_->integrity_check();
}

void Store::set_statement_timeout(std::chrono::milliseconds timeout) {
  db_->set_statement_timeout(timeout);
}

// A text that callers can compare to learn whether runs or sessions were added. With 120 as the
// highest run id, 7 as the highest session id and 6 sessions it is "120.7.6"; coalesce turns the
// missing maximum of an empty table into 0, so a new database gives "0.0.0".
std::expected<std::string, StoreFailure> Store::data_version() const {
  // Ids only grow, and both maxima are read from the primary keys' ends.
  const auto rows = db_->query(
      "SELECT (SELECT coalesce(max(id), 0) FROM runs), (SELECT coalesce(max(id), 0) FROM "
      "sessions), (SELECT count(*) FROM sessions)",
      {});
  if (!rows) return std::unexpected(rows.error());
  const Row& row = rows->at(0);
  return fmt::format("{}.{}.{}", row.int64(0), row.int64(1), row.int64(2));
}

// The runs of one session, complete or not. An unknown id gives an empty list, so session() is the
// call that tells whether the session exists.
std::expected<std::vector<StoredRun>, StoreFailure> Store::session_runs(std::int64_t id) const {
  const std::vector<Value> parameters = {id};
  const std::string sql =
      select_runs_sql() +
      "WHERE runs.session_id = ? ORDER BY runs.benchmark, time_unix_ms, runs.id";
  std::vector<StoredRun> result;
  auto done = db_->each_row(sql.c_str(), parameters,
                            [&](const Row& row) { result.push_back(run_of(row)); });
  if (!done) return std::unexpected(done.error());
  return result;
}

std::expected<std::optional<Session>, StoreFailure> Store::session(std::int64_t id) const {
  const Value key = id;
  const auto rows =
      db_->query((std::string(kSessionColumns) + "WHERE id = ?").c_str(), std::span(&key, 1));
  if (!rows) return std::unexpected(rows.error());
  // No such session is an empty optional within a success, distinct from a query that failed.
  if (rows->empty()) return std::optional<Session>{};
  return session_of(rows->front());
}

// The recursion ends by itself: after the greatest name min() finds nothing and gives NULL, which
// the inner WHERE does not follow and the outer one removes. Runs of a, a and b yield a, b and
// then NULL.
std::expected<std::vector<std::string>, StoreFailure> Store::benchmarks() const {
  // One step through the benchmark index per name (each the least name
  // above the last), so this costs the names, not the runs.
  const auto rows = db_->query(
      "WITH RECURSIVE names(benchmark) AS (SELECT min(benchmark) FROM runs UNION ALL "
      "SELECT (SELECT min(benchmark) FROM runs WHERE benchmark > names.benchmark) FROM names "
      "WHERE names.benchmark IS NOT NULL) "
      "SELECT benchmark FROM names WHERE benchmark IS NOT NULL",
      {});
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> result;
  for (const Row& row : *rows) {
    const std::string text = row.text(0);
    // Only an escaped name has its bytes beside it, and it holds "\x".
    if (db_->dialect() == Dialect::Sqlite || text.find("\\x") == std::string::npos) {
      result.push_back(text);
      continue;
    }
    const Value key = text;
    // One text can stand for several names: each distinct value of the bytes is one of them, and
    // NULL is the benchmark spelled exactly like the text.
    const auto named = db_->query("SELECT DISTINCT benchmark_bytes FROM runs WHERE benchmark = ?",
                                  std::span(&key, 1));
    if (!named) return std::unexpected(named.error());
    for (const Row& name : *named) {
      result.push_back(name.is_null(0) ? text : bytes_of_bytea(name.text(0)));
    }
  }
  std::sort(result.begin(), result.end());
  // unique removes neighbours alone, so the sort has to come first. It also puts the restored
  // names in their place by bytes, whatever order the database used.
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

}  // namespace ixo::results
