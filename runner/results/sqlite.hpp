// The thin layer over SQLite's C API that the schema and the statements
// share: a failure as one line naming the file, a prepared statement that
// finalizes itself, and the one-shot calls.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runner/results/database.hpp"
#include "runner/results/store.hpp"

namespace ixo::results {

// Long enough for another runner's batch and checkpoint, short enough that a
// stuck writer is reported rather than waited on for ever.
inline constexpr int kBusyTimeoutMs = 30'000;

// SQLite's own texts may span lines (a check lists its findings); a
// failure is reported on one.
std::string one_line(std::string_view text);

StoreFailure corrupt(const std::filesystem::path& path, std::string_view detail);
// SQLite's code and message as a StoreFailure naming the file.
StoreFailure failure(const std::filesystem::path& path, sqlite3* db, int code);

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
  // The current row as typed values, for the store's one interface.
  Row row() const {
    const int count = sqlite3_column_count(statement_);
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(count));
    for (int c = 0; c < count; ++c) {
      switch (sqlite3_column_type(statement_, c)) {
        case SQLITE_NULL:
          values.emplace_back(std::monostate{});
          break;
        case SQLITE_INTEGER:
          values.emplace_back(int64(c));
          break;
        case SQLITE_FLOAT:
          values.emplace_back(real(c));
          break;
        default:
          values.emplace_back(text(c));
      }
    }
    return Row(std::move(values));
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  int code_;
};

std::expected<void, StoreFailure> exec(sqlite3* db, const std::filesystem::path& path,
                                       const char* sql);

// The single value of a one-row pragma or query.
std::expected<std::string, StoreFailure> query_text(sqlite3* db, const std::filesystem::path& path,
                                                    const char* sql);

// Ends a transaction that failed part-way; the caller reports the first error.
inline void roll_back(sqlite3* db) { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }

}  // namespace ixo::results
