// The Markdown report: the runtime table (mean ± σ, min, max and the ratio
// to the fastest, one unit per row) and, for a comparison, the ratio table.
#pragma once

#include <string>

#include "runner/model.hpp"

namespace ixo::bench {

std::string render_markdown(const Results& results);

}  // namespace ixo::bench
