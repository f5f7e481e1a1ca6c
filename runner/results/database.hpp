// The two kinds of results database behind one small interface: SQL with
// `?` parameters in, rows of values out. The store and the history are
// written once against it; what must differ between SQLite (a file, no
// server) and PostgreSQL (one server for many machines) lives in the two
// connections and in the schema steps' second dialect.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runner/results/store.hpp"

namespace ixo::results {

enum class Dialect { Sqlite, Postgres };

// SQLite hands back typed values; PostgreSQL hands back text, read here as
// the column's type when asked for it.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

class Row {
 public:
  explicit Row(std::vector<Value> values) : values_(std::move(values)) {}
  bool is_null(std::size_t column) const {
    return std::holds_alternative<std::monostate>(values_.at(column));
  }
  std::int64_t int64(std::size_t column) const;
  double real(std::size_t column) const;
  std::string text(std::size_t column) const;
  template <typename T>
  std::optional<T> optional(std::size_t column) const {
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
  std::vector<Value> values_;
};

class Database {
 public:
  virtual ~Database() = default;
  virtual Dialect dialect() const = 0;
  // What messages call it: the file, or the connection string without its
  // password.
  virtual const std::string& name() const = 0;
  // Statements without parameters, one or several.
  virtual std::expected<void, StoreFailure> exec(const char* sql) = 0;
  // One statement with `?` parameters, its rows handed to `sink` one at a
  // time as they arrive, so a long result is never held whole.
  virtual std::expected<void, StoreFailure> each_row(
      const char* sql, std::span<const Value> parameters,
      const std::function<void(const Row&)>& sink) = 0;
  // The same, its rows kept.
  std::expected<std::vector<Row>, StoreFailure> query(const char* sql,
                                                      std::span<const Value> parameters) {
    std::vector<Row> rows;
    auto done = each_row(sql, parameters, [&](const Row& row) { rows.push_back(row); });
    if (!done) return std::unexpected(done.error());
    return rows;
  }
  // A transaction that will write, taking its lock up front where waiting
  // for another writer is allowed; and one that reads from one snapshot.
  virtual const char* begin_writing() const = 0;
  virtual const char* begin_reading() const = 0;
  // "ok", or the database's first complaint about its own consistency.
  virtual std::expected<std::string, StoreFailure> integrity_check() = 0;
  // Statements that run longer are stopped, failing with StoreError::Busy.
  virtual void set_statement_timeout(std::chrono::milliseconds timeout) = 0;
  // A statement that sets the connection up (a name, a timeout): made
  // again on every new connection to the same server.
  virtual std::expected<void, StoreFailure> setting(const char* sql,
                                                    std::span<const Value> parameters) {
    auto done = query(sql, parameters);
    if (!done) return std::unexpected(done.error());
    return {};
  }
  // Whether the connection to a server was lost (restarted, or for a
  // moment unreachable) rather than a statement refused: a file is never.
  virtual bool lost() const { return false; }
  // A new connection to the server once it is back, its settings made
  // again, within the connection's deadline; else the failure that says
  // so, after `why`, what lost the old one.
  virtual std::expected<void, StoreFailure> reconnect(const StoreFailure& why) {
    return std::unexpected(why);
  }
  // Ends a transaction that failed part-way; the caller reports the first error.
  void roll_back() { static_cast<void>(exec("ROLLBACK")); }
};

// A server's connection string as libpq reads it: a URI ("postgresql://..."
// or "postgres://...") or keywords ("host=db dbname=results"), which libpq
// itself must accept; anything else is a file. A file named "a=b.db" is a
// file, since "a" is no keyword of libpq's.
bool is_postgres_url(std::string_view text);

// Where passwords lie in a connection string, as [begin, end) of its bytes:
// user:password@ and password= of a URI, and the password keyword's value
// (quoted or not) of a keyword string.
std::vector<std::pair<std::size_t, std::size_t>> password_spans(std::string_view text);

// The connection string with every password replaced by "***": the form
// every message and report shows.
std::string without_password(std::string_view text);

// `text` with every occurrence of the connection string's passwords (as
// written there, and as libpq decodes them) replaced by "***": for messages
// of libpq's that may quote a piece of the string.
std::string masked_message(std::string text, std::string_view connection);

// Whether the bytes are UTF-8, as PostgreSQL's text must be.
bool is_utf8(std::string_view bytes);
// The text a benchmark's name is stored and found under: the name, or
// where the database cannot hold its bytes as text, their escaped form.
std::string stored_benchmark_text(const std::string& name, Dialect dialect);

// What messages call a database given as --db: the file, or the masked
// connection string.
std::string database_name(const std::filesystem::path& given);

// For a process whose threads each read through their own SQLite
// connection at once (the web server): SQLite then stops counting the
// memory it allocates, a count kept under one lock for the whole process,
// which every row read takes several times. Only before SQLite's first
// use; false (and nothing changed) after it.
bool sqlite_for_concurrent_readers();

std::expected<std::unique_ptr<Database>, StoreFailure> open_sqlite(
    const std::filesystem::path& path, OpenMode mode);
std::expected<std::unique_ptr<Database>, StoreFailure> open_postgres(const std::string& url,
                                                                     OpenMode mode);

}  // namespace ixo::results
