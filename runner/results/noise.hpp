// A benchmark's own noise, from the database: the same module (the same
// SHA-256, on the same input) measured in several sessions should give the same median, and
// how far its sessions' medians lie apart is noise that no single session,
// however many rounds it runs, can see in its own intervals.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "runner/results/store.hpp"

namespace ixo::results {

// Sessions of one module need this many successful runs to count.
inline constexpr std::size_t kNoiseMinRuns = 5;
// Runs of one session spread wider than this (MAD over median) are noisy.
inline constexpr double kNoisyRunSpreadPercent = 10;

struct BenchmarkNoise {
  std::string benchmark;
  std::string machine;       // one estimate per benchmark and machine, never two machines in one
  std::size_t modules = 0;   // modules measured in two sessions or more
  std::size_t sessions = 0;  // sessions of those modules
  // The largest ratio between two sessions' median runtimes of one module,
  // less 1, in percent; 0 when no module was measured twice.
  double session_spread_percent = 0;
  // The median over sessions of MAD / median of the runtimes, in percent.
  double run_spread_percent = 0;
  bool noisy = false;
  std::string why;  // empty when not noisy
};

// The noise of each benchmark on each machine, taking runs one at a time
// in their sessions' order (all of a session's runs together, as
// Store::each_run gives them), so only each session's medians are kept.
class NoiseAccumulator {
 public:
  void add(const StoredRun& run);
  // In benchmark and machine order, judged against the noise threshold:
  // noisy when one module's sessions lie further apart than it, or the
  // runs of a session spread wider than 10 %.
  std::vector<BenchmarkNoise> finish(double threshold_percent);

 private:
  struct Module {
    std::vector<double> medians;      // of its sessions with enough runs
    std::vector<double> run_spreads;  // MAD / median of those sessions, in percent
  };
  using Key = std::pair<std::string, std::string>;  // benchmark, machine
  void close_session();
  std::int64_t session_ = -1;
  // This session's runtimes, per benchmark, machine and module.
  std::map<std::pair<Key, std::string>, std::vector<double>> open_;
  std::map<Key, std::map<std::string, Module>> modules_;
};

// Each benchmark's noise per machine over stored runs in any order.
std::vector<BenchmarkNoise> benchmark_noise(std::span<const StoredRun> runs,
                                            double threshold_percent);

// The session spread of each benchmark measured often enough to have one,
// by name: what a comparison may take as that benchmark's threshold. The
// noise is of one machine's runs.
std::map<std::string, double> history_thresholds(std::span<const BenchmarkNoise> noise);

// history_thresholds of the named benchmarks' runs on `machine` in the
// database, for a comparison that takes its thresholds from there; the
// message names the database. The runs are read one at a time.
std::expected<std::map<std::string, double>, std::string> thresholds_from_database(
    const std::filesystem::path& db, std::span<const std::string> names,
    const std::string& machine);

}  // namespace ixo::results
