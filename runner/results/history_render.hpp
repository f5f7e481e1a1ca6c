// The history, with the gate's verdict when one was asked for, as the
// terminal, JSON and HTML show it.
#pragma once

#include <span>
#include <string>

#include "runner/results/gate.hpp"
#include "runner/results/history.hpp"

namespace ixo::results {

// 12.35 ms, 850.2 µs, 1.234 s: the unit chosen by magnitude.
std::string format_duration_ms(double ms);

std::string render_terminal(std::span<const BenchmarkHistory> history,
                            const HistoryOptions& options, const GateResult* gate);
std::string render_json(std::span<const BenchmarkHistory> history, const HistoryOptions& options,
                        const GateResult* gate);
std::string render_html(std::span<const BenchmarkHistory> history, const HistoryOptions& options,
                        const GateResult* gate);

}  // namespace ixo::results
