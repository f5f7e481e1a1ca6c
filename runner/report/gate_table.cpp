// The gate as the terminal shows it: heading, the table fitted to the
// width, and a line per failing benchmark.
#include "runner/report/gate.hpp"
#include "runner/report/table.hpp"
#include "runner/report/terminal.hpp"
#include "runner/report/terminal_text.hpp"

namespace ixo::bench {

std::string gate_text(const GateResult& gate, Metric metric, std::size_t width) {
  TableFit fit;
  fit.width = width;
  fit.prose_last = true;
  fit.keep_whole = verdict_phrases();
  // Every name and reason escaped on its own: one may hold any byte.
  const ShownText shown = [](std::string_view text) { return terminal_text(text); };
  return gate_heading(gate, metric, shown) + '\n' +
         fitted_table(gate_rows(gate, shown), {true, true, true}, fit, "  ") +
         gate_verdict_lines(gate, shown);
}

}  // namespace ixo::bench
