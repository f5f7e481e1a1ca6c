// The `history` subcommand as one function: what the command line parsed
// in, the text for standard output and error and the exit status out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runner/model.hpp"
#include "runner/stats/bootstrap.hpp"

namespace ixo::bench {

enum class HistoryFormat { Terminal, Json };

struct HistoryRequest {
  std::filesystem::path db;
  std::vector<std::string> benchmarks;     // all in the database when empty
  std::optional<std::string> machine;      // every machine's when absent
  std::optional<std::size_t> last_labels;  // only the latest N labels
  bool include_incomplete = false;         // runs of sessions never finished too
  double threshold_percent = 1.0;
  double exact_threshold_percent = 0.1;
  bench::Metric metric = bench::Metric::Runtime;  // what the history shows and the gate judges
  // The gate: all three or none.
  std::optional<std::string> baseline;
  std::optional<std::string> against;
  std::optional<double> fail_above_percent;
  bool allow_missing = false;  // a benchmark of the baseline missing from `against` passes
  // The alerts instead of the history: the steps of each series, failing
  // with fail_above_percent alone on a regression larger than it.
  bool alerts = false;
  std::optional<std::string> since;  // a label or a UTC time: what is new
  HistoryFormat format = HistoryFormat::Terminal;
  std::size_t width = 0;  // of the terminal's lines; 0: as wide as the tables are
  std::optional<std::filesystem::path> html;
  std::uint64_t seed = 1;
  int resamples = static_cast<int>(bench::kBootstrapResamples);
};

// The gate compared no benchmark at all (other labels, other machines):
// not a pass, and not a regression either, so CI can tell it apart.
inline constexpr int kExitComparedNothing = 3;

struct CommandOutcome {
  std::string out;
  std::string err;
  // 0 passed, 1 the gate failed, 2 a usage or database error, 3 the gate
  // compared nothing.
  int exit_code = 0;
};

CommandOutcome run_history(const HistoryRequest& request);

struct GateResult;
// The exit status of an unpaired gate, as history's and report's: 1 where
// it found a benchmark slower, failing or giving another answer, 3 where
// it compared nothing else, 1 where a benchmark could not be judged, else
// 0 (and 0 without a gate).
int gate_exit_status(const GateResult* gate);

}  // namespace ixo::bench
