// Measuring a set of benchmarks in interleaved rounds: every round runs each
// benchmark still going once, in an order shuffled per round from the seed,
// so drift of the machine falls on all of them alike. Each run is checked
// and classified here; its raw values go to Results::runs.
#pragma once

#include <csignal>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/model.hpp"
#include "runner/progress.hpp"

namespace ixo::bench {

// What measuring tells as it goes, and how it is told to stop.
struct MeasureHooks {
  // After each round, or the part of one an interruption left, with that
  // round's runs (warm-ups included); false stops measuring there.
  std::function<bool(std::span<const Run>)> round_done;
  // Set by a signal handler: stop after the current run. A run the same
  // interrupt killed (Ctrl-C reaches the host too) is dropped, not failed.
  const volatile std::sig_atomic_t* stop = nullptr;
};

// Runs every benchmark of `results` (options, environment and benchmarks set)
// and fills runs, failures and statistics.
void measure(Results& results, Progress& progress, const MeasureHooks& hooks = {});

// The statistics of each measure over the measured runs that succeeded.
void compute_stats(Results& results);

// One benchmark's runtimes in milliseconds over its measured runs, in run order.
std::vector<double> measured_runtimes(const Results& results, std::size_t benchmark);

// The number in a last standard error line "runtime: 12.346ms".
std::optional<double> parse_runtime_line(std::string_view err);

// Standard output checked as it streams against a reference, hashed, and
// optionally kept whole (the first run's, when it becomes the reference).
class OutputCheck {
 public:
  explicit OutputCheck(const std::string* reference, bool keep);
  void feed(std::span<const char> bytes);
  void finish();
  bool mismatched() const { return mismatched_; }
  std::uint64_t hash() const { return hash_; }
  std::string& kept() { return kept_; }
  std::size_t line() const { return line_; }
  std::string expected_line() const;
  std::string actual_line() const;

 private:
  const std::string* reference_;
  bool keep_;
  std::string kept_;
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
  std::size_t pos_ = 0;
  bool mismatched_ = false;
  std::size_t mismatch_at_ = 0;
  std::size_t line_ = 1;
  std::string current_line_;
  bool line_done_ = false;
};

// The last `lines` lines of a text.
std::string last_lines(std::string_view text, std::size_t lines);

// What a failure shows of standard error: its last 20 lines, and a fatal
// report's first line ("thread N panic: ...") before them when a long trace
// pushed it out.
std::string stderr_tail(std::string_view err);

const char* outcome_name(Outcome outcome);

}  // namespace ixo::bench
