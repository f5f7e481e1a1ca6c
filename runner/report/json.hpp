// The JSON report: a versioned schema (schema_version) holding the machine,
// the runner and its options, every run's raw values and the statistics.
#pragma once

#include <string>

#include "runner/model.hpp"

namespace ixo::bench {

std::string render_json(const Results& results);

}  // namespace ixo::bench
