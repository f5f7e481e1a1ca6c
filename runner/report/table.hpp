// The one table aligner of every terminal text, the runner's and the
// history's: columns padded to their widest cell, counted in characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ixo::bench {

// Characters of UTF-8 text (µ and σ are one each, not two bytes).
std::size_t display_width(std::string_view text);

// Columns padded to their widest cell; the first column is left-aligned,
// the others right-aligned unless listed. Each line starts with `indent`
// and carries no trailing space.
std::string align_table(const std::vector<std::vector<std::string>>& rows,
                        const std::vector<bool>& left_aligned, std::string_view indent = "");

}  // namespace ixo::bench
