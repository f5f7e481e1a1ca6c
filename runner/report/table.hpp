// The one table aligner of every terminal text, the runner's and the
// history's: columns padded to their widest cell, counted in characters,
// and fitted to the terminal's width when one is given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ixo::bench {

// Characters of UTF-8 text as the terminal shows them: µ and σ are one
// each, not two bytes, and a colour's escape sequence is none.
std::size_t display_width(std::string_view text);

// Columns padded to their widest cell; the first column is left-aligned,
// the others right-aligned unless listed. Each line starts with `indent`
// and carries no trailing space.
std::string align_table(const std::vector<std::vector<std::string>>& rows,
                        const std::vector<bool>& left_aligned, std::string_view indent = "");

// How a table gives way to a terminal narrower than its lines. In order:
// the last column, when it is prose, wraps at spaces within its own column
// while that column keeps `least_prose` characters; else the columns of
// `drop` go, first to last, until it does or the table fits; and a prose
// last column that still has no room goes under its row, indented. A table
// still too wide loses its other columns from the right, all but the
// first (and the prose). A word (or a phrase of `keep_whole`, or a number
// with its " %") never breaks.
struct TableFit {
  std::size_t width = 0;  // 0: as wide as the cells are
  std::vector<std::size_t> drop;
  bool prose_last = false;
  std::size_t least_prose = 16;
  std::vector<std::string> keep_whole;
};

// Each row's text, one line or more (a wrapped or stacked last cell), each
// line ending in '\n'; the rows in order, the first being the header.
std::vector<std::string> fit_table(const std::vector<std::vector<std::string>>& rows,
                                   const std::vector<bool>& left_aligned, const TableFit& fit,
                                   std::string_view indent = "");

// The rows of fit_table joined.
std::string fitted_table(const std::vector<std::vector<std::string>>& rows,
                         const std::vector<bool>& left_aligned, const TableFit& fit,
                         std::string_view indent = "");

// Text broken at spaces into lines of at most `width` characters, the
// first starting with `first` and the others with `continuation`; a word
// longer than a line keeps its own line whole.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width,
                                    std::string_view continuation = "",
                                    const std::vector<std::string>& keep_whole = {},
                                    std::string_view first = "");

// Every line of `text` wider than `width` (0: none) wrapped at spaces, its
// continuation indented two more than the line; lines with colour escapes,
// which are fitted tables, are left as they are.
std::string fit_lines(std::string_view text, std::size_t width);

}  // namespace ixo::bench
