// User-space instruction and cycle counts of a whole child process through
// perf_event_open: opened on the child before it execs and enabled by the
// exec, so the runner's own work before and after is never counted.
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

struct CounterValues {
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;
};

// The two counters of one child, as one group so both cover the same time.
class ChildCounters {
 public:
  ChildCounters() = default;
  ChildCounters(const ChildCounters&) = delete;
  ChildCounters& operator=(const ChildCounters&) = delete;
  ~ChildCounters();

  // Opens them on `pid`, disabled until it execs; false with errno set.
  bool open(pid_t pid);
  // After the child has ended.
  std::expected<CounterValues, int> read() const;

 private:
  void close_all();
  int leader_ = -1;
  int member_ = -1;
};

}  // namespace ixo::bench
