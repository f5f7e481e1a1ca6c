// Measuring a set of benchmarks in interleaved rounds: every round runs each
// benchmark still going once, in an order shuffled per round from the seed,
// so drift of the machine falls on all of them alike. Each run is checked
// and classified here; its raw values go to Results::runs.
#pragma once

#include <csignal>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "runner/measure/progress.hpp"
#include "runner/model.hpp"

namespace ixo::bench {

// What measuring tells as it goes, and how it is told to stop.
struct MeasureHooks {
  // After each round, or the part of one an interruption left, with that
  // round's runs (warm-ups included); false stops measuring there.
  std::function<bool(std::span<const Run>)> round_done;
  // Set by a signal handler: stop after the current run. A run the same
  // interrupt killed (Ctrl-C reaches the host too) is dropped, not failed.
  const volatile std::sig_atomic_t* stop = nullptr;
  // A session run to a precision: after each of these counts of measured
  // rounds, `look` names the benchmarks that need no more, and the last is
  // the most any gets (in place of Options::runs). Measuring also ends
  // after the round in which `max_seconds` of it have passed, though not
  // before `min_rounds` measured rounds.
  std::vector<std::size_t> looks;
  std::function<std::vector<std::size_t>(const Results&)> look;
  std::optional<double> max_seconds;
  std::size_t min_rounds = 0;
};

// Runs every benchmark of `results` (options, environment and benchmarks set)
// and fills runs, failures and statistics.
void measure(Results& results, Progress& progress, const MeasureHooks& hooks = {});

}  // namespace ixo::bench
