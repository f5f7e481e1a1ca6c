// What a callgrind run of the host counted in the timed window: the totals
// of its events and each function's own instructions, read from the file
// callgrind writes (--callgrind-out-file), and the command line that runs
// the host under it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "runner/model.hpp"

namespace ixo::bench {

// How much longer a run takes under callgrind with its cache simulation
// than natively, at most: a simulated run's timeout is the native one's
// times this.
inline constexpr double kSimulationSlowdown = 100;

// The simulated window: instructions, the cache counts and the cycles
// estimated from them as L1 hits + 5 x last-level hits + 35 x memory
// accesses.
struct SimulatedCounts {
  std::uint64_t instructions = 0;
  std::uint64_t l1_hits = 0;
  std::uint64_t ll_hits = 0;
  std::uint64_t memory_accesses = 0;
  std::uint64_t cycles = 0;
  std::vector<FunctionCost> functions;  // by name; each function's own instructions
};

// The file's totals and per-function costs; the message says what was
// missing or malformed. A file without a count of instructions (a host that
// never turned collection on) is an error too: zero would read as a window
// with nothing in it.
std::expected<SimulatedCounts, std::string> parse_callgrind(std::string_view text);

// valgrind's arguments before the host's path: callgrind collecting only
// where the host turns collection on (the window's edges), the cache
// simulation with fixed caches, so the cycles estimated on one machine read
// the same on another, one entry per function however deep it recursed, and
// nothing of valgrind's own on standard error.
std::vector<std::string> callgrind_arguments(const std::string& out_file);

}  // namespace ixo::bench
