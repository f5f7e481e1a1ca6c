// Whether this machine lets a process count its own user-space instructions
// and cycles through perf_event_open, asked once before any run: the host
// opens the same group on itself around the timed window (IXO_WINDOW_FD),
// so a refusal here is the refusal every run would meet.
#pragma once

#include <sys/types.h>

#include <string>

namespace ixo::bench {

struct CounterSupport {
  bool available = false;
  std::string reason;  // why not, in a few words, when unavailable
};

// Set to anything but the empty string, the runner counts nothing, as on a
// machine that refuses counters: for users who want runs without counters
// everywhere, and for tests of that path on a machine that has them.
inline constexpr const char* kNoCountersVariable = "IXO_BENCH_NO_COUNTERS";

// Tries the two counters on the runner itself once.
CounterSupport probe_counters();

}  // namespace ixo::bench
