// Two saved run reports judged against each other, rendered by the
// history's writers under a heading of their own: the two labels are the
// two files.
#include "runner/report/unpaired.hpp"

#include <fmt/format.h>

#include "runner/report/history.hpp"
#include "runner/report/markdown.hpp"
#include "runner/report/table.hpp"
#include "runner/report/terminal_text.hpp"

namespace ixo::bench {
namespace {

// How the heading says the two files: the terminal escapes each name.
std::string heading_with(const UnpairedReports& reports, std::string (*shown)(std::string_view)) {
  // The judged report comes first and the baseline second, the reverse of their order in
  // UnpairedReports: baseline A.json and against B.json read "B.json against A.json".
  return fmt::format(
      "unpaired: {} against {}, two saved run reports: their runs are of two sessions, so no "
      "round pairs them, and they are judged as the history judges two labels",
      shown(reports.against), shown(reports.baseline));
}

std::string as_is(std::string_view text) { return std::string(text); }
// A wrapper because terminal_text takes a second, defaulted parameter, so its own address does not
// fit the pointer heading_with expects.
std::string escaped(std::string_view text) { return terminal_text(text); }

}  // namespace

// The names go in byte for byte, control bytes included, so the terminal report builds its heading
// with escaped instead.
std::string unpaired_heading(const UnpairedReports& reports) {
  return heading_with(reports, as_is);
}

std::string render_unpaired_terminal(const UnpairedReports& reports,
                                     std::span<const BenchmarkHistory> history,
                                     const HistoryOptions& options, const GateResult& gate,
                                     std::size_t width) {
  // Names are escaped before the fitting, so the width counts what is shown: an ESC byte takes
  // four columns as \x1b.
  return fit_lines(heading_with(reports, escaped) + "\n\n", width) +
         render_history_terminal(history, options, &gate, width);
}

std::string render_unpaired_json(const UnpairedReports& reports,
                                 std::span<const BenchmarkHistory> history,
                                 const HistoryOptions& options, const GateResult& gate) {
  nlohmann::json document = history_json(history, options, &gate);
  // Assigning by key replaces any value history_json already put there.
  document["command"] = "report";
  document["baseline_report"] = reports.baseline;
  document["against_report"] = reports.against;
  document["heading"] = unpaired_heading(reports);
  // A path may hold bytes that are not UTF-8, on which a strict dump would throw; replace writes
  // U+FFFD for them.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

std::string render_unpaired_markdown(const UnpairedReports& reports,
                                     std::span<const BenchmarkHistory> history,
                                     const HistoryOptions& options, const GateResult& gate) {
  // The bold markers are added after plain_cell, so it only ever sees the heading's own text.
  return "**" + plain_cell(unpaired_heading(reports)) + "**\n\n" +
         render_history_markdown(history, options, &gate);
}

std::string render_unpaired_html(const UnpairedReports& reports,
                                 std::span<const BenchmarkHistory> history,
                                 const HistoryOptions& options, const GateResult& gate) {
  return render_history_html(history, options, &gate, unpaired_heading(reports));
}

}  // namespace ixo::bench
