// The gate as the terminal shows it: heading, the table fitted to the
// width, and a line per failing benchmark.
#include "runner/report/gate.hpp"
#include "runner/report/table.hpp"
#include "runner/report/terminal.hpp"

namespace ixo::bench {

std::string gate_text(const GateResult& gate, Metric metric, std::size_t width) {
  TableFit fit;
  fit.width = width;
  fit.prose_last = true;
  fit.keep_whole = verdict_phrases();
  return gate_heading(gate, metric) + '\n' +
         fitted_table(gate_rows(gate), {true, true, true}, fit, "  ") + gate_verdict_lines(gate);
}

}  // namespace ixo::bench
