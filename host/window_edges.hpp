// The two edges of the timed window, right outside its two clock reads:
// the window's hardware counters start and stop there, and so does
// callgrind's collection, so that `valgrind --tool=callgrind
// --collect-atstart=no` counts the window and nothing else. Natively a
// callgrind request is a few register instructions and no system call.
#pragma once

#include <valgrind/callgrind.h>

#include "host/window_counters.hpp"

namespace ixo {

inline void toggle_callgrind_collection() { CALLGRIND_TOGGLE_COLLECT; }

// The counters start first and stop last, so callgrind's count holds none
// of their calls.
inline void enter_window(WindowCounters& counters) {
  enable_window_counters(counters);
  toggle_callgrind_collection();
}

inline void leave_window(WindowCounters& counters) {
  toggle_callgrind_collection();
  disable_window_counters(counters);
}

}  // namespace ixo
