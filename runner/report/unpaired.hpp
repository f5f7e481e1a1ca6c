// Two saved run reports judged against each other, as the terminal, JSON,
// Markdown and HTML show them: the history's two-label view under a heading
// that says first that the runs are unpaired.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "runner/compare/gate.hpp"
#include "runner/compare/history.hpp"

namespace ixo::bench {

// The two reports as given: the baseline's path and the judged one's.
struct UnpairedReports {
  std::string baseline;
  std::string against;
};

// "unpaired: B.json against A.json, two saved run reports: ...".
std::string unpaired_heading(const UnpairedReports& reports);

// Every line within `width` columns (0: as wide as the tables are).
std::string render_unpaired_terminal(const UnpairedReports& reports,
                                     std::span<const BenchmarkHistory> history,
                                     const HistoryOptions& options, const GateResult& gate,
                                     std::size_t width);
// The history's JSON document with the two files named and "command":
// "report".
std::string render_unpaired_json(const UnpairedReports& reports,
                                 std::span<const BenchmarkHistory> history,
                                 const HistoryOptions& options, const GateResult& gate);
std::string render_unpaired_markdown(const UnpairedReports& reports,
                                     std::span<const BenchmarkHistory> history,
                                     const HistoryOptions& options, const GateResult& gate);
std::string render_unpaired_html(const UnpairedReports& reports,
                                 std::span<const BenchmarkHistory> history,
                                 const HistoryOptions& options, const GateResult& gate);

}  // namespace ixo::bench
