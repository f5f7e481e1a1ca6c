// The one session of run and compare: the host and the modules checked,
// the database opened, the machine read, the runs measured, the pairs
// judged, the tables printed and every report written.
#pragma once

#include <expected>

#include "runner/cli/cli.hpp"
#include "runner/cli/options.hpp"
#include "runner/model.hpp"

namespace ixo::bench {

// Results holds the command, its options and its benchmarks (and
// comparisons); the status is the program's exit status.
std::expected<int, UsageError> measure_and_report(Results& results);

}  // namespace ixo::bench
