// The two kinds of results database behind one small interface: SQL with
// `?` parameters in, rows of values out. The store and the history are
// written once against it; what must differ between SQLite (a file, no
// server) and PostgreSQL (one server for many machines) lives in the two
// connections and in the schema steps' second dialect.
#pragma once

#include <charconv>
#include <cstdint>
#include <expected>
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
  // One statement with `?` parameters, and the rows it returns.
  virtual std::expected<std::vector<Row>, StoreFailure> query(
      const char* sql, std::span<const Value> parameters) = 0;
  // A transaction that will write, taking its lock up front where waiting
  // for another writer is allowed; and one that reads from one snapshot.
  virtual const char* begin_writing() const = 0;
  virtual const char* begin_reading() const = 0;
  // "ok", or the database's first complaint about its own consistency.
  virtual std::expected<std::string, StoreFailure> integrity_check() = 0;
  // Ends a transaction that failed part-way; the caller reports the first error.
  void roll_back() { static_cast<void>(exec("ROLLBACK")); }
};

// "postgresql://..." or "postgres://...": a server; anything else is a file.
bool is_postgres_url(std::string_view text);

// Where passwords lie in a connection string, as [begin, end) of its bytes.
std::vector<std::pair<std::size_t, std::size_t>> password_spans(std::string_view text);

// The connection string with its password (in user:password@ or a
// password= parameter) replaced by "***": the form every message and
// report shows.
std::string without_password(std::string_view text);

// What messages call a database given as --db: the file, or the masked
// connection string.
std::string database_name(const std::filesystem::path& given);

std::expected<std::unique_ptr<Database>, StoreFailure> open_sqlite(
    const std::filesystem::path& path, OpenMode mode);
std::expected<std::unique_ptr<Database>, StoreFailure> open_postgres(const std::string& url,
                                                                     OpenMode mode);

}  // namespace ixo::results
