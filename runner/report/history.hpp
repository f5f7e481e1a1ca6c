// The history, with the gate's verdict when one was asked for and each
// benchmark's noise, as the terminal, JSON and HTML show it: pure renderings
// of what compare/'s history and gate and results/noise computed.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "runner/compare/gate.hpp"
#include "runner/compare/history.hpp"
#include "runner/results/noise.hpp"

namespace ixo::bench {

// The history's JSON: raised on any change a reader must know of (2: every
// estimate is {estimate, low, high}, as in the run and compare reports).
inline constexpr int kHistorySchemaVersion = 2;

// One benchmark's labels as a plot: a row per label, its median and 95%
// interval on one axis of the metric, coloured by the verdict against the
// label before it.
std::string history_svg(const BenchmarkHistory& benchmark, bench::Metric metric);

// Every line within `width` columns (0: as wide as the tables are).
std::string render_history_terminal(std::span<const BenchmarkHistory> history,
                                    const HistoryOptions& options, const GateResult* gate,
                                    std::size_t width = 0);
// The JSON document, and the same as text.
nlohmann::json history_json(std::span<const BenchmarkHistory> history,
                            const HistoryOptions& options, const GateResult* gate);
std::string render_history_json(std::span<const BenchmarkHistory> history,
                                const HistoryOptions& options, const GateResult* gate);
// Markdown: a table of every benchmark's labels, and the gate's lines.
std::string render_history_markdown(std::span<const BenchmarkHistory> history,
                                    const HistoryOptions& options, const GateResult* gate);
// The page, under `title` as its heading.
std::string render_history_html(std::span<const BenchmarkHistory> history,
                                const HistoryOptions& options, const GateResult* gate,
                                std::string_view title = "ixo-bench history");

// "noisy: NAME: why" per noisy benchmark ("NAME on MACHINE" where the
// noise spans machines), for the history's terminal view.
std::string render_noise(std::span<const results::BenchmarkNoise> noise);

// The terminal view with the noisy benchmarks and why under the tables,
// and the JSON with every benchmark's noise beside its history as "noise".
std::string with_noise_text(std::string out, std::span<const results::BenchmarkNoise> noise);
std::string with_noise_json(const std::string& out, std::span<const results::BenchmarkNoise> noise);

}  // namespace ixo::bench
