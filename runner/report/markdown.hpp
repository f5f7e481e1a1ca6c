// The Markdown report: the runtime table (mean ± σ, min, max and the ratio
// to the fastest, one unit per row) and, for a comparison, the ratio table.
#pragma once

#include <string>

#include "runner/model.hpp"

namespace ixo::bench {

std::string render_markdown(const Results& results);

// A name as a code span in a table cell, and a cell's text: either escaped
// so that no byte of it ends the cell or the row or reaches the reader's
// terminal.
std::string code_cell(const std::string& name);
std::string plain_cell(const std::string& text);

}  // namespace ixo::bench
