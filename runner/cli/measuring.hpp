// The one session of run and compare: the host and the modules checked,
// the database opened, the machine read, the runs measured, the pairs
// judged, the tables printed and every report written.
#pragma once

#include <expected>

#include "runner/cli/options.hpp"
#include "runner/model.hpp"
#include "runner/results/store.hpp"

namespace ixo::bench {

// Results holds the command, its options and its benchmarks (and
// comparisons); the status is the program's exit status.
std::expected<int, UsageError> measure_and_report(Results& results);

// A database the user must fix (exit 2): missing where it must exist, no
// file one can open or write, not a results database, or one of a newer
// runner. A database that fails while it is used (busy, corrupt, I/O) is a
// failure like a failed run (exit 1).
bool is_usage(results::StoreError error);

// Keeps in the shard the SHA-256 of every module of one whole suite (its
// letter, "" for run), so merge can tell parts that measured other builds.
// A module that cannot be read is left out: its own part fails its check.
void keep_suite_modules(Shard& shard, const std::string& letter,
                        const std::vector<Benchmark>& suite);

}  // namespace ixo::bench
