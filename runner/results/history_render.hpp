// The history, with the gate's verdict when one was asked for, as the
// terminal, JSON and HTML show it.
#pragma once

#include <span>
#include <string>

#include "runner/results/gate.hpp"
#include "runner/results/history.hpp"

namespace ixo::results {

// The history's JSON: raised on any change a reader must know of (2: every
// estimate is {estimate, low, high}, as in the run and compare reports).
inline constexpr int kHistorySchemaVersion = 2;

// 12.3 ms, 850 µs, 1.23 s: the runner's one duration format (units.hpp).
std::string format_duration_ms(double ms);

std::string render_terminal(std::span<const BenchmarkHistory> history,
                            const HistoryOptions& options, const GateResult* gate);
std::string render_json(std::span<const BenchmarkHistory> history, const HistoryOptions& options,
                        const GateResult* gate);
std::string render_html(std::span<const BenchmarkHistory> history, const HistoryOptions& options,
                        const GateResult* gate);

}  // namespace ixo::results
