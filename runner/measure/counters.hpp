// Whether this machine lets a process count its own user-space instructions
// and cycles through perf_event_open, asked once before any run: the host
// opens the same group on itself around the timed window (IXO_WINDOW_FD),
// so a refusal here is the refusal every run would meet.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>

namespace ixo::bench {

struct CounterSupport {
  bool available = false;
  std::string reason;  // why not, in a few words, when unavailable
};

// Tries the two counters on the runner itself once.
CounterSupport probe_counters();

}  // namespace ixo::bench
