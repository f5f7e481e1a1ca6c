// The timed window's own instruction and cycle counts, asked for with
// IXO_WINDOW_FD=N: a perf group on the host opened before the window,
// counting only between the two clock reads, and one line to descriptor N
// after the runtime line. Without the variable none of it makes a system
// call, so the run is the same call for call.
#pragma once

#include "host/perf_group.hpp"

namespace ixo {

struct WindowCounters {
  int report_fd;  // -1: not asked for; nothing is opened or written
  bool counting;  // the group is open and no step has failed yet
  PerfGroup group;
  PerfFailure failure;  // the step that stopped counting, when report_fd >= 0 and !counting
};

// Reads IXO_WINDOW_FD. A value that is not a decimal descriptor number, or
// names one not open for writing, is as if the variable were unset: there
// is nowhere to say what went wrong.
WindowCounters open_window_counters();

// Right before the first clock read and right after the second; a step that
// fails stops the counting, and the run goes on.
void enable_window_counters(WindowCounters& counters);
void disable_window_counters(WindowCounters& counters);

// After the runtime line: the counts or why there are none, as one line in
// one write, then the group is closed. A failed write is not reported:
// the run's own output is already complete.
void report_window_counters(WindowCounters& counters);

}  // namespace ixo
