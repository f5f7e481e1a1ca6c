// A comparison as rows of cells, once for every writer: the terminal, the
// Markdown and the HTML tables each show the columns they choose of the
// same rows, so a verdict reads the same wherever it is printed. Cells are
// plain text; each writer escapes them for its own medium and gives a row
// its verdict's colour (an escape sequence, a class).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runner/model.hpp"

namespace ixo::bench {

enum class Column {
  Benchmark,
  Metric,
  AMedian,
  BMedian,
  Ratio,     // B/A
  Interval,  // its confidence interval, or "exact"
  PValue,
  AdjustedP,
  Verdict,  // with the notes that qualify it (A/A control, failed runs)
  // A table of function changes: the function, its simulated instructions
  // in A and B, and B less A.
  Function,
  A,
  B,
  Difference,
};

struct TableRow {
  std::vector<std::string> cells;  // one per column of the table
  // The colour of the row; none for a row without a verdict (a pair not
  // compared, a withheld geometric mean, the module sizes).
  std::optional<Verdict> verdict;
  // The pair the row is of; none for the geometric mean.
  const Pair* pair = nullptr;
  // The metric the row judges, in the table of every metric; none for sizes.
  std::optional<Metric> metric;
  // A row continuing the previous one's pair, whose name need not repeat.
  bool same_pair = false;
};

struct ComparisonTable {
  std::vector<Column> columns;
  std::vector<std::string> headings;  // one per column
  std::vector<TableRow> rows;

  // Where `column` is in this table's cells; none where the table lacks it.
  std::optional<std::size_t> index(Column column) const;
  // The rows' cells of `columns` alone, in that order (the heading row first
  // with `with_headings`): what a writer lays out. A column the table
  // lacks is left out.
  std::vector<std::vector<std::string>> select(const std::vector<Column>& columns,
                                               bool with_headings) const;
};

// The deciding metric's table of one build against A: a row per pair in
// `order` (indices into the comparison's pairs; empty: as they are), then
// the geometric mean. p and adjusted p are columns only when some pair was
// tested.
ComparisonTable comparison_rows(const Results& results, const Comparison& comparison,
                                const std::vector<std::size_t>& order = {});

// Every judged metric of every pair, and the modules' section sizes as
// ratios; no rows when nothing was judged.
ComparisonTable judgement_rows(const Results& results, const Comparison& comparison);

// One pair's functions whose simulated instructions changed most, each
// row coloured as the count went (a growth is slower).
ComparisonTable function_rows(const Comparison& comparison, const Pair& pair);

}  // namespace ixo::bench
