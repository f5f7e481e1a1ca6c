// The HTML report: one self-contained page (inline CSS and SVG, no script,
// no font, no request) with, per benchmark, the distribution of its runtimes
// and their run order, and the comparison table.
#pragma once

#include <string>

#include "runner/model.hpp"

namespace ixo::bench {

std::string render_html(const Results& results);

}  // namespace ixo::bench
