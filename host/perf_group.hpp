// A group of two user-space hardware counters on the host's own thread,
// instructions leading and cycles beside it, started and stopped together
// so both cover exactly the same instructions.
#pragma once

#include <cstdint>
#include <expected>

namespace ixo {

struct PerfGroup {
  int leader;  // instructions; reading it gives the whole group
  int member;  // cycles
};

// The step that failed and its errno. A read that returns fewer bytes than
// the group's record has errno_value 0.
enum class PerfStep : std::uint8_t { Open, Enable, Disable, Read };
struct PerfFailure {
  PerfStep step;
  int errno_value;
};

// The group's record: how long it was enabled and how long it actually
// counted (less when other counters shared the hardware), and the counts.
struct PerfCounts {
  std::uint64_t time_enabled_ns;
  std::uint64_t time_running_ns;
  std::uint64_t instructions;
  std::uint64_t cycles;
};

// Opened disabled; nothing counts until enable_perf_group.
std::expected<PerfGroup, PerfFailure> open_perf_group();
std::expected<void, PerfFailure> enable_perf_group(PerfGroup group);
std::expected<void, PerfFailure> disable_perf_group(PerfGroup group);
std::expected<PerfCounts, PerfFailure> read_perf_group(PerfGroup group);
void close_perf_group(PerfGroup group);

}  // namespace ixo
