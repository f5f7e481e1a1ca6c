// The gate's outcome as every route shows it: the terminal's heading,
// table and one line per failing benchmark, the JSON block (the field
// names history --json has always used), and Markdown.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runner/compare/gate.hpp"

namespace ixo::bench {

// How a medium shows a name, a label or a reason the gate quotes (they may
// hold any byte): the terminal escapes each one, the others take it as it
// is and escape the whole text in their own way.
using ShownText = std::string (*)(std::string_view);
std::string as_given(std::string_view text);

// "gate: B against baseline A, failing above +1% (paired)".
std::string gate_heading(const GateResult& gate, Metric metric, ShownText shown = as_given);

// The table under the heading: a row per compared benchmark (its ratio and
// mark) and per benchmark the gate could not compare (why), header first.
std::vector<std::vector<std::string>> gate_rows(const GateResult& gate,
                                                ShownText shown = as_given);

// "FAILED: NAME: reason; reason" for every failing benchmark, once, what
// was allowed, then the verdict: passed, or why a gate that compared
// nothing has not. One line each, without its '\n'.
std::vector<std::string> gate_lines(const GateResult& gate, ShownText shown = as_given);
// The same lines, each ending in '\n'.
std::string gate_verdict_lines(const GateResult& gate, ShownText shown = as_given);

// Heading, table (fitted to `width`, 0: as wide as its cells) and verdict.
std::string gate_text(const GateResult& gate, Metric metric, std::size_t width = 0);

nlohmann::json gate_json(const GateResult& gate);

}  // namespace ixo::bench
