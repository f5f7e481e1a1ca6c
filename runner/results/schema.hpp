// The schema of the results database and the steps that bring an older
// file up to it, with the checks that leave a file that is not ours, is
// damaged or is newer than this code as it was.
#pragma once

#include <sqlite3.h>

#include <expected>
#include <filesystem>
#include <string>

#include "runner/results/database.hpp"
#include "runner/results/store.hpp"

namespace ixo::results {

// The SQL of the step from version `step` to `step + 1` in the dialect:
// the written step, and the columns of the metrics that came with it.
std::string migration_step(int step, Dialect dialect);

// Is it SQLite, is its schema one we know, is it ours; and true when
// opening it will write (a new file, an older schema, no WAL yet), where
// it is checked whole first.
std::expected<bool, StoreFailure> check_before_writing(sqlite3* db,
                                                       const std::filesystem::path& path,
                                                       OpenMode mode);

// Switches the file to WAL, waiting for another runner that holds it.
std::expected<void, StoreFailure> use_wal(sqlite3* db, const std::filesystem::path& path);

// Runs every step from the file's version to kStoreSchemaVersion, in one transaction.
std::expected<void, StoreFailure> migrate(sqlite3* db, const std::filesystem::path& path);

}  // namespace ixo::results
