// The CSV report: one row per run, warm-ups included and marked, with every
// raw value; empty cells where a run has no such value.
#pragma once

#include <string>

#include "runner/model.hpp"

namespace ixo::bench {

std::string render_csv(const Results& results);

}  // namespace ixo::bench
