// SQLite's result codes as the store's errors, in one table.
#include "runner/results/sqlite.hpp"

#include <fmt/format.h>

namespace ixo::results {
namespace {

// Turns SQLite's result codes and messages into the store's errors. A code is looked up in this
// table for its kind, the connection's message is folded to one line, and the two are joined with
// the file's path. exec and query_text both report through failure(), so their callers handle a
// StoreFailure and not a raw code.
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

StoreError error_of(int code) {
  for (const auto& row : kSqliteErrors) {
    // Extended codes keep their primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517
    // & 0xff is 5, SQLITE_BUSY.
    if (row.primary_code == (code & 0xff)) return row.error;
  }
  return StoreError::Sqlite;
}
}  // namespace

// SQLite's own texts may span lines (a check lists its findings); a
// failure is reported on one.
std::string one_line(std::string_view text) {
  constexpr std::string_view kPreamble = "*** in database main ***";
  if (text.starts_with(kPreamble)) text.remove_prefix(kPreamble.size());
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      // A newline before any text adds nothing, so the preamble followed by "\nA\nB\n" becomes "A;
      // B" once the loop below has cut the last separator.
      if (!line.empty()) line += "; ";
    } else {
      line += c;
    }
  }
  while (line.ends_with("; ")) line.resize(line.size() - 2);
  return line;
}

StoreFailure corrupt(const std::filesystem::path& path, std::string_view detail) {
  return {StoreError::Corrupt,
          fmt::format("{}: database is corrupt ({}); left unchanged", path.string(), detail)};
}

StoreFailure failure(const std::filesystem::path& path, sqlite3* db, int code) {
  const StoreError error = error_of(code);
  // The message belongs to the latest call on the connection, so a failure has to be built before
  // anything else runs on it.
  const std::string detail = one_line(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
  if (error == StoreError::NotADatabase) {
    return {error, fmt::format("{}: not an SQLite database; left unchanged", path.string())};
  }
  if (error == StoreError::Corrupt) return corrupt(path, detail);
  return {error, fmt::format("{}: {}", path.string(), detail)};
}

std::expected<void, StoreFailure> exec(sqlite3* db, const std::filesystem::path& path,
                                       const char* sql) {
  // One string may hold several statements; SQLite stops at the first that fails, and the earlier
  // ones stay in effect unless a transaction around them is rolled back.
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
  // No row at all reads as an empty string, just as a NULL value does.
  if (code == SQLITE_DONE) return std::string{};
  return std::unexpected(failure(path, db, code));
}

}  // namespace ixo::results
